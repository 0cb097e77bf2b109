// Local HTTP(S) servers for the sync tests: a throw-away certificate authority made at test time, and an
// in-process server that records every request it gets and answers through a replaceable handler.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sh::test {

// A certificate authority and one server certificate for 127.0.0.1 and localhost, made fresh for the test
// run; the keys never leave memory.
class TestTls {
 public:
  TestTls() {
    ca_key_ = EVP_EC_gen("P-256");
    ca_cert_ = make_cert(ca_key_, "Sync Test CA", nullptr, nullptr,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
    server_key_ = EVP_EC_gen("P-256");
    server_cert_ = make_cert(server_key_, "127.0.0.1", ca_cert_, ca_key_,
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_authority_key_identifier, "keyid"}});
    if (!ca_key_ || !ca_cert_ || !server_key_ || !server_cert_) throw std::runtime_error("test CA failed");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca_cert_);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    ca_pem_.assign(data, size);
    BIO_free(bio);
  }
  ~TestTls() {
    X509_free(server_cert_);
    EVP_PKEY_free(server_key_);
    X509_free(ca_cert_);
    EVP_PKEY_free(ca_key_);
  }
  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

 private:
  static X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                         std::vector<std::pair<int, const char*>> extensions) {
    static std::atomic<long> serial{1};
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : extensions) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
  }

  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
  std::string ca_pem_;
};

struct SeenRequest {
  std::string method;
  std::string target;  // as it came in the request line, not decoded
  httplib::Headers headers;
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> out;
    auto [begin, end] = headers.equal_range(name);
    for (auto it = begin; it != end; ++it) out.push_back(it->second);
    return out;
  }
};

// An HTTP server on 127.0.0.1 (HTTPS when given a TestTls) on a free port, running until destroyed.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TestServer(const TestTls* tls = nullptr) : https_(tls != nullptr) {
    if (tls) {
      server_ = std::make_unique<httplib::SSLServer>(tls->server_cert(), tls->server_key());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    // A client that keeps its connection open must not hold up the end of a test for long.
    server_->set_keep_alive_timeout(1);
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.target, req.headers});
        handler = handler_;
      }
      cv_.notify_all();
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    stop_waiting();
    server_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string base() const {
    return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }

  void on_get(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Answers every request with `status` and `body`.
  void answer(int status, std::string body) {
    on_get([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  bool wait_for_count(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
  }

  // For handlers that hold an answer back: sleeps until `duration` passed or the server shuts down.
  void hold(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, duration, [&] { return stopping_; });
  }
  // Lets a handler wait for the test to release it (or the server to shut down).
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return released_ || stopping_; });
    released_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void stop_waiting() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

  bool https_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
  bool stopping_ = false;
  bool released_ = false;
};

}  // namespace sh::test
