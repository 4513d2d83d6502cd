/*
 * Runs the HTTP interface on a real loopback socket and checks the raw answers, down to status,
 * headers and body text. The fixture owns a hub that a test fills with readings and records, and
 * Serve starts the interface over it with actions that count commands and note what a page query
 * asked for. Serve has to come before a request, because it sets the port that Get and RawHttp
 * connect to. The actions read refusal and pending at the time of the call, so a test can change
 * them between requests without starting the server again.
 */
#include "output/integration/HttpInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/Format.h"
#include "support/RawHttp.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using testing::HttpAnswer;
using testing::RawHttp;
using testing::Request;

// The interface on a free loopback port over a hub the test feeds, with
// actions that note what they were asked.
class HttpInterfaceTest : public ::testing::Test {
 protected:
  void Serve(HttpOptions options = {}) {
    // With port 0 the system picks a free one, so a port already in use cannot fail the test. The
    // real number is known only after Start.
    options.port = 0;
    if (options.origins.empty()) options.origins = {"https://till.example"};
    HttpActions actions{[this] {
                          ++zeros;
                          // An empty refusal means the command was taken; a text becomes a 409
                          // that carries it. The second value names the command found still
                          // waiting, or is empty.
                          return CommandOutcome{refusal, pending};
                        },
                        [this] {
                          ++tares;
                          return CommandOutcome{refusal, pending};
                        },
                        [this](const std::string& section, int32_t after, size_t limit) {
                          // The arguments are kept as one text, so that a single comparison shows
                          // how the query was decoded, defaulted and limited.
                          asked = section + " after " + std::to_string(after) + " limit " +
                                  std::to_string(limit);
                          WeighingsPage page;
                          // Stands for a log of 2,500 records. After 4 with limit 2 gives 5 and 6;
                          // after 2000 with limit 1000 stops at 2500, half a page.
                          for (int32_t number = after + 1; number <= std::min<int32_t>(after + int32_t(limit), 2500); ++number)
                            page.weighings.push_back({section, number, ">  line", 1.25, "kg",
                                                      "2026-12-15T14:03:05+00:00", "log-1"});
                          // Decides whether the answer links to a next page: 0 + 1000 is below
                          // 2500, so there is more; 2000 + 1000 is not.
                          page.more = after + int32_t(limit) < 2500;
                          return page;
                        }};
    http = std::make_unique<HttpInterface>(hub, actions, options);
    std::string whyNot;
    ASSERT_TRUE(http->Start(whyNot)) << whyNot;
    port = http->Port();
  }
  // Extra headers are passed as whole lines, each with its own CRLF.
  HttpAnswer Get(const std::string& target, const std::string& headers = "") {
    return RawHttp(port, Request("GET", target, port, headers));
  }
  // The Russian locale writes a decimal comma in the displayed text, while JSON numbers must keep
  // the point: "1,234 kg" beside 1.234.
  void SetUp() override { UseDisplayLocale("ru_RU.UTF-8"); }
  void TearDown() override {
    // Members are destroyed in reverse order, so the strings the actions use would go before http.
    // Stopping here ends the server while they still exist.
    if (http) http->Stop();
    UseDisplayLocale();
  }

  // The clock stands still, so a reading's age_ms is 0 however long the request takes.
  IntegrationHub hub{[] { return int64_t{1000}; }};
  std::unique_ptr<HttpInterface> http;
  int port = 0;
  std::string refusal;
  std::string pending;  // the command the actions find still pending
  int zeros = 0, tares = 0;
  std::string asked;
};

TEST_F(HttpInterfaceTest, WeightIsTheCurrentReadingAsJson) {
  hub.ShowConnection(true);
  // The caption is what the answer gives as the reading's source.
  hub.SetCaption(Control::SpeedButton_PRT, "Весовая платформа P7");
  hub.ShowReading(WeightReading(ThousandthsOfKilogram, 1.234));
  hub.ShowStatus(StatusStable);
  Serve();
  const HttpAnswer answer = Get("/weight");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer.body,
            "{\"text\": \"1,234 kg\", \"value\": 1.234, \"unit\": \"kg\", \"stable\": true, "
            "\"zero\": false, \"net\": false, \"tare_text\": \"\", \"source\": \"Весовая "
            "платформа P7\", \"connected\": true, \"age_ms\": 0}");
}

