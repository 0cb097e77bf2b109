/*
 * Hands out the server address fixed when the program is built.
 */
#include "app/build_info.h"

#include "build_config.h"

namespace sh {

std::string_view default_server_url() {
  return SCHNIPSELHORT_DEFAULT_SERVER_URL;
}

}  // namespace sh
