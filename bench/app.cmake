add_executable(app_bench app_bench.cpp)
target_link_libraries(app_bench PRIVATE schnipselhort_core schnipselhort_platform_memory benchmark::benchmark)
target_include_directories(app_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/native)
