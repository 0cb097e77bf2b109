sh_native_test(library_test library_json_test.cpp library_files_test.cpp library_cache_test.cpp
               library_tray_test.cpp)
