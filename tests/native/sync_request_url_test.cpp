// How the library request's URL is normalised before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "library/request_url.h"

namespace sh {
namespace {

struct UrlCase {
  const char* input;
  const char* url;  // nullptr: the URL is refused
};

TEST(RequestUrl, NormalisesLikeABrowser) {
  const UrlCase cases[] = {
      // The query: space, quotes, angle brackets and non-ASCII bytes are encoded; "#" ends it.
      {"http://127.0.0.1:8080/api/library?known=a b", "http://127.0.0.1:8080/api/library?known=a%20b"},
      {"http://h/api/library?known=\"<'>`{}|^\xC3\xA4", "http://h/api/library?known=%22%3C%27%3E`{}|^%C3%A4"},
      {"http://h/api/library?known=v#frag ment", "http://h/api/library?known=v"},
      {"http://h/api/library?known=", "http://h/api/library?known="},
      {"http://h/api/library?known=a?b=c&d%20", "http://h/api/library?known=a?b=c&d%20"},
      // Scheme and host are folded to lower case; a default port goes, another stays.
      {"HTTPS://Example.COM:443/x", "https://example.com/x"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:8443/", "http://example.com:8443/"},
      {"https://example.com:80/", "https://example.com:80/"},
      // Tabs and line breaks vanish anywhere; controls and spaces at either end are trimmed.
      {"  http://exa\tmple.com/p\n?known=1\r2 \x01", "http://example.com/p?known=12"},
      // Slashes and backslashes, dot segments and percent-encoded dots.
      {"http:example.com/a", "http://example.com/a"},
      {"http:///example.com/a", "http://example.com/a"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http://h/a/./b/../c/%2e%2E/d?q", "http://h/a/d?q"},
      {"http://h/a/..", "http://h/"},
      {"http://h/base/api/library", "http://h/base/api/library"},
      {"http://h/a b/\"`{}<>", "http://h/a%20b/%22%60%7B%7D%3C%3E"},
      // Addresses.
      {"http://0x7f.1:9/", "http://127.0.0.1:9/"},
      {"http://[0:0:0:0:0:0:0:1]:9/", "http://[::1]:9/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://ex%41mple.com/", "http://example.com/"},
      // Credentials never reach the URL itself.
      {"http://user:pw@h/x", "http://h/x"},
      {"http://a@b@h/", "http://h/"},
      // Refused: relative, other schemes, no or bad host, bad port.
      {"", nullptr},
      {"/api/library?known=", nullptr},
      {"127.0.0.1:8080/api", nullptr},
      {"ftp://h/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"http://", nullptr},
      {"http:///", nullptr},
      {"http://user@/api", nullptr},
      {"http://h:99999/", nullptr},
      {"http://h:8a/", nullptr},
      {"http://:80/", nullptr},
      {"http://a b/", nullptr},
      {"http://a<b/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://256.1.1.1/", nullptr},
      {"http://1.2.3.09/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_request_url(c.input);
    if (c.url) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed.value().url, c.url);
    } else {
      EXPECT_FALSE(parsed) << parsed.value().url;
    }
  }
}

TEST(RequestUrl, CredentialsAreDecodedForTheBasicHeader) {
  auto parsed = parse_request_url("http://us%40er:p:a%3Ass@h/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().username, "us@er");
  EXPECT_EQ(parsed.value().password, "p:a:ss");

  auto user_only = parse_request_url("http://user@h/");
  ASSERT_TRUE(user_only);
  EXPECT_EQ(user_only.value().username, "user");
  EXPECT_EQ(user_only.value().password, "");

  auto empty = parse_request_url("http://@h/");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.value().username);
}

}  // namespace
}  // namespace sh
