# Flag defaults of the Microsoft-ABI toolchains (cmake/msvc-common.cmake),
# read after CMake's Windows rules:
#   - the library and its programs are built without exceptions and without
#     run-time type information, which CMake's C++ defaults (/GR /EHsc) turn
#     on (the later options win);
#   - RelWithDebInfo inlines as Release does (/Ob2): CMake's default /Ob1
#     inlines only what is marked inline, and the library's hot paths rely
#     on the compiler inlining small static functions.
string(APPEND CMAKE_CXX_FLAGS_INIT " /GR- /EHs-c-")
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "/Zi /O2 /Ob2 /DNDEBUG")
endforeach()
