// Retries of the catalogue request over a fake transport that answers each
// request with the next entry of a script.
#include "net/retry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "net/http_transport.h"
#include "net/proxy.h"
#include "testing/test_body.h"

namespace pw {
namespace {

using std::chrono::milliseconds;

using testing::StringBody;

// One answer: a failure of the request (cause non-empty), or a status with
// a body, whose announced length may be more than it holds (a cut body).
struct Step {
  // Used only when the cause is empty; the failing steps below put 0 here.
  int Status = 200;
  std::string Body;
  // The length the response announces, passed on as it stands. With 400 here and a body of a few
  // bytes, the client sees the body end too early.
  std::optional<std::uint64_t> Length;
  std::string Cause;
  // Read only together with a cause. It decides whether the failure is tried again.
  ErrorKind Kind = ErrorKind::Other;
  std::string RetryAfter = "";
};

// Takes one step off the script for a request, so the order of the steps is the order of the
// tries, and steps left over show that no further try was made.
class ScriptedTransport final : public HttpTransport {
 public:
  std::deque<Step> script;
  int requests = 0;

  Result<HopResponse> roundTrip(const HopRequest&) override {
    // Counted before the script is looked at, so a request too many is counted as well as refused.
    ++requests;
    if (script.empty()) return fail("script ran out");
    // Copied before the pop, which destroys the entry in the queue.
    Step step = script.front();
    script.pop_front();
    if (!step.Cause.empty()) return fail(Error(step.Cause, step.Kind));
    HopResponse response{step.Status, std::nullopt, "", step.Length,
                         std::make_unique<StringBody>(step.Body)};
    response.RetryAfter = step.RetryAfter;
    return response;
  }
};

// The request never leaves the process, but the address shows up in the expected messages of
// failed requests.
constexpr const char* kUrl = "https://mods.test/api/mods";
// The helper that runs the script checks for this one entry by name; change both together.
constexpr const char* kCatalogue = R"({"mods":[{"fullName":"A-B","version":"1.0.0"}]})";

Step answer(int status, std::string body = "") { return {status, std::move(body), {}, "", {}}; }
// The wait is given as raw header text, so a case can also pass something that is not a number.
Step busy(int status, std::string retryAfter) {
  return {status, "", {}, "", {}, std::move(retryAfter)};
}
Step connectRefused() {
  return {0, "", {}, "connect mods.test:443: connection refused", ErrorKind::Transient};
}

struct Outcome {
  std::string Error;  // empty: the catalogue arrived
  int Requests = 0;
  std::vector<milliseconds> Waits;
};

// Runs one whole fetch, retries included, against the script. The wait only notes the delay and
// returns at once, so the tests take no real time, while the deadline is still compared with the
// real clock.
Outcome fetch(std::vector<Step> steps, Clock::time_point deadline, bool waitsSucceed = true) {
  ScriptedTransport transport;
  transport.script.assign(steps.begin(), steps.end());
  Outcome out;
  auto wait = [&](milliseconds delay) {
    out.Waits.push_back(delay);
    // False plays the part of a wait that was interrupted, after which no further try may follow.
    return waitsSucceed;
  };
  auto list = fetchModListWith(transport, ProxyEnv{}, kUrl, deadline, wait);
  out.Requests = transport.requests;
  if (!list) {
    out.Error = list.error().text();
  } else if (list->Mods.size() != 1 || list->Mods[0].FullName != "A-B") {
    out.Error = "wrong catalogue";
  }
  return out;
}

// Leaves ample room for the two planned waits, 1 s and 3 s together.
auto later() { return Clock::now() + std::chrono::seconds(30); }

// The steps after a final failure or after the third try hold a good catalogue: one try too many
// would succeed and change the outcome.
TEST(Retry, TransientFailuresAreTriedTwiceMoreAndTheRestAreFinal) {
  // Failures of the request itself carry this prefix; refusals by status and JSON errors do not.
  const std::string get = std::string("Get \"") + kUrl + "\": ";
  const std::vector<milliseconds> none, first{milliseconds(1000)},
      both{milliseconds(1000), milliseconds(3000)};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Outcome want;
  } cases[] = {
      {"connect failure, then the answer",
       {connectRefused(), answer(200, kCatalogue)},
       {"", 2, first}},
      {"503, then the answer", {answer(503), answer(200, kCatalogue)}, {"", 2, first}},
      {"body cut off twice, then whole",
       {{200, "{\"mods\":[", 400, "", {}}, {200, "{", 400, "", {}}, answer(200, kCatalogue)},
       {"", 3, both}},
      {"three 5xx: the last one's error",
       {answer(502), answer(500), answer(503), answer(200, kCatalogue)},
       {"serwer zwrocil kod 503", 3, both}},
      {"three connect failures",
       {connectRefused(), connectRefused(), connectRefused()},
       {get + "connect mods.test:443: connection refused", 3, both}},
      {"404 is final", {answer(404), answer(200, kCatalogue)}, {"serwer zwrocil kod 404", 1, none}},
      {"certificate failure is final",
       {{0, "", {}, "tls: certificate verification failed: unknown issuer", ErrorKind::Certificate},
        answer(200, kCatalogue)},
       {get + "tls: certificate verification failed: unknown issuer", 1, none}},
      {"other request failure is final",
       {{0, "", {}, "malformed HTTP response", ErrorKind::Other}, answer(200, kCatalogue)},
       {get + "malformed HTTP response", 1, none}},
      {"a JSON error is final",
       {answer(200, "42"), answer(200, kCatalogue)},
       {"json: cannot decode number into value of type ModList", 1, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = fetch(c.steps, later());
    EXPECT_EQ(got.Error, c.want.Error);
    EXPECT_EQ(got.Requests, c.want.Requests);
    EXPECT_EQ(got.Waits, c.want.Waits);
  }
}

TEST(Retry, NoTryAfterAnInterruptedWaitOrPastTheDeadline) {
  Outcome interrupted = fetch({answer(503), answer(200, kCatalogue)}, later(), false);
  // When the retries are given up, the error of the last try made is what comes back.
  EXPECT_EQ(interrupted.Error, "serwer zwrocil kod 503");
  EXPECT_EQ(interrupted.Requests, 1);

  // A second try would start after the call's time limit: none is made.
  Outcome late = fetch({answer(503), answer(200, kCatalogue)}, Clock::now() + milliseconds(900));
  EXPECT_EQ(late.Error, "serwer zwrocil kod 503");
  EXPECT_EQ(late.Requests, 1);
  EXPECT_TRUE(late.Waits.empty());

  // Room for the first wait but not for the second.
  Outcome one =
      fetch({answer(503), answer(503), answer(200, kCatalogue)}, Clock::now() + milliseconds(2500));
  EXPECT_EQ(one.Error, "serwer zwrocil kod 503");
  // The 1000 ms wait fits into 2500 ms and the 3000 ms one does not, so the third step, which
  // would succeed, is never asked for.
  EXPECT_EQ(one.Requests, 2);
}

// The wait asked for holds for one try only: after the 429 asking for 5 s, the 503 that names none
// gets the planned second wait of 3 s. A request for 3600 s is cut to 60 s, which fits the 90 s
// limit, whereas 20 s does not fit into 10 s and ends the tries.
TEST(Retry, ABusyServersRetryAfterSetsTheWaitWithinTheTimeLimit) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Clock::duration limit;
    Outcome want;
  } cases[] = {
      {"503 asking for 2 s",
       {busy(503, "2"), answer(200, kCatalogue)},
       std::chrono::seconds(30),
       {"", 2, {milliseconds(2000)}}},
      {"429 asking for 5 s, then a 503 without",
       {busy(429, "5"), answer(503), answer(200, kCatalogue)},
       std::chrono::seconds(30),
       {"", 3, {milliseconds(5000), milliseconds(3000)}}},
      {"an unreadable value: the planned wait",
       {busy(503, "soon"), answer(200, kCatalogue)},
       std::chrono::seconds(30),
       {"", 2, {milliseconds(1000)}}},
      {"a wait past the time limit is not made",
       {busy(503, "20"), answer(200, kCatalogue)},
       std::chrono::seconds(10),
       {"serwer zwrocil kod 503", 1, {}}},
      {"a wait over the cap is cut to it",
       {busy(503, "3600"), answer(200, kCatalogue)},
       std::chrono::seconds(90),
       {"", 2, {milliseconds(60'000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deadline is taken afresh for each case, so earlier cases use up none of its time.
    Outcome got = fetch(c.steps, Clock::now() + c.limit);
    EXPECT_EQ(got.Error, c.want.Error);
    EXPECT_EQ(got.Requests, c.want.Requests);
    EXPECT_EQ(got.Waits, c.want.Waits);
  }
}

// The values sit at the edges of the ranges: 599 is still a server failure and 600 is not, and 408
// stays apart from the other 4xx codes.
TEST(Retry, OnlyServerFailuresAndBusyAnswersAmongStatusesAreTransient) {
  for (int status : {500, 502, 504, 599}) {
    EXPECT_EQ(statusErrorKind(status), ErrorKind::Transient) << status;
  }
  // These two have a kind of their own but are tried again too, as the cases with a requested wait
  // show.
  for (int status : {429, 503}) EXPECT_EQ(statusErrorKind(status), ErrorKind::Busy) << status;
  EXPECT_EQ(statusErrorKind(407), ErrorKind::ProxyAuth);
  for (int status : {200, 204, 301, 408, 600}) {
    EXPECT_EQ(statusErrorKind(status), ErrorKind::Other) << status;
  }
  // The address is wrong: the server's admin is the one to tell.
  for (int status : {400, 403, 404, 410, 499}) {
    EXPECT_EQ(statusErrorKind(status), ErrorKind::BadPackage) << status;
  }
}

}  // namespace
}  // namespace pw
