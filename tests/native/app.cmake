# The application core: settings, window, commands, menu events, start-up.
sh_native_test(app_config_test app_config_test.cpp)
sh_native_test(app_window_test app_window_test.cpp)
sh_native_test(app_commands_test app_commands_test.cpp)
sh_native_test(app_menu_events_test app_menu_events_test.cpp)
sh_native_test(app_setup_test app_setup_test.cpp)