TEST_F(HttpInterfaceTest, WeighingsComeInPagesAndCommandsGoThroughTheActions) {
  Serve();
  // The section arrives percent-encoded: the action must see "S 1", and the Link header must
  // encode it again.
  HttpAnswer answer = Get("/weighings?section=S%201&after=4&limit=2");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(asked, "S 1 after 4 limit 2");
  EXPECT_EQ(answer.body,
            "[{\"section\": \"S 1\", \"number\": 5, \"line\": \">  line\", \"value\": 1.25, "
            "\"unit\": \"kg\", \"time\": \"2026-12-15T14:03:05+00:00\", \"source\": \"S 1\", "
            "\"log\": \"log-1\", \"revision\": 0}, {\"section\": \"S 1\", \"number\": 6, "
            "\"line\": \">  line\", "
            "\"value\": 1.25, \"unit\": \"kg\", \"time\": \"2026-12-15T14:03:05+00:00\", "
            "\"source\": \"S 1\", \"log\": \"log-1\", \"revision\": 0}]");
  // The next page starts after the last number sent: 4 + 2 = 6. The limit stays as it was.
  EXPECT_EQ(answer.Header("Link"), "</weighings?section=S%201&after=6&limit=2>; rel=\"next\"");
  answer = Get("/weighings?section=S&after=0&limit=5000");
  EXPECT_EQ(asked, "S after 0 limit 1000") << "a page holds 1,000 records at most";
  EXPECT_EQ(answer.Header("Link"), "</weighings?section=S&after=1000&limit=1000>; rel=\"next\"");
  // Without a limit the action is asked for 1,000, the same as the most a page may hold.
  answer = Get("/weighings?section=S&after=2000");
  EXPECT_EQ(asked, "S after 2000 limit 1000");
  EXPECT_FALSE(answer.Header("Link")) << "the last page";
  EXPECT_NE(answer.body.find("\"number\": 2500,"), std::string::npos);
  // A value that is no number, or a limit of zero, is refused rather than replaced by the default.
  EXPECT_EQ(Get("/weighings?after=four").status, 400);
  EXPECT_EQ(Get("/weighings?limit=0").status, 400);

  // The answer says whether the command met one still pending.
  const std::tuple<const char*, const char*, const char*> commands[] = {
      {"/zero", "", "{\"sent\": \"zero\"}"},
      {"/zero", "zero", "{\"merged\": \"zero\"}"},
      {"/tare", "zero", "{\"sent\": \"tare\", \"replaced\": \"zero\"}"},
  };
  // The three outcomes: nothing pending gives "sent" alone, the same command pending gives
  // "merged", and another one gives "sent" with what it replaced.
  for (const auto& [path, stillPending, said] : commands) {
    pending = stillPending;
    answer = RawHttp(port, Request("POST", path, port));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, said);
  }
  // The merged zero counts too, because the action itself reports what was pending.
  EXPECT_EQ(zeros, 2);
  EXPECT_EQ(tares, 1);
  pending.clear();
  refusal = "network scales take no zero or tare command";
  answer = RawHttp(port, Request("POST", "/tare", port,
                                 "Content-Type: application/json\r\nContent-Length: 2\r\n") + "{}");
  EXPECT_EQ(answer.status, 409);
  EXPECT_NE(answer.body.find(refusal), std::string::npos);
  // The refused tare also reached the action; the refusal is the action's answer, not a check made
  // before it.
  EXPECT_EQ(tares, 2);
}

// A till's shapes alone: they answer, with the request's id read from its
// body; our own resources do not.
TEST_F(HttpInterfaceTest, TillShapesAloneAnswerWithTheBodysIdAndNothingElse) {
  hub.ShowConnection(true);
  hub.ShowReading(WeightReading(ThousandthsOfKilogram, 2.500));
  hub.ShowStatus(StatusStable);
  HttpOptions options;
  // With its own routes off, the interface answers /weight and /zero with 404, while the till
  // paths still work.
  options.ownRoutes = false;
  options.tills = {true, true};
  Serve(options);
  const std::string call = R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": 31})";
  HttpAnswer answer = RawHttp(
      port, Request("POST", "/hw_proxy/scale_read?session_id=", port,
                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(call.size()) + "\r\n") +
                call);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            R"({"jsonrpc": "2.0", "id": 31, "result": {"weight": 2.5, "unit": "kg", "info": "ok"}})");
  answer = RawHttp(port, Request("POST", "/scale/index.php", port,
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 17\r\n") +
                             "token=notrequired");
  EXPECT_EQ(answer.status, 200);
  // Bare digits with a point, in spite of the display's decimal comma.
  EXPECT_EQ(answer.body, "2.5");
  EXPECT_EQ(Get("/hw_proxy/hello").body, "ping");
  EXPECT_EQ(Get("/weight").status, 404);
  EXPECT_EQ(RawHttp(port, Request("OPTIONS", "/weight", port, "Origin: https://till.example\r\n")).status, 404)
      << "nor asked about";
  EXPECT_EQ(RawHttp(port, Request("POST", "/zero", port)).status, 404);
  // A POST without a body is a valid call, answered with a null id. Of the two zero requests only
  // this one reaches the action, hence the count of 1 below.
  EXPECT_EQ(RawHttp(port, Request("POST", "/hw_proxy/scale_zero", port)).body,
            R"({"jsonrpc": "2.0", "id": null, "result": true})");
  EXPECT_EQ(zeros, 1);
}

