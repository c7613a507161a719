# The data store benchmark: time and bytes written per update and per
# registration, beside a plain copy of the same file.
find_package(benchmark REQUIRED)
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cc)
target_link_libraries(store_bench PRIVATE tlv_store benchmark::benchmark)
