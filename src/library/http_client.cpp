#include "library/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "library/request_url.h"

namespace sh {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header line may carry tab but no other control character and no DEL: anything else could end the line
// early and smuggle further headers into the request.
bool is_valid_header_line(std::string_view line) {
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// The body as it arrives, up to a limit. It is kept in blocks rather than one growing string: a string that
// doubles holds its old and its new buffer at once, so a body stopped at the limit would briefly take half as
// much again. Blocks hold only what came, and a refused body never more than the limit; a body that is kept
// is joined once at the end, each block freed as soon as it is copied.
class BodyReceiver {
 public:
  explicit BodyReceiver(std::size_t limit) : limit_(limit) {}

  // False, and nothing kept of `data`, when the body would grow past the limit.
  bool add(std::string_view data) {
    if (data.size() > limit_ - size_) {
      over_limit_ = true;
      return false;
    }
    size_ += data.size();
    while (!data.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBlock) {
        blocks_.emplace_back();
        // Most answers fit the first block, which grows as needed; later ones are made whole at once.
        if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
      }
      std::string& block = blocks_.back();
      const std::size_t n = std::min(data.size(), kBlock - block.size());
      block.append(data.data(), n);
      data.remove_prefix(n);
    }
    return true;
  }

  // A new response begins (after a redirect); what came before is not the answer.
  void restart() {
    blocks_.clear();
    size_ = 0;
  }

  bool over_limit() const { return over_limit_; }

  std::string take() {
    if (blocks_.size() == 1) return std::move(blocks_.front());
    std::string body;
    body.reserve(size_);
    for (std::string& block : blocks_) {
      body += block;
      std::string().swap(block);
    }
    blocks_.clear();
    return body;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
  const std::size_t limit_;
  bool over_limit_ = false;
};

// Returning less than was given makes libcurl end the transfer at once, so nothing past the limit is read.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  try {
    return static_cast<BodyReceiver*>(user)->add({data, size * count}) ? size * count : 0;
  } catch (const std::bad_alloc&) {
    return 0;  // no exception may pass through libcurl's C frames
  }
}

// Every status line starts a new response; only the last one's body is kept (the bodies of followed
// redirects are not ours to read).
size_t read_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) static_cast<BodyReceiver*>(user)->restart();
  return size * count;
}

// A certificate store holding every certificate of `pem`. An unreadable text gives an empty store, which
// trusts nothing.
std::shared_ptr<X509_STORE> load_roots(std::string_view pem) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return store;
  // As libcurl sets up its own stores: a certificate of the table is trusted even when it is not self-signed.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return store;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return store;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) X509_STORE_add_cert(store.get(), info->x509);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return store;
}

std::shared_ptr<X509_STORE> roots_for(std::string_view pem) {
  static const std::shared_ptr<X509_STORE> embedded = load_roots(embedded_ca_roots());
  if (pem.data() == embedded_ca_roots().data() && pem.size() == embedded_ca_roots().size()) return embedded;
  return load_roots(pem);
}

// Hands the parsed roots to each TLS connection of the server in place of what libcurl would load itself.
CURLcode install_roots(CURL*, void* ssl_ctx, void* store) {
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Runs the transfer to its end, as curl_easy_perform would, but waits in a way that a stop request can cut
// short: quitting must never wait for a server that is slow to answer.
CURLcode perform(CURL* curl, CURLM* multi, const std::stop_token& stop) {
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (bool done = false; !done && !stop.stop_requested();) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
          code = message->data.result;
          done = true;
        }
      }
      if (!done && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi, curl);
  return code;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::string_view ca_pem, std::chrono::milliseconds timeout,
                               std::stop_token stop, std::size_t max_body)
    : stop_(std::move(stop)),
      ca_pem_(ca_pem),
      roots_(roots_for(ca_pem)),
      timeout_(timeout),
      max_body_(max_body) {
  ensure_curl_initialised();
  handle_ = curl_easy_init();
  multi_ = curl_multi_init();
}

CurlHttpClient::~CurlHttpClient() {
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<HttpResponse> CurlHttpClient::get(const std::string& url_text,
                                         const std::vector<std::string>& headers) {
  if (!valid()) return fail("no HTTP handle");
  auto url = parse_request_url(url_text);
  if (!url) return url.error();

  HeaderList list;
  if (url.value().username) {
    std::string credentials = *url.value().username + ":" + url.value().password.value_or("");
    if (!list.append("Authorization: Basic " + base64(credentials))) return fail("out of memory");
  }
  for (const auto& header : headers) {
    if (!is_valid_header_line(header)) return fail("invalid header value");
    if (!list.append(header)) return fail("out of memory");
  }

  CURL* curl = static_cast<CURL*>(handle_);
  HttpResponse response;
  curl_blob roots{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_NOCOPY};

  curl_easy_setopt(curl, CURLOPT_URL, url.value().url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl leaves custom Authorization headers out once a redirect leaves the first host, port or scheme;
  // that stays on (CURLOPT_UNRESTRICTED_AUTH is never set).
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only the given roots: no CA file or directory of the system is consulted. The server's connection gets
  // the roots parsed once; an HTTPS proxy, a rare case, has libcurl parse them afresh.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install_roots);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, roots_.get());
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &roots);
  BodyReceiver body(max_body_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &body);
  // A body that declares its length beyond the limit is refused before any of it is read; one without a
  // declared length (chunked, or ended by closing) is counted as it comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_));

  CURLcode code = perform(curl, static_cast<CURLM*>(multi_), stop_);
  // The header list, the URL and the receiver die with this call; the handle must not point at them
  // afterwards.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && body.over_limit()))
    return fail("the answer is larger than " + std::to_string(max_body_) + " bytes", Code::invalid_data);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the request was abandoned", Code::cancelled);
  if (code == CURLE_OPERATION_TIMEDOUT) return fail(curl_easy_strerror(code), Code::timed_out);
  if (code != CURLE_OK) return fail(curl_easy_strerror(code), Code::io);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = body.take();
  return response;
}

HttpClientFactory default_http_client_factory() {
  return [](std::stop_token stop) -> Result<std::unique_ptr<HttpClient>> {
    auto client = std::make_unique<CurlHttpClient>(embedded_ca_roots(), std::chrono::seconds(20), stop);
    if (!client->valid()) return fail("the HTTP client could not be created");
    return std::unique_ptr<HttpClient>(std::move(client));
  };
}

}  // namespace sh