TEST_F(HttpInterfaceTest, EventStreamCarriesEachChangeAndEachRecord) {
  hub.ShowConnection(true);
  Serve();
  EventStream events(port);
  // The first event comes without any change in the hub. Its text is empty because no reading has
  // been shown yet.
  ASSERT_TRUE(events.WaitFor("event: weight\ndata: {\"text\": \"\"", 3s)) << "the reading at once";
  hub.ShowReading(WeightReading(ThousandthsOfKilogram, 2.000));
  // Recorded after the reading is shown, so once number 9 has arrived the weight must already be
  // in the stream's text.
  hub.Recorded({"S", 9, ">  line", 2.0, "kg", "", "log-1"});
  EXPECT_TRUE(events.WaitFor("\"number\": 9", 3s)) << events.Text();
  EXPECT_NE(events.Text().find("\"text\": \"2,000 kg\""), std::string::npos) << events.Text();
  EXPECT_EQ(events.Status(), 200);
}

TEST_F(HttpInterfaceTest, TokenIsRequiredWhenSetAndElsewhereThanOnLoopback) {
  HttpOptions options;
  options.token = "s3cret-token";
  Serve(options);
  // HTTP's authentication schemes are named in any case.
  const std::pair<const char*, int> cases[] = {
      {"", 401},
      {"Authorization: Bearer wrong-token!\r\n", 401},
      {"Authorization: Bearer s3cret-token\r\n", 200},
      {"Authorization: bearer s3cret-token\r\n", 200},
      {"Authorization: BEARER  s3cret-token\r\n", 200},
      {"Authorization: Basic s3cret-token\r\n", 401},
      {"Authorization: Bearers3cret-token\r\n", 401},
      {"Authorization: s3cret-token\r\n", 401},
  };
  // The first wrong token is as long as the right one, so a match of lengths is not enough. Extra
  // spaces after the scheme are accepted, but a missing space, another scheme or no scheme is not.
  for (const auto& [header, status] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(Get("/weight", header).status, status);
  }

  // An address off the loopback without a token makes Start fail, with a reason that names the
  // setting to fill in. The actions can stay empty, since nothing is served.
  HttpOptions open;
  open.address = "10.1.2.3";
  HttpInterface elsewhere(hub, {}, open);
  std::string whyNot;
  EXPECT_FALSE(elsewhere.Start(whyNot));
  EXPECT_NE(whyNot.find("Http_Token"), std::string::npos) << whyNot;
}

TEST_F(HttpInterfaceTest, BadRequestsGetAClearClientError) {
  Serve();
  struct Case {
    std::string request;
    // A status of 0 means that the connection closed without a status line.
    int status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 0},  // not HTTP at all: closed without a word
      {"GET /weight HTTP/x.y\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {Request("GET", "/nothing", port), 404},
      {Request("DELETE", "/weight", port), 405},
      {"GET /" + std::string(20000, 'w') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
      {Request("GET", "/weight", port, "X-Long: " + std::string(20000, 'h') + "\r\n"), 431},
  };
  for (const Case& c : cases) {
    // Cut short, because two of the requests carry 20,000 filler characters. The long target gets
    // 414 and the long header 431.
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(RawHttp(port, c.request).status, c.status);
  }
  EXPECT_EQ(Get("/weight").status, 200) << "still serving";
}

TEST_F(HttpInterfaceTest, EventStreamsBeyondTheLimitAreRefused) {
  Serve();
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < HttpInterface::MaxEventStreams; ++i) {
    streams.push_back(std::make_unique<EventStream>(port));
    // Waiting for the first event makes sure this stream is open on the server before the next one
    // starts. The vector keeps them all open, so that the one after the loop is over the limit.
    ASSERT_TRUE(streams.back()->WaitFor("event: weight", 3s)) << i;
  }
  EventStream refused(port);
  // The wait only gives the refusal time to arrive; the status below decides the test.
  refused.WaitFor("too many", 3s);
  EXPECT_EQ(refused.Status(), 503);
}

}  // namespace
}  // namespace scale
