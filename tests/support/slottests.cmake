# add_slot_tests(TARGET t PREFIX p COMMAND cmd... [ENVIRONMENT var=value]
#                [ALONE slot... ALONE_COMMAND cmd... [ONLY_ALONE]] [BY_HAND slot...]
#                [ARGS slot "arg arg"...])
#
# Registers one ctest test, PREFIX_<slot>, for each test function that the Qt Test program TARGET
# lists with -functions, read after every build of it: a new slot runs without being named here.
# In COMMAND and ENVIRONMENT, @SLOT@ stands for the slot and an @ARGS@ argument for what ARGS
# gives that slot (nothing when it gives nothing). The ALONE slots run with ALONE_COMMAND
# instead (with ONLY_ALONE, no other slot is registered); the BY_HAND slots are registered by
# the caller. ARGS gives each slot its arguments as one string, split as a shell would. A slot
# named here that the program does not have fails the build, so that a renamed slot cannot
# quietly lose its arguments.
set(SLOT_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/registerslots.cmake)

function(add_slot_tests)
    cmake_parse_arguments(PARSE_ARGV 0 arg "ONLY_ALONE" "TARGET;PREFIX;ENVIRONMENT"
                          "COMMAND;ALONE;ALONE_COMMAND;BY_HAND;ARGS")
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/slots)
    set(spec ${dir}/${arg_TARGET}.spec.cmake)
    set(tests ${dir}/${arg_TARGET}.tests.cmake)
    set(content "set(exe [==[$<TARGET_FILE:${arg_TARGET}>]==])\n")
    foreach(var PREFIX ENVIRONMENT COMMAND ALONE ALONE_COMMAND BY_HAND)
        string(TOLOWER ${var} name)
        string(APPEND content "set(${name} [==[${arg_${var}}]==])\n")
    endforeach()
    string(APPEND content "set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
    string(APPEND content "set(common_env [==[${TEST_ENVIRONMENT}]==])\n")
    string(APPEND content "set(only_alone ${arg_ONLY_ALONE})\n")
    set(pairs ${arg_ARGS})
    list(LENGTH pairs n)
    while(n GREATER 1)
        list(POP_FRONT pairs slot args)
        separate_arguments(args UNIX_COMMAND "${args}")
        string(APPEND content "list(APPEND argslots ${slot})\n")
        string(APPEND content "set(args_${slot} [==[${args}]==])\n")
        list(LENGTH pairs n)
    endwhile()
    file(GENERATE OUTPUT ${spec} CONTENT "${content}")
    # Again whenever the program, or what is said here of its slots, changes.
    add_custom_command(OUTPUT ${tests}.stamp
        COMMAND ${CMAKE_COMMAND} -DSPEC=${spec} -DOUT=${tests} -P ${SLOT_TESTS_SCRIPT}
        COMMAND ${CMAKE_COMMAND} -E touch ${tests}.stamp
        DEPENDS ${arg_TARGET} ${spec} ${SLOT_TESTS_SCRIPT}
        COMMENT "Registering the test functions of ${arg_TARGET}")
    add_custom_target(${arg_TARGET}_slots ALL DEPENDS ${tests}.stamp)
    # Before the first build there is nothing to include; ctest then says so.
    set(include ${dir}/${arg_TARGET}.include.cmake)
    file(WRITE ${include}
         "if(EXISTS [==[${tests}]==])\n"
         "  include([==[${tests}]==])\n"
         "else()\n"
         "  add_test(${arg_PREFIX}_NOT_BUILT ${arg_PREFIX}_NOT_BUILT)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
