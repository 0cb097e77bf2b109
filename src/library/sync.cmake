# The sync loop, its HTTP client and the root certificates it trusts.

# The trusted roots are the build machine's CA bundle, copied into the program so that it never depends on
# the certificate store of the machine it runs on. Configure runs again when the bundle changes.
set(SCHNIPSELHORT_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the root certificates built into the program")
if(NOT EXISTS "${SCHNIPSELHORT_CA_BUNDLE}")
  message(FATAL_ERROR "CA bundle ${SCHNIPSELHORT_CA_BUNDLE} not found (install ca-certificates)")
endif()
file(READ "${SCHNIPSELHORT_CA_BUNDLE}" sh_ca_roots_pem)
string(FIND "${sh_ca_roots_pem}" ")pem\"" sh_ca_roots_clash)
if(NOT sh_ca_roots_clash EQUAL -1)
  message(FATAL_ERROR "CA bundle ${SCHNIPSELHORT_CA_BUNDLE} cannot be embedded as a raw string")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SCHNIPSELHORT_CA_BUNDLE}")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/ca_roots.cpp" CONTENT
"// Generated from ${SCHNIPSELHORT_CA_BUNDLE} at configure time; do not edit.
#include \"library/http_client.h\"

namespace sh {
namespace {
constexpr char kCaRoots[] = R\"pem(@sh_ca_roots_pem@)pem\";
}  // namespace

std::string_view embedded_ca_roots() {
  return std::string_view(kCaRoots, sizeof kCaRoots - 1);
}

}  // namespace sh
" @ONLY)

target_sources(schnipselhort_core PRIVATE sync.cpp http_client.cpp request_url.cpp
                                          "${CMAKE_CURRENT_BINARY_DIR}/generated/ca_roots.cpp")
# The client installs the embedded roots into OpenSSL's context itself.
target_link_libraries(schnipselhort_core PUBLIC OpenSSL::SSL OpenSSL::Crypto)
