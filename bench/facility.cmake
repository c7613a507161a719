# The facility benchmark: a reservation checked against facility files of
# 100, 1,000 and 10,000 reservations, beside reading the file.
find_package(benchmark REQUIRED)
add_executable(facility_bench ${CMAKE_CURRENT_LIST_DIR}/facility_bench.cc)
target_link_libraries(facility_bench PRIVATE tlv_schedule benchmark::benchmark)
