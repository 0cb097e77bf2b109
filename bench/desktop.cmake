# Start-up time and idle memory of the desktop program (bench/desktop/run.sh drives it).
if(TARGET schnipselhort)
  pkg_check_modules(SH_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(start-to-window desktop/start_to_window.cpp)
  target_link_libraries(start-to-window PRIVATE PkgConfig::SH_BENCH_X11)
endif()
