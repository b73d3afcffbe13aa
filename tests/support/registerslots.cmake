# Writes the ctest file OUT from SPEC (see slottests.cmake): one test for each function that
# the program lists with -functions. Run with cmake -DSPEC=... -DOUT=... -P registerslots.cmake.
cmake_minimum_required(VERSION 3.25)
include(${SPEC})

# Listing needs no display; Qt's note about XDG_RUNTIME_DIR is no test function.
# A sanitized build would report Qt's leaks at the exit of the listing.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                        ASAN_OPTIONS=detect_leaks=0 ${exe} -functions
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${exe} -functions failed (${status}): ${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" slots "${listed}")
list(TRANSFORM slots REPLACE "\\(\\)$" "")
if(NOT slots)
    message(FATAL_ERROR "${exe} lists no test functions")
endif()

foreach(named IN LISTS alone by_hand argslots)
    if(NOT named IN_LIST slots)
        message(FATAL_ERROR "tests/CMakeLists.txt names '${named}', which ${exe} has no test "
                            "function for (it has: ${slots})")
    endif()
endforeach()

# One argument, quoted so that nothing in it is read as CMake syntax.
function(quoted out value)
    set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(text "# Written by registerslots.cmake from ${exe} -functions; do not edit.\n")
foreach(slot IN LISTS slots)
    if(slot IN_LIST by_hand OR (only_alone AND NOT slot IN_LIST alone))
        continue()
    endif()
    set(template ${command})
    if(slot IN_LIST alone)
        set(template ${alone_command})
    endif()
    set(line "add_test(${prefix}_${slot}")
    foreach(word IN LISTS template)
        if(word STREQUAL "@ARGS@")
            foreach(extra IN LISTS args_${slot})
                quoted(q "${extra}")
                string(APPEND line " ${q}")
            endforeach()
            continue()
        endif()
        string(REPLACE "@SLOT@" "${slot}" word "${word}")
        quoted(q "${word}")
        string(APPEND line " ${q}")
    endforeach()
    string(APPEND text "${line})\n")
    quoted(wd "${workdir}")
    string(APPEND text "set_tests_properties(${prefix}_${slot} PROPERTIES WORKING_DIRECTORY ${wd}")
    if(environment AND NOT slot IN_LIST alone)
        string(REPLACE "@SLOT@" "${slot}" env "${environment}")
        quoted(q "${env}")
        string(APPEND text " ENVIRONMENT ${q}")
    endif()
    string(APPEND text ")\n")
endforeach()
file(WRITE ${OUT}.new "${text}")
# Unchanged, the file keeps its time, so that nothing that watches it runs again.
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
