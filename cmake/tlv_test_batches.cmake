# Script mode, run after a test program is linked: lists its test cases and
# writes CTEST_FILE with one CTest test per BATCH cases of one suite, so that
# a slow program start (the sanitizer's) is paid once a batch, not once a case.
#   TEST_EXECUTABLE, TEST_NAME, TEST_WORKDIR, CTEST_FILE, BATCH, TIMEOUT
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKDIR}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${rc}")
endif()

set(script "")
set(suite "")
set(cases "")
set(batches 0)

# Appends the test of the cases gathered so far.
macro(flush_batch)
  list(LENGTH cases count)
  if(count GREATER 0)
    math(EXPR batches "${batches} + 1")
    list(TRANSFORM cases PREPEND "${suite}")
    list(JOIN cases ":" filter)
    set(test "${suite}*:${batches}")
    string(APPEND script
      "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKDIR}]==]"
      " TIMEOUT ${TIMEOUT} COST ${count})\n")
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
  elseif(line MATCHES "^  ([^ ]+)( +#.*)?$" AND NOT suite STREQUAL "")
    list(APPEND cases "${CMAKE_MATCH_1}")
    list(LENGTH cases count)
    if(count EQUAL BATCH)
      flush_batch()
    endif()
  endif()
endforeach()
flush_batch()

file(WRITE "${CTEST_FILE}" "${script}")
