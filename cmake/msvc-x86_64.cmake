# 64-bit Windows in the Microsoft C++ ABI (x86-64, LLP64): clang-cl, lld-link
# and the x86_64 Windows files of Wine's development package (libwine-dev
# for amd64; its headers are the same as the i386 package's) as the SDK.
# The common part is cmake/msvc-common.cmake.
set(DOCRT_MSVC_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/msvc-common.cmake)
