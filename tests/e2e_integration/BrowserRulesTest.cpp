// What browsers may ask of the JSON interface of the real display: the
// weight is for any page, the log for the pages listed, commands for
// programs only, and nothing for a name rebound to this computer.
#include <gtest/gtest.h>

#include <csignal>

#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// Listed is named in Http_Origins below, while AnyPage is covered only by the "*" there. The
// differences between their answers are what the test is about.
constexpr const char* Listed = "https://till.example";
constexpr const char* AnyPage = "https://any.example";

TEST(BrowserRulesTest, WeightForAnyPageLogForListedPagesCommandsForProgramsOnly) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  // The star and a named origin stand together on purpose: the star must open the weight to every
  // page without opening the log to them as well.
  station.Set("Http_Origins", std::string("*, ") + Listed);
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  const int port = station.Port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The headers of a request from a page on another site. Cases that leave out Origin write
  // Sec-Fetch-Site themselves, to show that it is enough for a refusal.
  const auto from = [](const char* origin) {
    return "Origin: " + std::string(origin) + "\r\nSec-Fetch-Site: cross-site\r\n";
  };
  // The length of 2 is that of the "{}" appended after the request head; change both together.
  const std::string json = "Content-Type: application/json\r\nContent-Length: 2\r\n";
  // A preflight that asks to reach this computer from a public site too.
  const auto preflight = [port](const char* origin, const char* path) {
    return Request("OPTIONS", path, port,
                   "Origin: " + std::string(origin) +
                       "\r\nAccess-Control-Request-Method: GET\r\n"
                       "Access-Control-Request-Private-Network: true\r\n");
  };

  // One request and the answer it must get. For a preflight, allowOrigin also decides whether the
  // private network header is expected.
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* allowOrigin;  // Access-Control-Allow-Origin, "" for none
  };
  // Neighbouring cases differ in little, so that a failure points at one rule: /weighings gives
  // 200 to a program, 403 to AnyPage and 200 to Listed. Some refusals still carry an allowed
  // origin, since without it a browser would hide the error from the page's script. The three POST
  // cases are all refused, which the check for tares after the loop relies on.
  const Case cases[] = {
      {"a name rebound to this computer",
       "GET /weight HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) +
           "\r\nConnection: close\r\n\r\n",
       421, ""},
      {"localhost", "GET /weight HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 200, ""},
      {"a program reads the log", Request("GET", "/weighings", port), 200, ""},
      {"any page reads the weight", Request("GET", "/weight", port, from(AnyPage)), 200, AnyPage},
      {"any page is refused the log, readably",
       Request("GET", "/weighings", port, from(AnyPage)), 403, AnyPage},
      {"a listed page reads the log", Request("GET", "/weighings", port, from(Listed)), 200, Listed},
      {"a cross-site request without Origin",
       Request("GET", "/weighings", port, "Sec-Fetch-Site: cross-site\r\n"), 403, ""},
      {"a same-site request without Origin",
       Request("GET", "/weighings", port, "Sec-Fetch-Site: same-site\r\n"), 403, ""},
      {"a cross-site command without Origin",
       Request("POST", "/tare", port, "Sec-Fetch-Site: cross-site\r\n" + json) + "{}", 403, ""},
      {"a listed page's command, refused readably",
       Request("POST", "/tare", port, from(Listed) + json) + "{}", 403, Listed},
      {"a command in a form's content type",
       Request("POST", "/tare", port,
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"),
       415, ""},
      {"any page's preflight", preflight(AnyPage, "/weight"), 204, AnyPage},
      {"a listed page's preflight", preflight(Listed, "/weighings"), 204, Listed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = RawHttp(port, c.request);
    EXPECT_EQ(answer.status, c.status) << answer.head << "\n" << answer.body;
    // A missing header counts as "", the value the table uses for none.
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin").value_or(""), c.allowOrigin);
    if (answer.status >= 400) {
      EXPECT_NE(answer.body.find("\"error\""), std::string::npos) << answer.body;
    }
    // The method is the text before the first space, so "GET /weight HTTP/1.1" gives "GET".
    const std::string method = c.request.substr(0, c.request.find(' '));
    if (method == "OPTIONS") {
      // Both preflights get 204, but only the listed page's may carry the permission to reach this
      // computer from a public site.
      EXPECT_EQ(answer.Header("Access-Control-Allow-Private-Network").has_value(),
                std::string(c.allowOrigin) == Listed);
    }
  }
  EXPECT_TRUE(station.TraceLinesWith("COM > 0D").empty()) << "no tare went out";

  // The event stream: any page sees the weight; only a listed page sees
  // the records, with their prices and operators.
  EventStream anyPage(port, from(AnyPage));
  EventStream listed(port, from(Listed));
  // Both streams must be running before the weighing is made, or a missing record could merely
  // mean that a stream opened too late.
  ASSERT_TRUE(anyPage.WaitFor("event: weight", 3s));
  ASSERT_TRUE(listed.WaitFor("event: weight", 3s));
  ASSERT_TRUE(station.Put("1.2", "1,200 kg"));
  EXPECT_TRUE(listed.WaitFor("event: weighing", 5s)) << listed.Text();
  // The result is ignored because this wait should run out: it gives a wrongly sent record a
  // second to arrive before the text is searched. The listed stream already has the record by
  // then.
  anyPage.WaitFor("event: weighing", 1s);
  // Shows that the stream was still delivering the new weight, so the absence of a record below is
  // not just a dead connection.
  EXPECT_NE(anyPage.Text().find("1,200 kg"), std::string::npos) << "the weight itself";
  EXPECT_EQ(anyPage.Text().find("event: weighing"), std::string::npos) << anyPage.Text();
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
