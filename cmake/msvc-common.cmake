# Windows in the Microsoft C++ ABI, built the way Visual Studio builds it:
# clang-cl (clang's cl.exe-compatible driver) with Visual C++'s command-line
# options, linked by lld-link, so CMake takes the same MSVC branch a Visual
# Studio build takes. The Windows SDK is the packaged Wine development files
# (headers and import libraries). No C++ run-time library is linked: the C++
# library headers (libc++) are used header-only, programs import msvcrt.dll
# for the C run-time, and docrt.dll brings its own entry routine
# (platform/win32/crt_entry.cpp). Programs run under Wine.
#
# Included by the per-architecture toolchains, which set DOCRT_MSVC_ARCH to
# i686 or x86_64.
set(CMAKE_SYSTEM_NAME Windows)
if(DOCRT_MSVC_ARCH STREQUAL "i686")
    set(CMAKE_SYSTEM_PROCESSOR X86)
    set(_docrt_wine_arch i386)
    set(_docrt_wine_multiarch i386-linux-gnu)
elseif(DOCRT_MSVC_ARCH STREQUAL "x86_64")
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
    set(_docrt_wine_arch x86_64)
    set(_docrt_wine_multiarch x86_64-linux-gnu)
else()
    message(FATAL_ERROR "DOCRT_MSVC_ARCH must be i686 or x86_64")
endif()

