# Warning options for the library's own targets.
function(docrt_warnings target)
    if(MSVC)
        # Visual C++'s options, as a Visual Studio build gives them (also
        # clang-cl in the Microsoft-ABI toolchains). wchar_t is the native
        # type unless the target is built as a /Zc:wchar_t- host.
        # (Not for assembly sources: the x64 probe routine.)
        set(cxx $<COMPILE_LANGUAGE:C,CXX>)
        target_compile_options(${target} PRIVATE $<${cxx}:/W4> $<${cxx}:/permissive-> $<${cxx}:/utf-8>
            $<$<AND:${cxx},$<NOT:$<BOOL:$<TARGET_PROPERTY:DOCRT_USHORT_WCHAR>>>>:/Zc:wchar_t>)
        if(DOCRT_WERROR)
            target_compile_options(${target} PRIVATE $<${cxx}:/WX>)
        endif()
        return()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                           -Wimplicit-fallthrough -Wcast-qual -Wnon-virtual-dtor)
    if(DOCRT_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
