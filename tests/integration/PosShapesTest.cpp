// The answers a web till gets, built from the reading. The shapes are those
// the tills' public sources read and the proxies they talk to give:
//   Odoo, addons/hw_proxy/controllers/main.py (hello "ping", handshake true,
//     status_json {driver: status}), addons/hw_scale/controllers/main.py
//     (scale_read {"weight", "unit": "kg", "info": "ok" | [...]}, info
//     "moving" and "negative" with the weight forced to 0.0),
//     addons/point_of_sale/static/src/app/screens/scale_screen/scale_service.js
//     (18: reads only while drivers.scale.status is "connected");
//   pywebdriver, pywebdriver/plugins/scale_driver.py (weight converted to kg,
//     info ["error"] without data);
//   Dolibarr, htdocs/takepos/index.php WeighingScale() pastes the body as
//     the line's number; TakePOS-connector-PHP scale/index.php answers the
//     bare digits.
#include "output/integration/PosShapes.h"

#include <gtest/gtest.h>

#include "output/integration/HttpRules.h"

namespace scale {
namespace {

ReadingReport Current(const std::string& text, double value, const std::string& unit, bool stable) {
  ReadingReport reading;
  reading.text = text;
  reading.value = value;
  reading.unit = unit;
  reading.stable = stable;
  reading.connected = true;
  return reading;
}

ReadingReport NotCurrent(const std::string& why) {
  ReadingReport reading;
  reading.text = "1,234 kg";
  reading.whyNotCurrent = why;
  return reading;
}

TEST(PosShapesTest, PathsAnswerOnlyForTheShapesSwitchedOn) {
  const TillShapes both{true, true};
  struct Case {
    const char* path;
    TillShapes shapes;
    TillCall call;
  };
  const Case cases[] = {
      {"/hw_proxy/hello", both, TillCall::Hello},
      {"/hw_proxy/scale_read", both, TillCall::ScaleRead},
      {"/hw_proxy/scale_read/", both, TillCall::ScaleRead},
      {"/hw_proxy/status_json", both, TillCall::Status},
      {"/hw_proxy/handshake", both, TillCall::Handshake},
      {"/hw_proxy/scale_zero/", both, TillCall::ScaleZero},
      {"/hw_proxy/scale_tare", both, TillCall::ScaleTare},
      {"/hw_proxy/scale_clear_tare/", both, TillCall::ScaleClearTare},
      {"/scale/index.php", both, TillCall::TakePosWeight},
      {"/hw_proxy/scale_read//", both, TillCall::None},
      {"/hw_proxy/print_receipt", both, TillCall::None},
      {"/hw_proxy/", both, TillCall::None},
      {"/printer/index.php", both, TillCall::None},
      {"/weight", both, TillCall::None},
      {"/hw_proxy/scale_read", {false, true}, TillCall::None},
      {"/scale/index.php", {true, false}, TillCall::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TillCallOf(c.path, c.shapes), c.call);
  }
  EXPECT_TRUE(SendsCommand(TillCall::ScaleClearTare));
  EXPECT_FALSE(SendsCommand(TillCall::ScaleRead));
}

// Every kind of reading as Odoo's scale_read, status_json and TakePOS read it.
TEST(PosShapesTest, ReadingsInKilogramsNeverAStaleNumber) {
  struct Case {
    const char* what;
    ReadingReport reading;
    const char* scaleRead;
    const char* status;
    const char* takePos;
  };
  const std::string connected = "{\"scale\": {\"status\": \"connected\", \"messages\": []}}";
  const Case cases[] = {
      {"stable, in kg", Current("1,234 kg", 1.234, "kg", true),
       R"({"weight": 1.234, "unit": "kg", "info": "ok"})", connected.c_str(), "1.234"},
      {"moving", Current("0,705 kg", 0.705, "kg", false),
       R"({"weight": 0.705, "unit": "kg", "info": ["moving"]})", connected.c_str(), "0.705"},
      {"in grams", Current("123,4 g", 123.4, "g", true),
       R"({"weight": 0.1234, "unit": "kg", "info": "ok"})", connected.c_str(), "0.1234"},
      {"whole kilograms", Current("15 kg", 15, "kg", true),
       R"({"weight": 15, "unit": "kg", "info": "ok"})", connected.c_str(), "15"},
      {"negative and moving", Current("- 0,020 kg", -0.02, "kg", false),
       R"({"weight": 0, "unit": "kg", "info": ["moving", "negative"]})", connected.c_str(), "0"},
      {"no number shown", [] {
         ReadingReport reading = Current("- - -", 0, "", true);
         reading.value.reset();
         return reading;
       }(),
       R"({"weight": 0, "unit": "kg", "info": ["error", "the scale shows - - -"]})",
       connected.c_str(), "0"},
      {"a unit that is no mass", Current("12,5 ct", 12.5, "ct", true),
       R"({"weight": 0, "unit": "kg", "info": ["error", "the scale weighs in ct, not in kg"]})",
       connected.c_str(), "0"},
      {"silent", NotCurrent("Нет связи"),
       R"({"weight": 0, "unit": "kg", "info": ["error", "Нет связи"]})",
       R"({"scale": {"status": "disconnected", "messages": ["Нет связи"]}})", "0"},
      {"stale, its old number kept in the text",
       NotCurrent("no reading from the scale for 6 s"),
       R"({"weight": 0, "unit": "kg", "info": ["error", "no reading from the scale for 6 s"]})",
       R"({"scale": {"status": "disconnected", "messages": ["no reading from the scale for 6 s"]}})",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OdooScaleRead(c.reading), c.scaleRead);
    EXPECT_EQ(OdooStatus(c.reading), c.status);
    EXPECT_EQ(TakePosWeightText(c.reading), c.takePos);
  }
}

TEST(PosShapesTest, RequestIdsEchoAndOtherBodiesAreNoRequest) {
  struct Case {
    const char* body;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": 412345678})", "412345678"},
      {R"({"id":"a\"b","params":{"id":5}})", R"("a\"b")"},
      {R"({"params": {"id": 5, "list": [1, {"id": 6}], "s": "}"}, "jsonrpc": "2.0"})", "null"},
      {R"( { "id" : -3 } )", "-3"},
      {R"({"id": {"x": 1}})", "null"},
      {R"({"id": true})", "null"},
      {"{}", "null"},
      {"[1]", std::nullopt},
      {R"({"id": 1} {"id": 2})", std::nullopt},
      {R"({"id": 1)", std::nullopt},
      {R"({"id": "open)", std::nullopt},
      {"{\"id\": \"a\nb\"}", std::nullopt},
      {"{\"id\": \"a\\\x11" "b\"}", std::nullopt},
      {R"({"id": "\u12"})", std::nullopt},
      {R"({"id": "\u00e9\/"})", R"("\u00e9\/")"},
      {"token=notrequired", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(JsonRpcId(c.body), c.id);
  }
}

