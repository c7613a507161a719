# The calculation benchmark: a chain of 20, 200 and 2,000 calculation parts
# beside a single sum over as many number parts.
find_package(benchmark REQUIRED)
add_executable(calc_bench ${CMAKE_CURRENT_LIST_DIR}/calc_bench.cc)
target_link_libraries(calc_bench PRIVATE tlv_forms benchmark::benchmark)
