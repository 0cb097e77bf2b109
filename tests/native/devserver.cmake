# The reference server, driven as a child process over HTTP(S). It is independent of the program, so these
# tests link neither the core nor the memory platform.
add_executable(devserver_test devserver_api_test.cpp devserver_robustness_test.cpp)
target_link_libraries(devserver_test PRIVATE PkgConfig::SH_HTTPLIB nlohmann_json::nlohmann_json OpenSSL::SSL
                                             OpenSSL::Crypto GTest::gtest_main Threads::Threads)
target_compile_definitions(devserver_test PRIVATE DEVSERVER_BIN="$<TARGET_FILE:schnipselhort-devserver>")
add_dependencies(devserver_test schnipselhort-devserver)
gtest_discover_tests(devserver_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)
