/*
 * Checks the proxy choice through its public functions, with settings built in memory, so the
 * machine's real environment has no influence. One table covers the exemption rules and another
 * list the address parser; the remaining tests follow a setting from variable lookup to the chosen
 * proxy or the exact error text.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace pw {
namespace {

// Rows come in near pairs that differ in one detail, such as the port, a leading dot or one digit
// of an address, so that a failure points to the rule that broke.
TEST(Proxy, NoProxyMatching) {
  struct Case {
    const char* host;
    const char* port;
    const char* noProxy;
    bool direct;
  } cases[] = {
      {"example.com", "443", "", false},
      {"example.com", "443", "*", true},
      {"example.com", "443", "example.com", true},
      {"EXAMPLE.com", "443", " Example.COM ", true},
      {"a.example.com", "443", "example.com", true},
      {"badexample.com", "443", "example.com", false},
      {"example.com", "443", ".example.com", false},
      {"a.example.com", "443", ".example.com", true},
      {"example.com", "443", "*.example.com", false},
      {"a.b.example.com", "443", "*.example.com", true},
      {"example.com", "443", "other.org, ,example.com", true},
      {"example.com", "443", "example.com:443", true},
      {"example.com", "80", "example.com:443", false},
      {"10.1.2.3", "80", "10.1.2.3", true},
      {"10.1.2.4", "80", "10.1.2.3", false},
      {"10.1.2.3", "80", "10.0.0.0/8", true},
      {"11.1.2.3", "80", "10.0.0.0/8", false},
      {"2001:db8::5", "443", "2001:db8::/32", true},
      {"2001:db9::5", "443", "2001:db8::/32", false},
      {"2001:db8::5", "443", "[2001:db8::5]:443", true},
      {"2001:db8::5", "80", "[2001:db8::5]:443", false},
      {"2001:db8::5", "80", "2001:db8:0:0:0:0:0:5", true},
      // Loopback never goes through a proxy.
      {"localhost", "443", "", true},
      {"127.0.0.1", "443", "", true},
      {"127.5.6.7", "443", "", true},
      {"::1", "443", "", true},
      {"example.com.", "443", "example.com", true},
  };
  for (const auto& c : cases) {
    // The inputs are printed on failure because every row shares this one assertion.
    EXPECT_EQ(bypassProxy(c.host, c.port, c.noProxy), c.direct)
        << c.host << ":" << c.port << " NO_PROXY=" << c.noProxy;
  }
}

TEST(Proxy, ParsesIpLiterals) {
  EXPECT_TRUE(parseIp("1.2.3.4"));
  EXPECT_TRUE(parseIp("::"));
  EXPECT_TRUE(parseIp("::ffff:1.2.3.4"));
  // Both spellings must give the same bytes, or an address entry would miss a host written the
  // other way.
  EXPECT_EQ(parseIp("::ffff:1.2.3.4"), parseIp("1.2.3.4"));
  // These cover wrong part counts, a part above 255, a second "::", a group of five digits, and
  // seven or nine groups without "::". Names must fail too, since matching falls back to domain
  // rules only when parsing does.
  for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.5", ":::", "1::2::3", "12345::", "a.b.c.d",
                          "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "example.com", ""}) {
    EXPECT_FALSE(parseIp(bad)) << bad;
  }
}

TEST(Proxy, ChoosesVariableBySchemeAndReadsUpperCaseFirst) {
  // Both spellings of the https variable are set to prove that upper case wins; the other two
  // exist in lower case only and so test the fallback.
  std::map<std::string, std::string> vars = {{"HTTPS_PROXY", "http://secure:1"},
                                             {"https_proxy", "http://lower:1"},
                                             {"http_proxy", "plain:3128"},
                                             {"no_proxy", "skip.me"}};
  // Looking up a missing name in the map yields "", which is what proxyEnvFrom expects for an
  // unset variable.
  ProxyEnv env = proxyEnvFrom([&](const char* name) { return vars[name]; });
  EXPECT_EQ(env.HttpsProxy, "http://secure:1");
  EXPECT_EQ(env.HttpProxy, "plain:3128");
  EXPECT_EQ(env.NoProxy, "skip.me");

  auto secure = proxyFor(*parseUrl("https://x.org/"), env);
  // Two levels are checked: the call succeeded, and it returned a proxy rather than a direct
  // connection.
  ASSERT_TRUE(secure && *secure);
  EXPECT_EQ(formatUrl(**secure), "http://secure:1");
  // A bare host:port is taken as an http proxy.
  auto plain = proxyFor(*parseUrl("http://x.org/"), env);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(formatUrl(**plain), "http://plain:3128");
  auto skipped = proxyFor(*parseUrl("https://skip.me/"), env);
  ASSERT_TRUE(skipped);
  // A proxy is set for https, so the empty result comes from the no_proxy entry; in the next case
  // it comes from the empty settings.
  EXPECT_FALSE(*skipped);
  auto none = proxyFor(*parseUrl("https://x.org/"), ProxyEnv{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(Proxy, RejectsUnusableProxyValues) {
  // The value has "://", so it is not retried as http and its own scheme is reported.
  auto bad = proxyFor(*parseUrl("https://x.org/"), ProxyEnv{"ftp://p:1", "", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unsupported proxy scheme \"ftp\"");
  // Only http proxies, as the Windows transport can use no other kind.
  for (const char* scheme : {"https", "socks5", "socks5h"}) {
    auto other =
        proxyFor(*parseUrl("http://x.org/"), ProxyEnv{"", std::string(scheme) + "://p:1080", ""});
    ASSERT_FALSE(other) << scheme;
    EXPECT_EQ(other.error().text(), "unsupported proxy scheme \"" + std::string(scheme) + "\"");
  }
  // The port "x" makes parsing fail, and the message must show the address with its password
  // masked.
  auto port = proxyFor(*parseUrl("https://x.org/"), ProxyEnv{"http://u:pw@p:x", "", ""});
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().text(),
            "invalid proxy address \"http://u:***@p:x\": invalid port \":x\" after host");
}

}  // namespace
}  // namespace pw
