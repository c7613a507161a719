# The conversion benchmark: one run over 100, 1,000 and 10,000 users in the
# "old settings only" state beside cp -a of the same data tree. The run is a
# program of its own so that its peak memory is the run's alone.
find_package(benchmark REQUIRED)
add_executable(convert_bench_run ${CMAKE_CURRENT_LIST_DIR}/convert_bench_run.cc)
target_link_libraries(convert_bench_run PRIVATE tlv_converter)
add_executable(convert_bench ${CMAKE_CURRENT_LIST_DIR}/convert_bench.cc)
target_link_libraries(convert_bench PRIVATE benchmark::benchmark)
target_compile_definitions(convert_bench PRIVATE
  TLV_CONVERT_RUN="$<TARGET_FILE:convert_bench_run>")
add_dependencies(convert_bench convert_bench_run)
