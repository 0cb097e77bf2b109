# The sync loop, the sync status and the HTTP client, against in-process HTTP(S) servers.
pkg_check_modules(SH_SYNC_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
sh_native_test(sync_test sync_request_url_test.cpp sync_http_client_test.cpp sync_pass_test.cpp sync_loop_test.cpp)
target_link_libraries(sync_test PRIVATE PkgConfig::SH_SYNC_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
