# 32-bit Windows in the Microsoft C++ ABI: clang 14 for i686-pc-windows-msvc,
# lld-link, and for the Windows SDK the headers and i386 import libraries of
# the packaged Wine development files (libwine-dev:i386). No C++ run-time
# library is linked: the C++ library headers (libc++) are used header-only,
# programs import msvcrt.dll for the C run-time, and docrt.dll brings its own
# entry routine (platform/win32/crt_entry.cpp). Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(DOCRT_MSVC_TARGET i686-pc-windows-msvc)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${DOCRT_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${DOCRT_MSVC_TARGET})
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_RC_COMPILER llvm-rc-14 CACHE FILEPATH "")
set(CMAKE_MT llvm-mt-14 CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Check by compiling only: a linked check program would take its start-up
# from whatever the import libraries happen to carry (Wine's libmsvcrt.a has
# a mainCRTStartup of its own), which no program of this build uses. The
# price: a check that a library exists passes without it (see Threads in
# CMakeLists.txt).
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No Visual C++ run-time selection (-D_DLL -D_MT and a default-library
# directive for msvcrt.lib): the libraries are named below.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")

set(DOCRT_WINE_INCLUDE /usr/include/wine/wine CACHE PATH "Wine's include folder (windows/, msvcrt/)")
set(DOCRT_WINE_LIBDIR /usr/lib/i386-linux-gnu/wine/i386-windows
    CACHE PATH "Wine's i386 Windows import libraries")
set(DOCRT_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1 CACHE PATH "libc++ headers")

# The library links no C++ run-time: it provides its own entry routine,
# atexit, _fltused and _purecall.
set(DOCRT_OWN_ENTRY_ROUTINE ON CACHE BOOL "docrt.dll brings its own entry routine" FORCE)

# Header order: the C++ wrappers first (they #include_next the C headers),
# then Wine's C run-time headers, then its Windows headers; none of the host
# system's. _MSVCR_VER=0 selects the declarations of the system's msvcrt.dll,
# WINE_UNICODE_NATIVE makes WCHAR the compiler's wchar_t, as in the Windows
# SDK. libc++ is told not to expect Visual C++'s vcruntime headers and not to
# ask the linker for c++.lib. The eight 64-bit interlocked helpers the Wine
# headers define for i386 are built-in functions of clang: renamed away.
set(_docrt_interlocked
    And64 Or64 Xor64 ExchangeAdd64 Increment64 Decrement64 ExchangePointer
    CompareExchangePointer)
set(_docrt_defines "-D_MSVCR_VER=0 -DWINE_UNICODE_NATIVE -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_NO_AUTO_LINK")
foreach(name IN LISTS _docrt_interlocked)
    string(APPEND _docrt_defines " -D_Interlocked${name}=docrt_Interlocked${name}")
endforeach()
set(_docrt_includes
    "-nostdlibinc -isystem ${DOCRT_LIBCXX_INCLUDE} -isystem ${DOCRT_WINE_INCLUDE}/msvcrt -isystem ${DOCRT_WINE_INCLUDE}/windows")
# No exceptions, no run-time type information, no thread-safe statics (they
# would need the run-time's TLS-based guards); SSE2 for all floating point,
# so every double operation rounds to double as on the other targets.
# Templates are parsed at their definition, as a conforming compiler does.
set(_docrt_codegen "-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-delayed-template-parsing -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${_docrt_includes} ${_docrt_defines} -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "${_docrt_includes} ${_docrt_defines} ${_docrt_codegen}")

# Linking: clang's driver runs lld-link. -nostdlib drops the default
# libcmt/oldnames. SafeSEH tables need every object to carry them; Wine's
# import libraries do not. Wine names its import libraries libNAME.a, and
# lld-link looks for NAME.lib: a folder of links gives them those names.
set(_docrt_sdk_lib ${CMAKE_BINARY_DIR}/msvc-sdk-lib)
if(NOT EXISTS ${_docrt_sdk_lib}/kernel32.lib)
    file(MAKE_DIRECTORY ${_docrt_sdk_lib})
    foreach(lib kernel32 ntdll msvcrt user32 shlwapi ole32 oleaut32 uuid advapi32)
        if(EXISTS ${DOCRT_WINE_LIBDIR}/lib${lib}.a)
            file(CREATE_LINK ${DOCRT_WINE_LIBDIR}/lib${lib}.a ${_docrt_sdk_lib}/${lib}.lib SYMBOLIC)
        endif()
    endforeach()
endif()
# The compile options reach the link line too; the driver need not say
# that it ignores them.
set(_docrt_link "-fuse-ld=lld -nostdlib -Xlinker /safeseh:no -L${_docrt_sdk_lib} -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_docrt_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_docrt_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_docrt_link}")
# Every program and DLL: the C run-time from msvcrt.dll first, then ntdll.dll
# for what msvcrt.dll does not export (64-bit division and shifts, the stack
# probe), then kernel32.dll. Nothing else unless a target asks.
set(CMAKE_C_STANDARD_LIBRARIES "-lmsvcrt -lntdll -lkernel32" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "-lmsvcrt -lntdll -lkernel32" CACHE STRING "" FORCE)
