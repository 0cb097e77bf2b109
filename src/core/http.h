// The one HTTP request the native side makes. libcurl behind a small interface so tests can point the sync
// loop at local servers.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace sh {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url` with the given extra headers ("Name: value"). A transport failure, a time-out or a body that
  // breaks off is an error.
  virtual Result<HttpResponse> get(const std::string& url, const std::vector<std::string>& headers) = 0;
};

// Builds a fresh client for one sync pass; an error ends the pass without touching the status. Once `stop` is
// requested the client abandons a request under way at once and fails it with Code::cancelled.
using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>(std::stop_token stop)>;

}  // namespace sh
