# Warning options for the library's own targets.
function(docrt_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                           -Wimplicit-fallthrough -Wcast-qual -Wnon-virtual-dtor)
    if(DOCRT_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