set(DOCRT_MSVC_TARGET ${DOCRT_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET ${DOCRT_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${DOCRT_MSVC_TARGET})
# MASM for the x64 probe routine (ml64's options; llvm-ml needs to be told
# the architecture).
set(CMAKE_ASM_MASM_COMPILER llvm-ml-14)
if(DOCRT_MSVC_ARCH STREQUAL "x86_64")
    set(CMAKE_ASM_MASM_FLAGS_INIT "-m64")
endif()
set(CMAKE_LINKER lld-link-14 CACHE FILEPATH "")
set(CMAKE_AR llvm-lib-14 CACHE FILEPATH "")
set(CMAKE_RC_COMPILER llvm-rc-14 CACHE FILEPATH "")
set(CMAKE_MT llvm-mt-14 CACHE FILEPATH "")
# Debian's wine starts 32-bit and 64-bit programs alike (wine64 installed).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Check by compiling only: a linked check program would take its start-up
# from whatever the import libraries happen to carry (Wine's libmsvcrt.a has
# a mainCRTStartup of its own), which no program of this build uses. The
# price: a check that a library exists passes without it (see Threads in
# CMakeLists.txt).
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No Visual C++ run-time selection (/MD and its default-library directive
# for msvcrt.lib): the libraries are named below.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")

set(DOCRT_WINE_INCLUDE /usr/include/wine/wine CACHE PATH "Wine's include folder (windows/, msvcrt/)")
set(DOCRT_WINE_LIBDIR /usr/lib/${_docrt_wine_multiarch}/wine/${_docrt_wine_arch}-windows
    CACHE PATH "Wine's Windows import libraries for this architecture")
set(DOCRT_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1 CACHE PATH "libc++ headers")

# The library links no C++ run-time: it provides its own entry routine,
# atexit, _fltused and _purecall.
set(DOCRT_OWN_ENTRY_ROUTINE ON CACHE BOOL "docrt.dll brings its own entry routine" FORCE)

# Header order: the C++ wrappers first (they #include_next the C headers),
# then Wine's C run-time headers, then its Windows headers; none of the host
# system's (/X: no INCLUDE variable either). _MSVCR_VER=0 selects the
# declarations of the system's msvcrt.dll, WINE_UNICODE_NATIVE makes WCHAR the
# compiler's wchar_t, as in the Windows SDK. libc++ is told not to expect
# Visual C++'s vcruntime headers and not to ask the linker for c++.lib. The
# interlocked helpers the Wine headers define inline (the 64-bit ones on
# i386, the 128-bit exchange on x86-64) are built-in functions of clang:
# renamed away.
set(_docrt_defines "-D_MSVCR_VER=0 -DWINE_UNICODE_NATIVE -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_NO_AUTO_LINK")
if(DOCRT_MSVC_ARCH STREQUAL "i686")
    foreach(name And64 Or64 Xor64 ExchangeAdd64 Increment64 Decrement64 ExchangePointer
                 CompareExchangePointer)
        string(APPEND _docrt_defines " -D_Interlocked${name}=docrt_Interlocked${name}")
    endforeach()
else()
    string(APPEND _docrt_defines " -D_InterlockedCompareExchange128=docrt_InterlockedCompareExchange128")
endif()
set(_docrt_c_includes "/X -imsvc ${DOCRT_WINE_INCLUDE}/msvcrt -imsvc ${DOCRT_WINE_INCLUDE}/windows")
set(_docrt_cxx_includes "/X -imsvc ${DOCRT_LIBCXX_INCLUDE} -imsvc ${DOCRT_WINE_INCLUDE}/msvcrt -imsvc ${DOCRT_WINE_INCLUDE}/windows")
# Code generation as the library needs it without a run-time library:
#   /GS-                   no security cookie (the run-time's __security_check_cookie);
#   /GR- /EHs-c-           no run-time type information, no exceptions;
#   /Zc:threadSafeInit-    no thread-safe statics (their guards need the run-time's TLS);
#   /arch:SSE2             SSE2 for all floating point on i686, so every double
#                          operation rounds to double as on the other targets
#                          (Visual C++'s default; x64 always has it).
set(_docrt_codegen "/GS- /Zc:threadSafeInit-")
if(DOCRT_MSVC_ARCH STREQUAL "i686")
    string(APPEND _docrt_codegen " /arch:SSE2")
endif()
set(CMAKE_C_FLAGS_INIT "${_docrt_c_includes} ${_docrt_defines} ${_docrt_codegen}")
set(CMAKE_CXX_FLAGS_INIT "${_docrt_cxx_includes} ${_docrt_defines} ${_docrt_codegen}")
# CMake's Windows rules append /GR /EHsc to the C++ flags after the
# toolchain's and inline less in RelWithDebInfo: cmake/msvc-rules.cmake.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/msvc-rules.cmake)

# Linking: lld-link, no default libraries (/nodefaultlib drops libcmt and
# oldnames), no manifest. On i686, SafeSEH tables need every object to carry
# them; Wine's import libraries do not. Wine names its import libraries
# libNAME.a, and lld-link looks for NAME.lib: a folder of links gives them
# those names.
set(_docrt_sdk_lib ${CMAKE_BINARY_DIR}/msvc-sdk-lib)
if(NOT EXISTS ${_docrt_sdk_lib}/kernel32.lib)
    file(MAKE_DIRECTORY ${_docrt_sdk_lib})
    foreach(lib kernel32 ntdll msvcrt user32 shlwapi ole32 oleaut32 uuid advapi32 winmm shell32
                comdlg32 gdi32)
        if(EXISTS ${DOCRT_WINE_LIBDIR}/lib${lib}.a)
            file(CREATE_LINK ${DOCRT_WINE_LIBDIR}/lib${lib}.a ${_docrt_sdk_lib}/${lib}.lib SYMBOLIC)
        endif()
    endforeach()
endif()
set(_docrt_link "/nodefaultlib /manifest:no /libpath:${_docrt_sdk_lib}")
if(DOCRT_MSVC_ARCH STREQUAL "i686")
    string(APPEND _docrt_link " /safeseh:no")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_docrt_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_docrt_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_docrt_link}")
# Every program and DLL: the C run-time from msvcrt.dll first, then ntdll.dll
# for what msvcrt.dll does not export (on i686 the 64-bit division and
# shifts, the stack probe), then kernel32.dll. Nothing else unless a target
# asks.
set(CMAKE_C_STANDARD_LIBRARIES "msvcrt.lib ntdll.lib kernel32.lib" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "msvcrt.lib ntdll.lib kernel32.lib" CACHE STRING "" FORCE)
