# One CTest test per GoogleTest suite of a test program, instead of one per
# test: a sanitized test program takes long enough to start that starting it
# once per test cost about as much as the tests themselves. Each suite runs
# in one process with --gtest_filter=<suite>.*, so a failure is reported
# under the suite's name and gtest's output names the failing tests.
#
# The suites are listed after each build of the program (as
# gtest_discover_tests lists tests): a suite added to a source file becomes a
# CTest test without re-running CMake.

set(OSTREL_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListGTestSuites.cmake)

# ostrel_add_gtest_suites(<target> PREFIX <name prefix> TIMEOUT <seconds>)
function(ostrel_add_gtest_suites target)
  cmake_parse_arguments(arg "" "PREFIX;TIMEOUT" "" ${ARGN})
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${listed} -D PREFIX=${arg_PREFIX}
            -D TIMEOUT=${arg_TIMEOUT} -P ${OSTREL_LIST_SUITES_SCRIPT}
    BYPRODUCTS ${listed}
    VERBATIM)
  # CTest reads this stub; before the first build it reports the program as
  # not built instead of silently running nothing.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${stub}
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stub})
endfunction()
