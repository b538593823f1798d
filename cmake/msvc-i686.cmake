# 32-bit Windows in the Microsoft C++ ABI (i686): clang-cl, lld-link and the
# i386 Windows files of Wine's development package (libwine-dev:i386) as the
# SDK. The common part is cmake/msvc-common.cmake.
set(DOCRT_MSVC_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/msvc-common.cmake)
