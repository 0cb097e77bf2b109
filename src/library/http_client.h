// The HTTP client of the sync loop, on libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace sh {

// The root certificates the program trusts (PEM), taken from the build machine's CA bundle at build time.
std::string_view embedded_ca_roots();

// The largest answer body the program reads. Far above any organisation's library (ten thousand long snippets
// are under 30 MB), and low enough that an endless or huge answer cannot take the machine's memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{128} << 20;

// One client per sync pass. It owns one easy handle, so connections live exactly as long as the client.
// Redirects are followed (at most 10), Authorization is not sent on to another host, port or scheme, proxies
// come from the environment, and server certificates must chain to `ca_pem`. The request carries no
// User-Agent, no Accept-Encoding and no cookies; user name and password written in the URL go out as Basic
// credentials ahead of the caller's headers.
class CurlHttpClient final : public HttpClient {
 public:
  // `ca_pem`: the trusted roots, which must outlive the client; `timeout`: total time of a request,
  // redirects and body included; `stop`: when requested, a request under way is abandoned at once;
  // `max_body`: a body that declares or reaches more bytes fails the request, and reading stops there.
  CurlHttpClient(std::string_view ca_pem, std::chrono::milliseconds timeout, std::stop_token stop = {},
                 std::size_t max_body = kMaxAnswerBytes);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  // False when libcurl could not give a handle; get() then fails.
  bool valid() const { return handle_ != nullptr && multi_ != nullptr; }

  // The URL is normalised first (see library/request_url.h). Nothing is sent when it is not an absolute
  // http(s) URL or a header value holds a control character other than tab.
  Result<HttpResponse> get(const std::string& url, const std::vector<std::string>& headers) override;

 private:
  void* handle_ = nullptr;  // CURL*
  void* multi_ = nullptr;   // CURLM*: runs the transfer so that a stop request can wake its wait
  std::stop_token stop_;
  std::string_view ca_pem_;
  // The parsed roots, shared by every client of the same PEM text that the program uses; parsing the whole
  // table costs far more than a pass itself.
  std::shared_ptr<x509_store_st> roots_;
  std::chrono::milliseconds timeout_;
  std::size_t max_body_;
};

// What the program uses: a fresh client with the embedded roots and a total time-out of 20 seconds.
HttpClientFactory default_http_client_factory();

}  // namespace sh
