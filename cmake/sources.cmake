# The library's sources, one folder per layer, for the library itself and for
# the standalone fuzz build. The POSIX half of the platform layer is built
# only where the target is not Windows; the Windows entry routine belongs to
# the shared library alone (see CMakeLists.txt).
function(docrt_library_sources out root target_is_windows)
    set(sources)
    foreach(dir platform probe memory errors progress text streams framebuffer startup)
        file(GLOB dir_sources CONFIGURE_DEPENDS ${root}/${dir}/*.cpp)
        list(APPEND sources ${dir_sources})
    endforeach()
    if(NOT target_is_windows)
        file(GLOB posix_sources CONFIGURE_DEPENDS ${root}/platform/posix/*.cpp)
        list(APPEND sources ${posix_sources})
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