TEST(PosShapesTest, CallsAnswerInJsonRpcAndCommandsGoWhereTheButtonsGo) {
  const ReadingReport reading = Current("1,234 kg", 1.234, "kg", true);
  std::vector<TillCall> sent;
  std::string refusal;
  const auto command = [&](TillCall call) {
    sent.push_back(call);
    return refusal;
  };
  const auto answer = [&](TillCall call, const char* method, const char* body) {
    return AnswerTill(call, method, body, reading, command);
  };
  const char* call = R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": 7})";

  TillAnswer got = answer(TillCall::Hello, "GET", "");
  EXPECT_EQ(got.body, "ping");
  EXPECT_EQ(got.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(answer(TillCall::Handshake, "POST", call).body,
            R"({"jsonrpc": "2.0", "id": 7, "result": true})");
  EXPECT_EQ(answer(TillCall::ScaleRead, "POST", "").body,
            R"({"jsonrpc": "2.0", "id": null, "result": {"weight": 1.234, "unit": "kg", "info": "ok"}})")
      << "a bare POST";
  got = answer(TillCall::TakePosWeight, "POST", "token=notrequired");
  EXPECT_EQ(got.body, "1.234");
  EXPECT_EQ(got.contentType, "text/plain; charset=utf-8");

  EXPECT_EQ(answer(TillCall::ScaleZero, "POST", call).body, R"({"jsonrpc": "2.0", "id": 7, "result": true})");
  EXPECT_EQ(answer(TillCall::ScaleTare, "POST", call).body, R"({"jsonrpc": "2.0", "id": 7, "result": true})");
  refusal = "network scales take no zero or tare command";
  EXPECT_EQ(answer(TillCall::ScaleTare, "POST", call).body,
            R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32000, "message": ")" + refusal +
                R"(", "data": {"message": ")" + refusal + R"("}}})");
  EXPECT_NE(answer(TillCall::ScaleClearTare, "POST", call).body.find("\"error\": {"), std::string::npos);
  EXPECT_EQ(sent, (std::vector<TillCall>{TillCall::ScaleZero, TillCall::ScaleTare, TillCall::ScaleTare}))
      << "clearing the tare sends nothing: the scales have a tare key only";

  EXPECT_EQ(answer(TillCall::ScaleRead, "POST", "token=x").body,
            R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "the body is not a JSON-RPC request", "data": {"message": "the body is not a JSON-RPC request"}}})");
  EXPECT_EQ(answer(TillCall::ScaleRead, "GET", "").status, 405);
  EXPECT_EQ(answer(TillCall::ScaleZero, "GET", "").status, 405);
  EXPECT_EQ(answer(TillCall::Hello, "POST", "").status, 405);
  EXPECT_EQ(answer(TillCall::TakePosWeight, "PUT", "").status, 405);
  EXPECT_EQ(sent.size(), 3u) << "no command from a request refused";
}

