add_executable(pop3_bench ${CMAKE_CURRENT_SOURCE_DIR}/pop3_bench.cc)
target_link_libraries(pop3_bench PRIVATE tlv_mail benchmark::benchmark)
target_compile_definitions(pop3_bench PRIVATE TLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              TLV_PYTHON="${Python3_EXECUTABLE}")
