# The schedule benchmark: filing reminders across one day and loading a ToDo
# list, each beside reading the same files, at 1,000 and 10,000 items.
find_package(benchmark REQUIRED)
add_executable(schedule_bench ${CMAKE_CURRENT_LIST_DIR}/schedule_bench.cc)
target_link_libraries(schedule_bench PRIVATE tlv_schedule benchmark::benchmark)

# Add, modify and a scoped edit in a user's schedule, beside a copy of the file.
add_executable(schedule_storage_bench ${CMAKE_CURRENT_LIST_DIR}/schedule_storage_bench.cc)
target_link_libraries(schedule_storage_bench PRIVATE tlv_schedule benchmark::benchmark)

# An add with participants and a facility, its files committed as one
# transaction beside each committed alone.
add_executable(schedule_transaction_bench ${CMAKE_CURRENT_LIST_DIR}/schedule_transaction_bench.cc)
target_link_libraries(schedule_transaction_bench PRIVATE tlv_schedule benchmark::benchmark)
