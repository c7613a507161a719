# The repeat benchmark: the double-booking test of one new entry against an
# owner's file of 100, 1,000 and 10,000 entries, beside reading that file.
find_package(benchmark REQUIRED)
add_executable(repeat_bench ${CMAKE_CURRENT_LIST_DIR}/repeat_bench.cc)
target_link_libraries(repeat_bench PRIVATE tlv_schedule benchmark::benchmark)
