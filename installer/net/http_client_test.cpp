// The client's rules over a fake transport that answers from a table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <thread>

#include "net/http_client.h"
#include "testing/test_body.h"

namespace pw {
namespace {

using testing::StringBody;

struct Answer {
  int status = 200;
  std::optional<std::string> location;
  std::string body;
  std::string encoding;
  std::optional<std::uint64_t> length;
  std::string error;  // non-empty: the request fails with this cause
};

class FakeTransport final : public HttpTransport {
 public:
  std::map<std::string, Answer> answers;  // by wireUrl()
  std::vector<HopRequest> seen;

  Result<HopResponse> roundTrip(const HopRequest& request) override {
    seen.push_back(request);
    auto it = answers.find(wireUrl(request.URL));
    if (it == answers.end()) return HopResponse{404, {}, "", {}, std::make_unique<StringBody>("")};
    const Answer& a = it->second;
    if (!a.error.empty()) return fail(a.error);
    return HopResponse{a.status, a.location, a.encoding, a.length,
                       std::make_unique<StringBody>(a.body)};
  }
};

Result<std::string> readAll(HttpBody& body) {
  std::string out;
  char buffer[7];
  for (;;) {
    auto n = body.read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

Answer redirect(int status, std::optional<std::string> location) {
  Answer a;
  a.status = status;
  a.location = std::move(location);
  return a;
}
Answer ok(std::string body = "", std::string encoding = "",
          std::optional<std::uint64_t> length = std::nullopt) {
  Answer a;
  a.body = std::move(body);
  a.encoding = std::move(encoding);
  a.length = length;
  return a;
}
Answer failure(std::string cause) {
  Answer a;
  a.error = std::move(cause);
  return a;
}

auto later() { return Clock::now() + std::chrono::seconds(30); }

GetOptions allowingHttp() {
  GetOptions options;
  options.ToHttp = RedirectToHttp::Allow;
  return options;
}

TEST(HttpClient, FollowsEveryRedirectKindWithRelativeLocations) {
  FakeTransport t;
  t.answers["https://a.test/1"] = redirect(301, "/2");
  t.answers["https://a.test/2"] = redirect(302, "3?x=1");
  t.answers["https://a.test/3?x=1"] = redirect(303, "//b.test/4");
  t.answers["https://b.test/4"] = redirect(307, "http://c.test/5#frag");
  t.answers["http://c.test/5"] = redirect(308, "../6");
  t.answers["http://c.test/6"] = ok("done");
  auto r = getWith(t, {}, "https://a.test/1", later(), allowingHttp());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(readAll(*r->Body).value_or("fail"), "done");
  ASSERT_EQ(t.seen.size(), 6u);
  EXPECT_EQ(t.seen[0].Referer, "");
  EXPECT_EQ(t.seen[1].Referer, "https://a.test/1");
  EXPECT_EQ(t.seen[3].Referer, "https://a.test/3?x=1");
  EXPECT_EQ(t.seen[4].Referer, "");                 // https to http: none
  EXPECT_EQ(t.seen[5].Referer, "http://c.test/5");  // no fragment
}

TEST(HttpClient, TenRequestsAtMost) {
  FakeTransport t;
  for (int i = 0; i < 20; ++i) {
    t.answers["http://h.test/" + std::to_string(i)] = redirect(302, std::to_string(i + 1));
  }
  t.answers["http://h.test/9"] = ok("ninth redirect's target");
  auto ok = getWith(t, {}, "http://h.test/0", later());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(t.seen.size(), 10u);

  t.answers.erase("http://h.test/9");
  t.answers["http://h.test/9"] = redirect(302, "10");
  t.seen.clear();
  auto loop = getWith(t, {}, "http://h.test/0", later());
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text(), "Get \"http://h.test/10\": stopped after 10 redirects");
  ASSERT_NE(loop.error().cause(), nullptr);
  EXPECT_EQ(loop.error().cause()->text(), "stopped after 10 redirects");
  EXPECT_EQ(t.seen.size(), 10u);
}

TEST(HttpClient, RedirectWithoutLocationOrNotFollowedIsTheAnswer) {
  FakeTransport t;
  t.answers["http://h.test/a"] = redirect(302, std::nullopt);
  t.answers["http://h.test/b"] = redirect(304, "/elsewhere");
  t.answers["http://h.test/c"] = redirect(301, "");
  for (auto [path, status] : {std::pair{"a", 302}, {"b", 304}, {"c", 301}}) {
    auto r = getWith(t, {}, std::string("http://h.test/") + path, later());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, status);
  }
  EXPECT_EQ(t.seen.size(), 3u);
}

TEST(HttpClient, RequestFailuresNameTheAddressWithoutItsPassword) {
  FakeTransport t;
  t.answers["http://h.test/down"] = failure("connect h.test:80: connection refused");
  t.answers["http://h.test/bad"] = redirect(302, "http://x:y:z/");
  t.answers["http://h.test/hop"] = redirect(302, "http://h.test/down");
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://me:secret@h.test/down",
       "Get \"http://me:***@h.test/down\": connect h.test:80: connection refused"},
      {"http://h.test/hop", "Get \"http://h.test/down\": connect h.test:80: connection refused"},
      {"http://h.test/bad",
       "Get \"http://h.test/bad\": failed to parse Location header \"http://x:y:z/\": invalid port "
       "\":z\" after host"},
      {"", "Get \"\": unsupported protocol scheme \"\""},
      {"/relative", "Get \"/relative\": unsupported protocol scheme \"\""},
      {"ftp://h.test/x", "Get \"ftp://h.test/x\": unsupported protocol scheme \"ftp\""},
      {"http:///x", "Get \"http:///x\": no Host in request URL"},
      {"http://u:pw@h.test:bad/",
       "Get \"http://u:***@h.test:bad/\": invalid port \":bad\" after host"},
  };
  for (const auto& c : cases) {
    auto r = getWith(t, {}, c.url, later());
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(HttpClient, CredentialsProxyAndTheDeadlineGoToEachHop) {
  FakeTransport t;
  t.answers["https://h.test/a"] = redirect(302, "http://other.test/b");
  t.answers["http://other.test/b"] = ok();
  auto deadline = later();
  ProxyEnv env{"http://proxy.test:3128", "", ""};
  GetOptions options = allowingHttp();
  options.StallLimit = std::chrono::seconds(30);
  options.Range = "bytes=10-";
  options.IfRange = "\"v1\"";
  ASSERT_TRUE(getWith(t, env, "https://Aladdin:open%20sesame@h.test/a", deadline, options));
  ASSERT_EQ(t.seen.size(), 2u);
  EXPECT_EQ(t.seen[0].Authorization, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  ASSERT_TRUE(t.seen[0].Proxy);
  EXPECT_EQ(formatUrl(*t.seen[0].Proxy), "http://proxy.test:3128");
  EXPECT_EQ(t.seen[0].Deadline, deadline);
  EXPECT_EQ(t.seen[1].Authorization, "");
  EXPECT_FALSE(t.seen[1].Proxy);  // no HTTP_PROXY for the http hop
  EXPECT_EQ(t.seen[1].Referer, "");
  for (const HopRequest& hop : t.seen) {
    EXPECT_EQ(hop.StallLimit, std::chrono::seconds(30));
    EXPECT_EQ(hop.Range, "bytes=10-");
    EXPECT_EQ(hop.IfRange, "\"v1\"");
  }
}

TEST(HttpClient, RedirectFromHttpsToHttpOnlyWhenAllowed) {
  FakeTransport t;
  t.answers["https://h.test/a"] = redirect(302, "http://u:pw@other.test/b");
  t.answers["http://h.test/c"] = redirect(302, "https://h.test/a");
  t.answers["http://other.test/b"] = ok("plain");
  for (const char* start : {"https://h.test/a", "http://h.test/c"}) {
    t.seen.clear();
    auto refused = getWith(t, {}, start, later());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Get \"https://h.test/a\": odrzucono przekierowanie z https na http: "
              "http://u:***@other.test/b");
    EXPECT_EQ(t.seen.back().URL.Host, "h.test");  // nothing went over plain http
  }
  EXPECT_TRUE(getWith(t, {}, "https://h.test/a", later(), allowingHttp()));
}

TEST(HttpClient, DeadlineCoversTheHeadersAndTheBody) {
  FakeTransport t;
  t.answers["http://h.test/a"] = ok("body");
  auto gone = getWith(t, {}, "http://h.test/a", Clock::now() - std::chrono::milliseconds(1));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(),
            "Get \"http://h.test/a\": time limit exceeded while awaiting headers");
  EXPECT_TRUE(t.seen.empty());

  auto r = getWith(t, {}, "http://h.test/a", Clock::now() + std::chrono::milliseconds(30));
  ASSERT_TRUE(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  char c;
  auto n = r->Body->read(&c, 1);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "time limit exceeded while reading body");
}

TEST(HttpClient, BodyShorterThanAnnouncedIsUnexpectedEof) {
  FakeTransport t;
  t.answers["http://h.test/short"] = ok("12345", "", 10);
  t.answers["http://h.test/long"] = ok("1234567890extra", "", 10);
  auto shortBody = getWith(t, {}, "http://h.test/short", later());
  ASSERT_TRUE(shortBody);
  auto s = readAll(*shortBody->Body);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unexpected EOF");
  auto longBody = getWith(t, {}, "http://h.test/long", later());
  EXPECT_EQ(readAll(*longBody->Body).value_or("fail"), "1234567890");
}

TEST(HttpClient, GzipContentEncodingIsDecoded) {
  std::string packed(64, '\0');
  uLongf size = packed.size();
  // zlib's one-shot compress2 writes zlib framing; build a gzip stream instead.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string plain = "hello, gzip";
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(size);
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);

  FakeTransport t;
  t.answers["http://h.test/z"] = ok(packed, "GZIP", packed.size());
  t.answers["http://h.test/identity"] = ok(packed, "br");
  auto r = getWith(t, {}, "http://h.test/z", later());
  ASSERT_TRUE(r);
  EXPECT_EQ(readAll(*r->Body).value_or("fail"), plain);
  auto other = getWith(t, {}, "http://h.test/identity", later());
  EXPECT_EQ(readAll(*other->Body).value_or("fail"), packed);
}

}  // namespace
}  // namespace pw
