# The application core: settings, window, commands, menu events, start-up.
sh_native_test(app_config_test app_config_test.cpp)
sh_native_test(app_window_test app_window_test.cpp)
sh_native_test(app_commands_test app_commands_test.cpp)
sh_native_test(app_menu_events_test app_menu_events_test.cpp)
sh_native_test(app_quit_test app_quit_test.cpp)
sh_native_test(app_setup_test app_setup_test.cpp)

# Quitting while the sync loop, a paste or a hand-over is under way.
pkg_check_modules(SH_QUIT_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
sh_native_test(quit_test quit_test.cpp)
target_link_libraries(quit_test PRIVATE PkgConfig::SH_QUIT_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

# The failure log.
sh_native_test(failure_log_test failure_log_test.cpp)
