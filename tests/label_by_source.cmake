# Labels docrt_tests' cases by the source file each is defined in (see
# tests/CMakeLists.txt). Two modes:
#   cmake -Dexe=BINARY -Dlist=LIST.json -P label_by_source.cmake
#       after a build: writes the binary's list of cases with their files;
#   included by CTest with `list`, `dir` (tests/ with a trailing slash),
#   `rules` (label=regex over the path below dir) and `turns` (labels whose
#   cases take turns) set: gives each listed case its labels.
if(DEFINED exe)
    execute_process(COMMAND "${exe}" --gtest_list_tests "--gtest_output=json:${list}"
                    OUTPUT_QUIET RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${exe} --gtest_list_tests: ${result}")
    endif()
    return()
endif()

if(NOT EXISTS "${list}")
    return()
endif()
# GoogleTest writes one key per line: a suite's "name" comes before its
# "tests" count, a case's "name" before its "file". Only those lines are read
# (a parameter's printed value may hold anything).
file(STRINGS "${list}" lines REGEX "^ *\"(name|tests|file)\": ")
string(LENGTH "${dir}" dir_length)
set(suite "")
set(name "")
foreach(line IN LISTS lines)
    string(REPLACE "\\/" "/" line "${line}")
    if(line MATCHES "^ *\"name\": \"(.*)\",?$")
        set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *\"tests\": " AND NOT name STREQUAL "")
        set(suite "${name}")
    elseif(line MATCHES "^ *\"file\": \"(.*)\",?$")
        set(file "${CMAKE_MATCH_1}")
        string(FIND "${file}" "${dir}" at)
        if(NOT at EQUAL 0)
            continue()
        endif()
        string(SUBSTRING "${file}" ${dir_length} -1 file)
        set(labels "")
        set(properties "")
        foreach(rule IN LISTS rules)
            string(REGEX MATCH "^[^=]+" label "${rule}")
            string(REGEX REPLACE "^[^=]+=" "" pattern "${rule}")
            if(file MATCHES "${pattern}")
                list(APPEND labels ${label})
                list(FIND turns ${label} turn)
                if(turn GREATER -1)
                    list(APPEND properties RESOURCE_LOCK docrt_${label})
                endif()
            endif()
        endforeach()
        if(labels)
            set_tests_properties("${suite}.${name}" PROPERTIES LABELS "${labels}" ${properties})
        endif()
    endif()
endforeach()
