#include "net/url.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Url, ParsesParts) {
  auto u = parseUrl("HTTPS://user:p%40ss@Example.com:8443/a/b?q=1#frag");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_EQ(u->User, "user");
  EXPECT_EQ(u->Password, "p%40ss");
  EXPECT_EQ(u->Host, "Example.com");
  EXPECT_EQ(u->Port, "8443");
  EXPECT_EQ(u->Path, "/a/b");
  EXPECT_EQ(u->Query, "q=1");
  EXPECT_EQ(u->Fragment, "frag");

  auto v6 = parseUrl("http://[::1]:8080/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Host, "[::1]");
  EXPECT_EQ(v6->hostname(), "::1");
  EXPECT_EQ(v6->Port, "8080");
  EXPECT_EQ(parseUrl("http://h")->portOrDefault(), "80");
  EXPECT_EQ(parseUrl("https://h")->portOrDefault(), "443");
}

TEST(Url, RejectsMalformedAddresses) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"http://host:x/", "invalid port \":x\" after host"},
      {"http://[::1]x/", "invalid port \"x\" after host"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"https://user:p://[::/./2]", "invalid character \":\" in host name"},
      {"://host/", "missing protocol scheme"},
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"http://host/\n", "invalid control character in URL"},
      {"http://[::1/", "missing ']' in host"},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().text(), c.error) << c.text;
  }
}

TEST(Url, ResolvesReferencesAgainstBase) {
  auto base = parseUrl("https://u:pw@host:1/a/b/c?q#f");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"d", "https://u:pw@host:1/a/b/d"},
      {"./d/", "https://u:pw@host:1/a/b/d/"},
      {"../d", "https://u:pw@host:1/a/d"},
      {"../../../../d", "https://u:pw@host:1/d"},
      {"/x/./y/../z", "https://u:pw@host:1/x/z"},
      {"?r", "https://u:pw@host:1/a/b/c?r"},
      {"", "https://u:pw@host:1/a/b/c?q"},
      {"#g", "https://u:pw@host:1/a/b/c?q#g"},
      {"//other/p", "https://other/p"},
      {"http://else.example/p/../q", "http://else.example/q"},
  };
  for (const auto& c : cases) {
    auto r = resolveUrl(*base, c.ref);
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(formatUrl(*r), c.want) << c.ref;
  }
  auto bare = parseUrl("http://host");
  EXPECT_EQ(formatUrl(*resolveUrl(*bare, "x")), "http://host/x");
  EXPECT_FALSE(resolveUrl(*base, "http://h:bad/"));
}

TEST(Url, FormatsWithUserInformationKeptRemovedOrRedacted) {
  auto u = parseUrl("http://user:secret@h/p");
  EXPECT_EQ(formatUrl(*u, UserInfo::Keep), "http://user:secret@h/p");
  EXPECT_EQ(formatUrl(*u, UserInfo::Remove), "http://h/p");
  EXPECT_EQ(formatUrl(*u, UserInfo::Redact), "http://user:***@h/p");
  EXPECT_EQ(formatUrl(*parseUrl("http://user@h/p"), UserInfo::Redact), "http://user@h/p");
  EXPECT_EQ(formatUrl(*parseUrl("http://user:@h/p"), UserInfo::Redact), "http://user:***@h/p");
  // Unparseable text still loses its password.
  EXPECT_EQ(redactUrl("http://user:secret@h:bad/p"), "http://user:***@h:bad/p");
  EXPECT_EQ(redactUrl("not a url"), "not a url");
  // Removing it takes the user name too, whether the text parses or not.
  EXPECT_EQ(removeUserInfo("https://token@h/p?a@b"), "https://h/p?a@b");
  EXPECT_EQ(removeUserInfo("http://user:secret@h:bad/p"), "http://h:bad/p");
  EXPECT_EQ(removeUserInfo("https://h/p"), "https://h/p");
  EXPECT_EQ(removeUserInfo("not a url"), "not a url");
}

TEST(Url, WireFormEscapesWhatCannotGoOnTheRequestLine) {
  auto u = parseUrl("http://user:pw@h:81/a b/\xc5\x82?x=\"1\" 2#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(wireUrl(*u), "http://h:81/a%20b/%C5%82?x=%221%22%202");
  EXPECT_EQ(wireTarget(*parseUrl("http://h")), "/");
  EXPECT_EQ(wireTarget(*parseUrl("http://h/%41?a=%20")), "/%41?a=%20");
}

TEST(Url, PercentDecode) { EXPECT_EQ(percentDecode("a%40b%zz%4"), "a@b%zz%4"); }

}  // namespace
}  // namespace pw
