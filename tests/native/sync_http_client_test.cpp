// The libcurl client against local servers: the request it sends, redirects, credentials, certificates and
// time-outs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/http_client.h"
#include "sync_test_support.h"

namespace sh {
namespace {

using namespace std::chrono_literals;
using test::SeenRequest;
using test::TestServer;
using test::TestTls;

const std::vector<std::string> kBearer = {"Authorization: Bearer tok-123"};

// The header names of a request, without the connection details the test server adds itself.
std::set<std::string> header_names(const SeenRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    names.insert(lower);
  }
  return names;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The server is declared first so the client, and with it its connection, goes first.
  TestServer server;
  CurlHttpClient client{embedded_ca_roots(), 5s};
};

TEST_F(HttpClientTest, SendsAPlainGetWithTheBearerTokenAndNothingElseOfItsOwn) {
  server.answer(200, "{\"unchanged\":true}");
  auto response = client.get(server.base() + "/api/library?known=v1", kBearer);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response.value().status, 200);
  EXPECT_EQ(response.value().body, "{\"unchanged\":true}");

  ASSERT_EQ(server.count(), 1u);
  const auto request = server.seen()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/library?known=v1");
  EXPECT_EQ(header_names(request), (std::set<std::string>{"accept", "authorization", "host"}));
  EXPECT_EQ(request.values("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(request.values("Authorization"), std::vector<std::string>{"Bearer tok-123"});
  EXPECT_EQ(request.values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
}

TEST_F(HttpClientTest, StatusAndBodyOfAnyAnswerArePassedOn) {
  for (int status : {201, 204, 304, 401, 403, 404, 500}) {
    SCOPED_TRACE(status);
    server.answer(status, status == 204 || status == 304 ? "" : "nope");
    auto response = client.get(server.base() + "/", kBearer);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response.value().status, status);
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  // "/hop<n>/..." redirects to "/hop<n-1>/..." until "/hop0/", which answers.
  server.on_get([](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.path.substr(4));
    if (n == 0) {
      res.set_content("done", "text/plain");
      return;
    }
    std::string rest = req.path.substr(req.path.find('/', 1));
    res.set_redirect("/hop" + std::to_string(n - 1) + rest + "?known=x", n % 2 ? 302 : 307);
  });
  auto ten = client.get(server.base() + "/hop10/api/library?known=x", kBearer);
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten.value().status, 200);
  EXPECT_EQ(ten.value().body, "done");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 11u);
  // Same host and port all the way: the token goes along.
  EXPECT_EQ(seen.back().values("Authorization"), std::vector<std::string>{"Bearer tok-123"});

  EXPECT_FALSE(client.get(server.base() + "/hop11/api/library?known=x", kBearer));
}

TEST_F(HttpClientTest, AuthorizationStaysBehindWhenARedirectLeavesHostOrPort) {
  TestServer other;
  other.answer(200, "elsewhere");
  CurlHttpClient client{embedded_ca_roots(), 5s};  // goes before `other`, so no connection to it lingers
  const struct {
    const char* name;
    std::string target;
    bool lands_on_other;
    bool keeps_authorization;
  } cases[] = {
      {"same host and port", server.base() + "/landing", false, true},
      {"other port", other.base() + "/landing", true, false},
      {"other host name, same port", "http://localhost:" + std::to_string(server.port()) + "/landing", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = c.target;
    server.on_get([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/landing") {
        res.set_content("here", "text/plain");
      } else {
        res.set_redirect(target, 302);
      }
    });
    size_t before = other.count();
    auto response = client.get(server.base() + "/start", kBearer);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response.value().status, 200);
    ASSERT_EQ(other.count(), before + (c.lands_on_other ? 1 : 0));
    auto landing = c.lands_on_other ? other.seen().back() : server.seen().back();
    EXPECT_EQ(landing.target, "/landing");
    EXPECT_EQ(landing.values("Authorization").empty(), !c.keeps_authorization);
  }
}

