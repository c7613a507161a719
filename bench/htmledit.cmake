# The rich-text document benchmark: parsing and building documents of 100,
# 1,000, 10,000 and 100,000 lines beside the floor of one scan over the same
# HTML.
find_package(benchmark REQUIRED)
add_executable(htmledit_bench ${CMAKE_CURRENT_LIST_DIR}/htmledit_bench.cc)
target_link_libraries(htmledit_bench PRIVATE tlv_forms benchmark::benchmark)
