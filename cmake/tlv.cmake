set(tlv_unity_not_yet)

# tlv_layer(NAME DEPS...): the library of one folder of the layout.
#   *.cc                 the library (everything but the files below)
#   *_test.cc            one GoogleTest executable for the folder: <name>_tests
#   *_helper.cc          a small program each, for multi-process tests: <file stem>
#   *_fuzz.cc            a libFuzzer target each, built only with TLV_FUZZ
#   *_main.cc            a program each, linking the folder's library: <file stem>
# Tests find helper programs through TLV_BIN_DIR and shared test data through
# TLV_SOURCE_DIR.
function(tlv_layer name)
  set(deps ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_srcs)
  set(test_srcs)
  set(helper_srcs)
  set(fuzz_srcs)
  set(main_srcs)
  foreach(f ${all})
    if(f MATCHES "_test\\.cc$")
      list(APPEND test_srcs ${f})
    elseif(f MATCHES "_helper\\.cc$")
      list(APPEND helper_srcs ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
      list(APPEND fuzz_srcs ${f})
    elseif(f MATCHES "_main\\.cc$")
      list(APPEND main_srcs ${f})
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()

  if(lib_srcs)
    add_library(tlv_${name} STATIC ${lib_srcs})
    target_include_directories(tlv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(tlv_${name} PUBLIC ${deps})
    # Batches too (TLV_UNITY), but for the folders whose files still define
    # names of their own that clash within a batch.
    if(TLV_UNITY AND NOT name IN_LIST tlv_unity_not_yet)
      set_target_properties(tlv_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TLV_UNITY_BATCH})
    endif()
  else()
    add_library(tlv_${name} INTERFACE)
    target_include_directories(tlv_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tlv_${name} INTERFACE ${deps})
  endif()

  if(TLV_FUZZ)
    foreach(f ${fuzz_srcs})
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${stem} ${f})
      target_link_libraries(${stem} PRIVATE tlv_${name})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    endforeach()
    return()
  endif()

  foreach(f ${main_srcs})
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_main$" "" prog ${stem})
    add_executable(${prog} ${f})
    target_link_libraries(${prog} PRIVATE tlv_${name})
  endforeach()

  set(helpers)
  foreach(f ${helper_srcs})
    get_filename_component(stem ${f} NAME_WE)
    add_executable(${stem} ${f})
    target_link_libraries(${stem} PRIVATE tlv_${name})
    list(APPEND helpers ${stem})
  endforeach()

  if(test_srcs)
    add_executable(${name}_tests ${test_srcs})
    target_link_libraries(${name}_tests PRIVATE tlv_${name} GTest::gtest GTest::gtest_main GTest::gmock)
    tlv_cheap_to_compile(${name}_tests)
    target_compile_definitions(${name}_tests PRIVATE
      TLV_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}"
      TLV_ROOT_BIN_DIR="${PROJECT_BINARY_DIR}"
      TLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TLV_PYTHON="${Python3_EXECUTABLE}")
    if(helpers)
      add_dependencies(${name}_tests ${helpers})
    endif()
    if(TLV_CTEST_BATCH GREATER 1)
      set(batches_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_batches.cmake)
      add_custom_command(TARGET ${name}_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}_tests>
                -D TEST_WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${batches_file}
                -D BATCH=${TLV_CTEST_BATCH} -D TIMEOUT=900
                "-DSLOW=$<JOIN:$<TARGET_PROPERTY:${name}_tests,TLV_SLOW_SUITES>,$<COMMA>>"
                -P ${PROJECT_SOURCE_DIR}/cmake/tlv_test_batches.cmake
        BYPRODUCTS ${batches_file}
        VERBATIM)
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${batches_file})
    else()
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()

# tlv_slow_suites(TARGET SUITES...): the suites of a folder's test program
# that run for minutes under the sanitizer. With TLV_CTEST_BATCH each of their
# cases is a CTest test of its own, started before the others.
function(tlv_slow_suites target)
  if(TARGET ${target})
    set_property(TARGET ${target} APPEND PROPERTY TLV_SLOW_SUITES ${ARGN})
  endif()
endfunction()

# A test or benchmark program whose own code need not be fast: with TLV_UNITY
# its files are compiled in batches (the headers and inline code once per
# batch), and TLV_TEST_CXX_FLAGS (CI: -O0) apply to it alone, never to the
# libraries it tests.
function(tlv_cheap_to_compile target)
  if(TLV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TLV_UNITY_BATCH})
  endif()
  if(TLV_TEST_CXX_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${TLV_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# tlv_e2e_test(NAME COMMAND args... [DEPENDS targets...] [WEB])
#   A test that runs a built program as its users do. Labelled "e2e" (the optimised
#   build runs these); WEB adds "web" for tests that need lighttpd or Chromium, which
#   the sanitizer build leaves out. Exit code 77 means skipped. The targets it needs
#   are collected in tlv_e2e, so a build of that target is enough to run them.
function(tlv_e2e_test name)
  cmake_parse_arguments(E "WEB" "" "COMMAND;DEPENDS" ${ARGN})
  add_test(NAME ${name} COMMAND ${E_COMMAND})
  set(labels e2e)
  if(E_WEB)
    list(APPEND labels web)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77 TIMEOUT 300)
  if(E_DEPENDS)
    add_dependencies(tlv_e2e ${E_DEPENDS})
  endif()
endfunction()
