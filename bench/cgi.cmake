add_executable(cgi_bench ${CMAKE_CURRENT_SOURCE_DIR}/cgi_bench.cc)
target_link_libraries(cgi_bench PRIVATE tlv_cgi benchmark::benchmark)
