# Script mode, run after a test program is linked: lists its test cases and
# writes CTEST_FILE with one CTest test per BATCH cases of one suite, so that
# a slow program start (the sanitizer's) is paid once a batch, not once a case.
# The cases of the suites in SLOW (comma-separated) are a test each and cost
# the most: CTest starts them first, side by side, and the quick batches fill
# the other cores meanwhile, instead of one long batch running alone at the end.
# Their limit is twice TIMEOUT: sharing the cores with the others, they take
# longer than they would alone.
#   TEST_EXECUTABLE, TEST_NAME, TEST_WORKDIR, CTEST_FILE, BATCH, TIMEOUT, SLOW
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKDIR}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${rc}")
endif()

string(REPLACE "," ";" slow_suites "${SLOW}")
set(script "")
set(suite "")
set(cases "")
set(batches 0)
set(batch ${BATCH})
set(slow OFF)

# Appends the test of the cases gathered so far.
macro(flush_batch)
  list(LENGTH cases count)
  if(count GREATER 0)
    math(EXPR batches "${batches} + 1")
    set(cost ${count})
    set(timeout ${TIMEOUT})
    if(slow)
      set(cost 1000)
      math(EXPR timeout "${TIMEOUT} * 2")
    endif()
    list(TRANSFORM cases PREPEND "${suite}")
    list(JOIN cases ":" filter)
    set(test "${suite}*:${batches}")
    string(APPEND script
      "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKDIR}]==]"
      " TIMEOUT ${timeout} COST ${cost})\n")
    set(cases "")
  endif()
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*\\.)( +#.*)?$")
    flush_batch()
    set(suite "${CMAKE_MATCH_1}")
    set(batches 0)
    string(REGEX REPLACE "\\.$" "" name "${suite}")
    set(batch ${BATCH})
    set(slow OFF)
    if(name IN_LIST slow_suites)
      set(batch 1)
      set(slow ON)
    endif()
  elseif(line MATCHES "^  ([^ ]+)( +#.*)?$" AND NOT suite STREQUAL "")
    list(APPEND cases "${CMAKE_MATCH_1}")
    list(LENGTH cases count)
    if(count EQUAL batch)
      flush_batch()
    endif()
  endif()
endforeach()
flush_batch()

file(WRITE "${CTEST_FILE}" "${script}")
