# The memo benchmark: the forum unread count and the phone memo list load
# over 1, 100 and 10,000 records, beside a plain read of the same files.
find_package(benchmark REQUIRED)
add_executable(memo_bench ${CMAKE_CURRENT_LIST_DIR}/memo_bench.cc)
target_link_libraries(memo_bench PRIVATE tlv_memo benchmark::benchmark)