TEST_F(HttpClientTest, CredentialsInTheUrlGoAheadOfTheBearerTokenAsBasic) {
  server.answer(200, "{}");
  std::string url =
      "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(server.port()) + "/api/library?known=";
  auto response = client.get(url, kBearer);
  ASSERT_TRUE(response) << response.error().message;
  const auto request = server.seen().back();
  // base64("us@er:p:ss")
  EXPECT_EQ(request.values("Authorization"),
            (std::vector<std::string>{"Basic dXNAZXI6cDpzcw==", "Bearer tok-123"}));
  EXPECT_EQ(request.target, "/api/library?known=");
}

TEST_F(HttpClientTest, NothingIsSentForABadUrlOrAHeaderValueWithAControlCharacter) {
  server.answer(200, "{}");
  const std::string port = std::to_string(server.port());
  EXPECT_FALSE(client.get("/api/library?known=", kBearer));
  EXPECT_FALSE(client.get("ftp://127.0.0.1:" + port + "/", kBearer));
  for (const char* bad : {"Bearer a\nX-Injected: 1", "Bearer a\rb", "Bearer a\x7f", "Bearer a\x01"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(client.get(server.base() + "/", {std::string("Authorization: ") + bad}));
  }
  EXPECT_EQ(server.count(), 0u);
  // A tab is an ordinary character of a header value.
  EXPECT_TRUE(client.get(server.base() + "/", {"Authorization: Bearer a\tb"}));
  EXPECT_EQ(server.seen().back().values("Authorization"), std::vector<std::string>{"Bearer a\tb"});
}

TEST_F(HttpClientTest, TheTimeOutCoversTheWholeBody) {
  CurlHttpClient quick{embedded_ca_roots(), 500ms};
  server.on_get([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/json", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("{\"folders\":", 11);
        return true;
      }
      server.hold(5s);  // the rest of the body never comes in time
      return false;
    });
  });
  auto started = std::chrono::steady_clock::now();
  auto response = quick.get(server.base() + "/api/library?known=", kBearer);
  EXPECT_FALSE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HttpClientTest, ABodyThatBreaksOffIsAFailure) {
  server.on_get([](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection closes after 10 of 1000 bytes
      sink.write("{\"folders\"", 10);
      return true;
    });
  });
  EXPECT_FALSE(client.get(server.base() + "/api/library?known=", kBearer));
}

// Answers with `size` bytes of "x", declaring the length or sending chunks.
void answer_with_bytes(TestServer& server, size_t size, bool chunked) {
  server.on_get([size, chunked](const httplib::Request&, httplib::Response& res) {
    if (!chunked) {
      res.set_content_provider(size, "application/json",
                               [size](size_t offset, size_t, httplib::DataSink& sink) {
                                 std::string piece(std::min<size_t>(size - offset, 4096), 'x');
                                 return sink.write(piece.data(), piece.size());
                               });
      return;
    }
    auto sent = std::make_shared<size_t>(0);
    res.set_chunked_content_provider("application/json", [size, sent](size_t, httplib::DataSink& sink) {
      if (*sent == size) {
        sink.done();
        return true;
      }
      std::string piece(std::min<size_t>(size - *sent, 4096), 'x');
      *sent += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
}

TEST_F(HttpClientTest, ABodyUpToTheLimitIsReadOneByteMoreFails) {
  const struct {
    size_t size;
    bool chunked;
    bool read;
  } cases[] = {
      {1000, false, true}, {1001, false, false}, {1000, true, true}, {1001, true, false}, {0, true, true},
  };
  CurlHttpClient limited{embedded_ca_roots(), 5s, {}, 1000};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " bytes in chunks" : " bytes declared"));
    answer_with_bytes(server, c.size, c.chunked);
    auto response = limited.get(server.base() + "/api/library?known=", kBearer);
    ASSERT_EQ(response.ok(), c.read);
    if (c.read) {
      EXPECT_EQ(response.value().body, std::string(c.size, 'x'));
    }
  }
}

// What the socket buffers of a loopback connection may hold that the reader never asked for: the kernel grows
// them up to its maxima while the reader lags behind, on a loaded machine up to tens of MiB.
size_t socket_buffer_slack() {
  size_t slack = 0;
  for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    std::ifstream limits(path);
    size_t least = 0, initial = 0, most = 0;
    if (limits >> least >> initial >> most) slack += most;
  }
  return std::max(slack, size_t{16} << 20);
}

