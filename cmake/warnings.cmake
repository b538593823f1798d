# Warning options for the library's own targets.
function(docrt_warnings target)
    if(MSVC)
        # Visual C++ (a Visual Studio build of the library from source).
        target_compile_options(${target} PRIVATE /W4 /permissive- /Zc:wchar_t /utf-8)
        if(DOCRT_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
        return()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                           -Wimplicit-fallthrough -Wcast-qual -Wnon-virtual-dtor)
    if(DOCRT_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
