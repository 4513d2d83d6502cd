// Web tills that exist, replayed against the real display on a streaming
// laboratory scale: each asks in its own shapes, as its public sources do.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>
#include <thread>

#include "output/integration/HttpInterface.h"
#include "output/integration/Json.h"
#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/ProcessFigures.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers a till waits for while the scale streams: its poll is 500 ms.
constexpr auto Prompt = 50ms * SanitizerSlowdown;

std::string Match(const std::string& text, const char* pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// Odoo's point of sale in a browser, as its sources make the calls:
//   addons/point_of_sale/static/src/app/hardware_proxy/hardware_proxy_service.js
//   (17-18; devices.js in 8-16): GET <url>/hw_proxy/hello, then the JSON-RPC
//   "handshake", "status_json" every 5 s, and, on the scale screen,
//   "scale_read" every 500 ms (scale_service.js, MEASURING_DELAY_MS = 500);
//   addons/web/static/src/core/network/rpc.js: POST of
//   {"id", "jsonrpc": "2.0", "method": "call", "params"} with
//   Content-Type: application/json, so the browser asks first (OPTIONS).
class OdooTill {
 public:
  OdooTill(int port, std::string origin) : port_(port), origin_(std::move(origin)) {}

  HttpAnswer Hello() {
    return Took(RawHttp(port_, Request("GET", "/hw_proxy/hello", port_, BrowserHeaders())));
  }

  // The call's answer; a preflight goes first the first time a path is asked.
  HttpAnswer Call(const std::string& name) {
    const std::string path = "/hw_proxy/" + name;
    if (preflighted_.insert(path).second) {
      const HttpAnswer preflight = Took(RawHttp(
          port_, Request("OPTIONS", path, port_,
                         BrowserHeaders() + "Access-Control-Request-Method: POST\r\n"
                                            "Access-Control-Request-Headers: content-type\r\n")));
      EXPECT_EQ(preflight.status, 204) << path << "\n" << preflight.head;
      EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), origin_) << path;
      EXPECT_NE(preflight.Header("Access-Control-Allow-Methods").value_or("").find("POST"),
                std::string::npos);
      EXPECT_NE(preflight.Header("Access-Control-Allow-Headers").value_or("").find("Content-Type"),
                std::string::npos);
    }
    const std::string id = std::to_string(++id_);
    const std::string body =
        R"({"id": )" + id + R"(, "jsonrpc": "2.0", "method": "call", "params": {}})";
    HttpAnswer answer = Took(RawHttp(
        port_, Request("POST", path, port_,
                       BrowserHeaders() + "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n") +
                   body));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.head << answer.body;
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), origin_) << "the page may read it";
    EXPECT_EQ(Match(answer.body, R"("id": (\d+))"), id) << answer.body;
    return answer;
  }

  std::chrono::milliseconds slowest{0};

 private:
  std::string BrowserHeaders() const {
    return "Origin: " + origin_ + "\r\nReferer: " + origin_ +
           "/pos/ui\r\nAccept: */*\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n"
           "Sec-Fetch-Dest: empty\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/142.0\r\n";
  }
  HttpAnswer Took(HttpAnswer answer) {
    slowest = std::max(slowest, answer.took);
    return answer;
  }

  int port_;
  std::string origin_;
  std::set<std::string> preflighted_;
  int id_ = 0;
};

struct Read {
  Clock::duration sent;  // after the load was put on
  std::string weight;
  std::string info;
};

