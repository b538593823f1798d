# The Microsoft-ABI build's own steps (the cmake/msvc-*.cmake toolchains).

# A program of this build: no C++ run-time links its start-up, so it gets the
# hosts' small entry routine (cmake/msabi_program_entry.cpp), a console program.
function(docrt_msabi_program target)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/msabi_program_entry.cpp)
    target_link_options(${target} PRIVATE "LINKER:/entry:mainCRTStartup" "LINKER:/subsystem:console")
endfunction()

# Compiles `target` with wchar_t as `unsigned short` (/Zc:wchar_t-, as
# Visual C++ 6 did): no wchar_t keyword, the C run-time's typedef instead,
# and small C++ wrappers ahead of libc++'s, which need a wchar_t of its own.
# The target's DOCRT_USHORT_WCHAR property keeps docrt_warnings from adding
# /Zc:wchar_t back.
function(docrt_wchar_as_unsigned_short target)
    set(dir ${PROJECT_SOURCE_DIR}/tools/ushort_wchar)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${dir} ${DOCRT_WINE_INCLUDE}/msvcrt)
    target_compile_definitions(${target} PRIVATE _LIBCPP_HAS_NO_WIDE_CHARACTERS)
    # clang-cl 14 accepts /Zc:wchar_t- but ignores it: the front end's own
    # option says it.
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-wchar>"
                           "$<$<COMPILE_LANGUAGE:CXX>:SHELL:/FI ${dir}/wchar_is_unsigned_short.h>")
    set_target_properties(${target} PROPERTIES DOCRT_USHORT_WCHAR ON)
endfunction()

# Exports every routine of `dll` that takes 16-bit text also under the name a
# host compiled with wchar_t as `unsigned short` binds to. The library's
# sources are compiled a second time in that setting, only to read those
# names off the objects' export directives; tools/msabi_aliases.py pairs them
# with the real exports by their demangled declarations and writes a
# module-definition file of aliases for lld-link.
function(docrt_wchar_aliases dll objects sources)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_library(${objects}_ushort OBJECT EXCLUDE_FROM_ALL ${sources})
    target_include_directories(${objects}_ushort PRIVATE ${PROJECT_SOURCE_DIR}/include
                               ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${objects}_ushort PRIVATE DOCRT_BUILDING ${DOCRT_WINDOWS_CONFIG})
    docrt_wchar_as_unsigned_short(${objects}_ushort)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/docrt_wchar_aliases.def)
    set(list ${CMAKE_CURRENT_BINARY_DIR}/docrt_wchar_aliases.txt)
    add_custom_command(OUTPUT ${def} ${list}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/msabi_aliases.py
                --readobj llvm-readobj-14 --undname llvm-undname-14
                --out ${def} --list ${list}
                --objects $<TARGET_OBJECTS:${objects}>
                --ushort-objects $<TARGET_OBJECTS:${objects}_ushort>
        DEPENDS ${objects} ${objects}_ushort $<TARGET_OBJECTS:${objects}>
                $<TARGET_OBJECTS:${objects}_ushort> ${PROJECT_SOURCE_DIR}/tools/msabi_aliases.py
        COMMENT "Export aliases for hosts with wchar_t as unsigned short"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${dll}_wchar_aliases DEPENDS ${def})
    add_dependencies(${dll} ${dll}_wchar_aliases)
    target_link_options(${dll} PRIVATE "LINKER:/def:${def}")
    set_property(TARGET ${dll} APPEND PROPERTY LINK_DEPENDS ${def})
endfunction()
