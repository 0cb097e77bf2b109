# The cost of an unchanged sync pass against a server in another process, and of quitting during a download.
pkg_check_modules(SH_SYNC_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(sync_bench sync_bench.cpp)
target_include_directories(sync_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/native)
target_link_libraries(sync_bench PRIVATE schnipselhort_core schnipselhort_platform_memory benchmark::benchmark
                                         PkgConfig::SH_SYNC_BENCH_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
