# The list loads of pages (phone memos, a month of schedule entries, ToDo
# items) beside SQLite selecting the same records into the same objects, at
# 100 to 100,000 records. SQLite is this program's alone: the library never
# links it.
find_package(benchmark REQUIRED)
find_package(SQLite3 REQUIRED)
add_executable(list_load_bench ${CMAKE_CURRENT_LIST_DIR}/list_load_bench.cc)
target_link_libraries(list_load_bench PRIVATE tlv_schedule tlv_memo tlv_mail SQLite::SQLite3 benchmark::benchmark)
