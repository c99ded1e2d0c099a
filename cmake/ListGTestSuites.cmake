# Script mode (cmake -D EXE=... -D OUT=... -D PREFIX=... -D TIMEOUT=... -P):
# lists the suites of the GoogleTest program EXE and writes OUT, a CTest
# file with one test per suite named <PREFIX>.<suite>. Fails when the
# program cannot list its tests or lists none.

execute_process(COMMAND ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# Suite lines start in the first column and end the suite's name with a
# dot ("Suite." or "Prefix/Suite.  # TypeParam = ..."); test lines are
# indented. Semicolons (in parameter values) would split CMake lists.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(tests "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${PREFIX}.${suite}")
    string(APPEND tests
      "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE "${OUT}" "${tests}")
