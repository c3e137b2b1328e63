// URL parsing and its normalised text, and resolving redirect locations.
#include <gtest/gtest.h>

#include "../../src/url.hpp"

using kestrix::parse_url;

TEST(Url, NormalisedText) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: not a URL
  } cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTP://User:Pw@EXAMPLE.com:80/a/./b/../c?x=1#frag", "http://User:Pw@example.com/a/c?x=1#frag"},
      {"https://example.com:443", "https://example.com/"},
      {"https://example.com:8443/", "https://example.com:8443/"},
      {"http://example.com:/x", "http://example.com/x"},
      {"  http://example.com/a\tb\n ", "http://example.com/ab"},
      {"http://example.com/a b\"<>`{}", "http://example.com/a%20b%22%3C%3E%60%7B%7D"},
      {"http://example.com/?q=a b'c", "http://example.com/?q=a%20b%27c"},
      {"http://example.com/caf\xC3\xA9", "http://example.com/caf%C3%A9"},
      {"http://example.com/%2e%2E/x/%2e", "http://example.com/x/"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com/x", "http://example.com/x"},
      {"http://us er:p@ss@host/", "http://us%20er:p%40ss@host/"},
      {"http://127.1:11434/api", "http://127.0.0.1:11434/api"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:3000/", "http://[::1]:3000/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
      {"http://EX%41MPLE.com/", "http://example.com/"},
      {"ftp://EXAMPLE.com:21/x", "ftp://example.com/x"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"example.com", nullptr},
      {"/relative/only", nullptr},
      {"http://", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://example.com:65536/", nullptr},
      {"http://example.com:8o/", nullptr},
      {"http://[::1/", nullptr},
      {"http://1.2.3.256/", nullptr},
      {"http://user@/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(u) << c.input << " -> " << (u ? u->href() : "");
      continue;
    }
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
}

TEST(Url, LocationsResolveAgainstTheUrlThatAnswered) {
  auto base = parse_url("http://h:8080/a/b?q#f");
  ASSERT_TRUE(base);
  struct Case {
    const char* location;
    const char* href;
  } cases[] = {
      {"c", "http://h:8080/a/c"},
      {"./c/../d", "http://h:8080/a/d"},
      {"../x", "http://h:8080/x"},
      {"../../../x", "http://h:8080/x"},
      {"/x?y", "http://h:8080/x?y"},
      {"?z", "http://h:8080/a/b?z"},
      {"#g", "http://h:8080/a/b?q#g"},
      {"", "http://h:8080/a/b?q"},
      {"//other/p", "http://other/p"},
      {"https://s/", "https://s/"},
      {"http:rel", "http://h:8080/a/rel"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.location, &*base);
    ASSERT_TRUE(u) << c.location;
    EXPECT_EQ(u->href(), c.href) << c.location;
  }
  EXPECT_EQ(base->effective_port(), 8080);
  EXPECT_EQ(parse_url("https://h/")->effective_port(), 443);
}
