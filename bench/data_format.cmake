# The data file format benchmark: parse, whole rewrite and in-place rewrite
# of 1, 10 and 100 MB files, beside a plain copy of the same file.
find_package(benchmark REQUIRED)
add_executable(data_format_bench ${CMAKE_CURRENT_LIST_DIR}/data_format_bench.cc)
target_link_libraries(data_format_bench PRIVATE tlv_store benchmark::benchmark)