// A server that sends without end, or declares more than the program takes: the request fails, and the
// client stops reading at the limit instead of running on to its time-out. The server gives up a quarter of
// the limit past what the limit and the socket buffers can take, so a client that reads on shows, and cannot
// take the test machine's memory.
TEST_F(HttpClientTest, AnswersPastTheLimitStopAtTheLimit) {
  static const size_t kSlack = socket_buffer_slack();
  static const size_t kGiveUp = kMaxAnswerBytes + kSlack + kMaxAnswerBytes / 4;
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "endless chunks" : "declared length past the limit");
    auto sent = std::make_shared<std::atomic<size_t>>(0);
    server.on_get([sent, chunked](const httplib::Request&, httplib::Response& res) {
      auto provide = [sent](httplib::DataSink& sink) {
        static const std::string piece(64 * 1024, 'x');
        if (*sent >= kGiveUp) return false;  // breaks the connection off
        if (!sink.write(piece.data(), piece.size())) return false;
        *sent += piece.size();
        return true;
      };
      if (chunked) {
        res.set_chunked_content_provider(
            "application/json", [provide](size_t, httplib::DataSink& sink) { return provide(sink); });
      } else {
        res.set_content_provider(
            kGiveUp * 2, "application/json",
            [provide](size_t, size_t, httplib::DataSink& sink) { return provide(sink); });
      }
    });
    // A client of its own with a generous time limit: 128 MiB over a loaded machine's loopback, or in a
    // sanitizer build, may take longer than the fixture's few seconds, and this case is about the limit, not
    // the time-out.
    CurlHttpClient patient{embedded_ca_roots(), 120s};
    auto response = patient.get(server.base() + "/api/library?known=", kBearer);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, Code::invalid_data) << response.error().message;
    EXPECT_LE(sent->load(), (chunked ? kMaxAnswerBytes : 0) + kSlack);
  }
}

TEST_F(HttpClientTest, ProxiesComeFromTheEnvironment) {
  TestServer proxy;
  proxy.answer(200, "{\"unchanged\":true}");
  server.answer(200, "{\"unchanged\":true}");
  CurlHttpClient client{embedded_ca_roots(), 5s};  // goes before `proxy`, so no connection to it lingers
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  auto through_proxy = client.get("http://library.example/api/library?known=v1", kBearer);
  // A host the proxy settings exclude is reached directly.
  ::setenv("no_proxy", "127.0.0.1", 1);
  auto direct = client.get(server.base() + "/api/library?known=v1", kBearer);
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");

  ASSERT_TRUE(through_proxy) << through_proxy.error().message;
  ASSERT_EQ(proxy.count(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, "http://library.example/api/library?known=v1");
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(server.count(), 1u);
  EXPECT_EQ(proxy.count(), 1u);
}

TEST(HttpClientTls, ServerCertificatesMustChainToTheTrustedRoots) {
  TestTls tls;
  TestServer server(&tls);
  server.answer(200, "{\"unchanged\":true}");
  const std::string url = server.base() + "/api/library?known=";

  CurlHttpClient trusting{tls.ca_pem(), 5s};
  auto response = trusting.get(url, kBearer);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response.value().status, 200);
  EXPECT_EQ(response.value().body, "{\"unchanged\":true}");
  EXPECT_EQ(server.seen().back().values("Authorization"), std::vector<std::string>{"Bearer tok-123"});

  // The program's own roots do not know the test authority, and nothing else is consulted.
  size_t answered = server.count();
  CurlHttpClient program{embedded_ca_roots(), 5s};
  EXPECT_FALSE(program.get(url, kBearer));
  EXPECT_EQ(server.count(), answered);
}

TEST(HttpClientTls, TheEmbeddedRootsAreTheBuildMachinesBundle) {
  std::string_view roots = embedded_ca_roots();
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_GT(roots.size(), 10000u);
}

}  // namespace
}  // namespace sh