TEST(TillTest, OdooReadsTheLoadInKilogramsMovingUntilStableAndDisconnectedOnceSwitchedOff) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station({"--protocol", "4", "--stdin"}, 4);
  const std::string origin = "https://shop.example";
  station.Set("Http_On", "0");
  station.Set("Odoo_Proxy", "1");
  station.Set("Http_Origins", origin);
  ASSERT_TRUE(station.Start("  0.000 kg")) << station.Display().Stderr();
  OdooTill till(station.Port(), origin);

  const HttpAnswer hello = till.Hello();
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "ping");
  EXPECT_EQ(hello.Header("Access-Control-Allow-Origin"), origin) << "fetch() reads it: response.ok";
  EXPECT_NE(till.Call("handshake").body.find(R"("result": true)"), std::string::npos);
  EXPECT_NE(till.Call("status_json").body.find(
                R"("result": {"scale": {"status": "connected", "messages": []}})"),
            std::string::npos);

  // The load settles for 1.5 s; the till reads every 500 ms.
  station.Scale().process.Write("settle 1.5\nweight 1.234\n");
  const auto put = Clock::now();
  std::vector<Read> reads;
  while (Clock::now() - put < 5s) {
    const auto sent = Clock::now() - put;
    const std::string body = till.Call("scale_read").body;
    reads.push_back({sent, Match(body, R"("weight": ([0-9.]+), "unit": "kg")"),
                     Match(body, R"("info": ("ok"|\[[^\]]*\]))")});
    if (reads.back().weight == "1.234" && reads.back().info == "\"ok\"") break;
    std::this_thread::sleep_for(500ms);
  }
  std::string seen;
  for (const Read& read : reads)
    seen += std::to_string((read.sent / 1ms)) + " ms: " + read.weight + " " + read.info + "\n";
  const auto first = std::find_if(reads.begin(), reads.end(), [](const Read& r) { return r.weight == "1.234"; });
  ASSERT_NE(first, reads.end()) << seen;
  EXPECT_LT(first->sent, 1s) << "read within a second\n" << seen;
  EXPECT_EQ(first->info, R"(["moving"])") << seen;
  for (const Read& read : reads) {
    EXPECT_TRUE(read.weight == "0" || read.weight == "1.234") << seen;
    if (read.weight == "1.234" && read.sent < 1200ms) {
      EXPECT_EQ(read.info, R"(["moving"])") << seen;
    }
  }
  EXPECT_EQ(reads.back().info, "\"ok\"") << "stable in the end\n" << seen;
  std::cerr << "scale_read every 500 ms after the load:\n" << seen;

  // A zero where the scale's protocol takes none: an error that says why,
  // in the shape of Odoo's own server, whose older clients read
  // data.arguments[0].
  const std::string refused = till.Call("scale_zero").body;
  EXPECT_NE(refused.find(R"("error": {"code": -32000, "message": "scales of protocol 4 take no zero or tare command")"),
            std::string::npos) << refused;
  EXPECT_NE(refused.find(R"("arguments": ["scales of protocol 4 take no zero or tare command"], "context": {})"),
            std::string::npos) << refused;

  // The scale is switched off: status_json says so with a message, and the
  // weight is no longer the last one.
  station.Scale().process.Write("quit\n");
  const auto off = Clock::now();
  std::string status;
  EXPECT_TRUE(WaitFor([&] {
    status = till.Call("status_json").body;
    return status.find(R"("status": "disconnected")") != std::string::npos;
  }, 10s, 500ms)) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex(R"("messages": \["[^"]+"\])"))) << status;
  std::cerr << "disconnected " << (Clock::now() - off) / 1ms << " ms after the switch-off: " << status << "\n";
  const std::string read = till.Call("scale_read/").body;
  EXPECT_NE(read.find(R"("weight": 0, "unit": "kg", "info": ["error", ")"), std::string::npos) << read;

  EXPECT_LT(till.slowest, Prompt) << "while the scale streamed";
  std::cerr << "slowest answer to the till: " << till.slowest.count() << " ms\n";
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// Dolibarr's htdocs/takepos/index.php, WeighingScale(): $.ajax POST of
// {token: 'notrequired'} to TAKEPOS_PRINT_SERVER + "/scale/index.php", the
// answer pasted as the line's number; a form from the page, so the browser
// asks nothing first and reads the answer by Access-Control-Allow-Origin
// (TakePOS-connector-PHP scale/index.php sends it). Its .done() alone uses
// the answer: an error status leaves the line as it is.
TEST(TillTest, TakePosReadsTheStableLoadInKilogramsAndNoNumberWithoutOne) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station({"--protocol", "4", "--stdin"}, 4);
  station.Set("Http_On", "0");
  station.Set("TakePos", "1");
  ASSERT_TRUE(station.Start("  0.000 kg")) << station.Display().Stderr();
  const int port = station.Port();
  const std::string origin = "https://erp.example";
  std::chrono::milliseconds slowest{0};
  const auto post = [&] {
    const std::string form = "token=notrequired";
    return RawHttp(
        port, Request("POST", "/scale/index.php", port,
                      "Origin: " + origin +
                          "\r\nAccept: */*\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n"
                          "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                          "Content-Length: " + std::to_string(form.size()) + "\r\n") +
                  form);
  };
  const auto weigh = [&] {
    const HttpAnswer answer = post();
    slowest = std::max(slowest, answer.took);
    EXPECT_EQ(answer.status, 200) << answer.head << answer.body;
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), origin);
    return answer.body;
  };

  EXPECT_EQ(weigh(), "0");
  // In grams on the scale, in kilograms to the till.
  station.Scale().process.Write("unit g\nweight 0.25\n");
  const auto put = Clock::now();
  std::string body;
  EXPECT_TRUE(WaitFor([&] { return (body = weigh()) == "0.25"; }, 1s, 100ms)) << body;
  EXPECT_LT(Clock::now() - put, 1s);
  EXPECT_TRUE(station.Display().WaitForLine("Panel_Scale\t   250.0 g", 1s)) << "shown in grams";

  // A weight that stands is answered at once.
  slowest = 0ms;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(weigh(), "0.25");
  EXPECT_LT(slowest, Prompt) << "while the scale streamed a stable weight";
  std::cerr << "slowest answer to TakePOS: " << slowest.count() << " ms\n";

  // TakePOS takes the number as final: a load still settling is answered
  // once it is stable, and one that does not settle in time gets no number.
  station.Scale().process.Write("unit kg\nsettle 1\nweight 1.5\n");
  EXPECT_TRUE(station.Display().WaitForLine("Panel_Scale\t  1.500 kg", 2s));
  HttpAnswer answer = post();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "1.5") << "the stable weight, not the moving one";
  EXPECT_GT(answer.took, 300ms) << "it waited for the load to settle";
  station.Scale().process.Write("settle 8\nweight 2\n");
  EXPECT_TRUE(station.Display().WaitForLine("Panel_Scale\t  2.000 kg", 2s));
  answer = post();
  EXPECT_EQ(answer.status, 503) << answer.body;
  EXPECT_EQ(answer.body, "no stable weight: the weight is still moving");
  EXPECT_GE(answer.took, HttpInterface::TakePosWait - 100ms);
  EXPECT_LT(answer.took, HttpInterface::TakePosWait + 1s);
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), origin) << "the page may read why";

  // The scale goes silent: no number either, and the reason why.
  station.Scale().process.Write("quit\n");
  EXPECT_TRUE(WaitFor([&] { answer = post(); return answer.status == 503 && answer.body != "no stable weight: the weight is still moving"; }, 12s, 500ms))
      << answer.body;
  EXPECT_EQ(answer.body.rfind("no stable weight: ", 0), 0u) << answer.body;
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// Whatever the body, the answer is one JSON-RPC object in valid UTF-8, its
// id the request's own as JSON of the display's making, or null with the
// error when the body is no request.
TEST(TillTest, OdooAnswersAreValidJsonWhateverTheId) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station({"--protocol", "4", "--stdin"}, 4);
  station.Set("Http_On", "0");
  station.Set("Odoo_Proxy", "1");
  ASSERT_TRUE(station.Start("  0.000 kg")) << station.Display().Stderr();
  const int port = station.Port();
  struct Case {
    std::string id;
    std::string echoed;  // the "id" member of the answer
    const char* code;    // the error's, "" for a result
  };
  const Case cases[] = {
      {"7", "7", ""},
      {"\"7\"", "\"7\"", ""},
      {"\"\\u00e9\"", "\"\xc3\xa9\"", ""},
      {"-", "null", "-32700"},
      {"--", "null", "-32700"},
      {"1-2", "null", "-32700"},
      {"1.2.3", "null", "-32700"},
      {"\"\xff\xfe\"", "null", "-32700"},
      {"[7]", "null", "-32600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string body = R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": )" + c.id + "}";
    const HttpAnswer answer = RawHttp(
        port, Request("POST", "/hw_proxy/scale_read", port,
                      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                  body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(ValidUtf8(answer.body)) << answer.body;
    EXPECT_EQ(answer.body.rfind(R"({"jsonrpc": "2.0", "id": )" + c.echoed + ", ", 0), 0u) << answer.body;
    const std::string code = Match(answer.body, R"("code": (-?\d+))");
    EXPECT_EQ(code, c.code) << answer.body;
  }
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