// A till's page posts its reads (TakePOS as a form, without asking first);
// its commands are for a page listed by name only.
TEST(PosShapesTest, TillPagesPostReadsAndOnlyListedOnesSendCommands) {
  const HttpAccessRules rules{"127.0.0.1", "", {"*", "https://shop.example"}};
  const auto view = [](const char* method, const char* origin, PageUse use, const char* type) {
    HttpRequestView request;
    request.method = method;
    request.path = "/any";
    request.host = "127.0.0.1:8765";
    request.origin = origin;
    request.fetchSite = "cross-site";
    request.contentType = type;
    request.hasBody = true;
    request.use = use;
    return request;
  };
  const char* json = "application/json";
  const char* form = "application/x-www-form-urlencoded; charset=UTF-8";
  struct Case {
    const char* what;
    HttpRequestView request;
    int status;
  };
  const Case cases[] = {
      {"TakePOS's form", view("POST", "https://other.example", PageUse::TillRead, form), 0},
      {"Odoo's read", view("POST", "https://other.example", PageUse::TillRead, json), 0},
      {"a command from any page", view("POST", "https://other.example", PageUse::TillCommand, json), 403},
      {"a command from the listed till", view("POST", "https://shop.example", PageUse::TillCommand, json), 0},
      {"a command of the listed till in a form",
       view("POST", "https://shop.example", PageUse::TillCommand, form), 415},
      {"our own command from the listed till", view("POST", "https://shop.example", PageUse::Read, json), 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Judge(rules, c.request).status, c.status) << Judge(rules, c.request).error;
  }

  HttpRequestView preflight = view("OPTIONS", "https://shop.example", PageUse::TillRead, "");
  const HttpVerdict verdict = Judge(rules, preflight);
  EXPECT_EQ(verdict.status, 204);
  const auto header = [&](const char* name) {
    for (const auto& [key, value] : verdict.headers)
      if (key == name) return value;
    return std::string();
  };
  EXPECT_EQ(header("Access-Control-Allow-Origin"), "https://shop.example");
  EXPECT_EQ(header("Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_NE(header("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
  EXPECT_NE(header("Access-Control-Allow-Headers").find("X-Debug-Mode"), std::string::npos)
      << "Odoo in debug mode adds it to the handshake";
}

}  // namespace
}  // namespace scale
