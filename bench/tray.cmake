# The status-bar menu with large and deep libraries: the model, its export over dbusmenu and the layout reply.
# bench/tray/menu_ready.py measures the same end to end against a built program (also an older one).
if(TARGET schnipselhort_platform_linux)
  pkg_check_modules(SH_TRAY_BENCH_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(tray_bench tray_bench.cpp)
  target_include_directories(tray_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/native)
  target_link_libraries(tray_bench PRIVATE schnipselhort_core schnipselhort_platform_memory
                                           schnipselhort_platform_linux PkgConfig::SH_TRAY_BENCH_GIO benchmark::benchmark)
endif()
