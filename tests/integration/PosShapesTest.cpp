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

// A reading the tills may use: connected, and with no reason against it. Answers take their number
// from value and unit; the text matters only where a message quotes what the scale shows.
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
  // The first switch turns on the /hw_proxy/ paths and the second /scale/index.php, as the last
  // two cases show by turning off one at a time.
  const TillShapes both{true, true};
  struct Case {
    const char* path;
    TillShapes shapes;
    TillCall call;
  };
  // A path must match as a whole, with one trailing slash allowed under /hw_proxy/ but not two.
  // The bare prefix and unknown names below it are no call.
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
  // Clearing the tare counts as a command here, although AnswerTill refuses it without passing it
  // on.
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
    std::optional<std::string> takePos;  // nothing: TakePOS gets no number
  };
  // The cases keep pointers into this string, so it has to outlive them.
  const std::string connected = "{\"scale\": {\"status\": \"connected\", \"messages\": []}}";
  // Weights come out in kilograms: 123.4 g gives 0.1234. A moving weight is kept but marked, and a
  // negative one is forced to 0. The info is the plain string "ok" when nothing is wrong and a
  // list otherwise, with "moving" before "negative". TakePOS has no field for such a remark, so it
  // gets no number at all unless the reading is stable and not negative; a stable zero still
  // counts as a number.
  const Case cases[] = {
      {"stable, in kg", Current("1,234 kg", 1.234, "kg", true),
       R"({"weight": 1.234, "unit": "kg", "info": "ok"})", connected.c_str(), "1.234"},
      {"moving", Current("0,705 kg", 0.705, "kg", false),
       R"({"weight": 0.705, "unit": "kg", "info": ["moving"]})", connected.c_str(), std::nullopt},
      {"in grams", Current("123,4 g", 123.4, "g", true),
       R"({"weight": 0.1234, "unit": "kg", "info": "ok"})", connected.c_str(), "0.1234"},
      {"whole kilograms", Current("15 kg", 15, "kg", true),
       R"({"weight": 15, "unit": "kg", "info": "ok"})", connected.c_str(), "15"},
      {"negative and moving", Current("- 0,020 kg", -0.02, "kg", false),
       R"({"weight": 0, "unit": "kg", "info": ["moving", "negative"]})", connected.c_str(), std::nullopt},
      {"negative and stable", Current("- 0,020 kg", -0.02, "kg", true),
       R"({"weight": 0, "unit": "kg", "info": ["negative"]})", connected.c_str(), std::nullopt},
      {"zero and stable", Current("0,000 kg", 0, "kg", true),
       R"({"weight": 0, "unit": "kg", "info": "ok"})", connected.c_str(), "0"},
      {"no number shown", [] {
         // The scale is connected and stable but shows no number, so the status stays "connected"
         // and only the read reports an error. The unit is empty as well, yet the message is about
         // the display: a missing value is judged before the unit.
         ReadingReport reading = Current("- - -", 0, "", true);
         reading.value.reset();
         return reading;
       }(),
       R"({"weight": 0, "unit": "kg", "info": ["error", "the scale shows - - -"]})",
       connected.c_str(), std::nullopt},
      {"a unit that is no mass", Current("12,5 ct", 12.5, "ct", true),
       R"({"weight": 0, "unit": "kg", "info": ["error", "the scale weighs in ct, not in kg"]})",
       connected.c_str(), std::nullopt},
      {"silent", NotCurrent("Нет связи"),
       R"({"weight": 0, "unit": "kg", "info": ["error", "Нет связи"]})",
       R"({"scale": {"status": "disconnected", "messages": ["Нет связи"]}})", std::nullopt},
      {"stale, its old number kept in the text",
       NotCurrent("no reading from the scale for 6 s"),
       R"({"weight": 0, "unit": "kg", "info": ["error", "no reading from the scale for 6 s"]})",
       R"({"scale": {"status": "disconnected", "messages": ["no reading from the scale for 6 s"]}})",
       std::nullopt},
  };
  // The three answers are built from the same reading, so a case also shows that they agree on
  // whether it can be used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OdooScaleRead(c.reading), c.scaleRead);
    EXPECT_EQ(OdooStatus(c.reading), c.status);
    EXPECT_EQ(TakePosWeightText(c.reading), c.takePos);
  }
}

// An id comes back only as JSON of our own making: a string decoded and
// encoded again, a number as it reads. Any other body is no request.
TEST(PosShapesTest, RequestIdsEchoAsValidJsonAndOtherBodiesAreNoRequest) {
  struct Case {
    const char* body;
    JsonRpcIdResult result;
  };
  // Both come from JSON-RPC: -32700 for a body that does not parse, -32600 for one that parses but
  // whose id is neither a string, a number nor null. The id is null in both, as there is none to
  // echo.
  const JsonRpcIdResult notJson{-32700, "null"}, badId{-32600, "null"};
  // Only the outermost id counts: with "params" holding 5 and 6 and no id beside it, the result is
  // null. Numbers are written anew, so 1.5e2 comes back as 150. 1e999 is well-formed but too large
  // for a double, hence a bad id, while 01 and .5 are not JSON at all. An empty body and {} are
  // requests without an id. Invalid UTF-8, a lone surrogate, a raw control character or anything
  // after the object fails the whole body, and so does an error outside the id.
  const Case cases[] = {
      {R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": 412345678})", {0, "412345678"}},
      {R"({"id":"a\"b","params":{"id":5}})", {0, R"("a\"b")"}},
      {R"({"params": {"id": 5, "list": [1, {"id": 6}], "s": "}"}, "jsonrpc": "2.0"})", {0, "null"}},
      {R"( { "id" : -3 } )", {0, "-3"}},
      {R"({"id": 1.5e2})", {0, "150"}},
      {R"({"id": -0.25})", {0, "-0.25"}},
      {R"({"id": null})", {0, "null"}},
      {"{}", {0, "null"}},
      {"", {0, "null"}},
      {R"({"id": "\u00e9\/\ud83d\ude00"})", {0, "\"\u00e9/\U0001F600\""}},
      {R"({"id": {"x": 1}})", badId},
      {R"({"id": true})", badId},
      {R"({"id": [1]})", badId},
      {R"({"id": 1e999})", badId},
      {R"({"id": -})", notJson},
      {R"({"id": --})", notJson},
      {R"({"id": 1-2})", notJson},
      {R"({"id": 1.2.3})", notJson},
      {R"({"id": 01})", notJson},
      {R"({"id": .5})", notJson},
      {R"({"id": tru})", notJson},
      {"{\"id\": \"\xff\xfe\"}", notJson},
      {"{\"id\": \"\xc0\xaf\"}", notJson},
      {R"({"id": "\ud800"})", notJson},
      {R"({"params": abc, "id": 1})", notJson},
      {R"({"params": [1,], "id": 1})", notJson},
      {"[1]", notJson},
      {R"({"id": 1} {"id": 2})", notJson},
      {R"({"id": 1)", notJson},
      {R"({"id": "open)", notJson},
      {"{\"id\": \"a\nb\"}", notJson},
      {"{\"id\": \"a\\\x11" "b\"}", notJson},
      {R"({"id": "\u12"})", notJson},
      {"token=notrequired", notJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JsonRpcIdResult got = JsonRpcId(c.body);
    EXPECT_EQ(got.error, c.result.error);
    EXPECT_EQ(got.id, c.result.id);
  }
}

TEST(PosShapesTest, CallsAnswerInJsonRpcAndCommandsGoWhereTheButtonsGo) {
  const ReadingReport reading = Current("1,234 kg", 1.234, "kg", true);
  std::vector<TillCall> sent;
  std::string refusal;
  // Stands in for the scale's buttons. It notes the call and returns the refusal, where an empty
  // text means accepted; refusal is captured by reference, so setting it later changes the answers
  // that follow.
  const auto command = [&](TillCall call) {
    sent.push_back(call);
    return refusal;
  };
  const auto answer = [&](TillCall call, const char* method, const char* body) {
    return AnswerTill(call, method, body, reading, command);
  };
  const char* call = R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": 7})";

  // Hello is the one call here answered as plain text rather than as a JSON-RPC object.
  TillAnswer got = answer(TillCall::Hello, "GET", "");
  EXPECT_EQ(got.body, "ping");
  EXPECT_EQ(got.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(answer(TillCall::Handshake, "POST", call).body,
            R"({"jsonrpc": "2.0", "id": 7, "result": true})");
  EXPECT_EQ(answer(TillCall::ScaleRead, "POST", "").body,
            R"({"jsonrpc": "2.0", "id": null, "result": {"weight": 1.234, "unit": "kg", "info": "ok"}})")
      << "a bare POST";

  EXPECT_EQ(answer(TillCall::ScaleZero, "POST", call).body, R"({"jsonrpc": "2.0", "id": 7, "result": true})");
  EXPECT_EQ(answer(TillCall::ScaleTare, "POST", call).body, R"({"jsonrpc": "2.0", "id": 7, "result": true})");
  // From here on the command function refuses. The refusal becomes a JSON-RPC error, its text
  // repeated in the message, the debug field and the arguments.
  refusal = "network scales take no zero or tare command";
  // Odoo's own server's shape: its older clients read data.arguments[0].
  EXPECT_EQ(answer(TillCall::ScaleTare, "POST", call).body,
            R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32000, "message": ")" + refusal +
                R"(", "data": {"name": "scale_display.CommandRefused", "debug": ")" + refusal +
                R"(", "message": ")" + refusal + R"(", "arguments": [")" + refusal +
                R"("], "context": {}}}})");
  // The refusal set above does not appear here: this call has a fixed text of its own and never
  // gets as far as the command function.
  EXPECT_EQ(answer(TillCall::ScaleClearTare, "POST", call).body,
            R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32000, "message": "the scale takes no command to clear the tare", )"
            R"("data": {"name": "scale_display.NotSupported", "debug": "the scale takes no command to clear the tare", )"
            R"("message": "the scale takes no command to clear the tare", "arguments": ["the scale takes no command to clear the tare"], "context": {}}}})");
  // The tare is listed twice because the refused one was passed on too; the refusal came from the
  // command function itself.
  EXPECT_EQ(sent, (std::vector<TillCall>{TillCall::ScaleZero, TillCall::ScaleTare, TillCall::ScaleTare}))
      << "clearing the tare sends nothing: the scales have a tare key only";

  // A body that does not parse is refused even for a read, which needs nothing from it but the id.
  EXPECT_EQ(answer(TillCall::ScaleRead, "POST", "token=x").body,
            R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "the body is not JSON", )"
            R"("data": {"name": "scale_display.ParseError", "debug": "the body is not JSON", "message": "the body is not JSON", )"
            R"("arguments": ["the body is not JSON"], "context": {}}}})");
  // The id is checked before the command goes out, so a zero that could not be answered by its id
  // leaves the scale alone. The count at the end proves it.
  EXPECT_EQ(answer(TillCall::ScaleZero, "POST", R"({"id": [7]})").body,
            R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "a request's id is a string or a number", )"
            R"("data": {"name": "scale_display.InvalidRequest", "debug": "a request's id is a string or a number", )"
            R"("message": "a request's id is a string or a number", "arguments": ["a request's id is a string or a number"], "context": {}}}})");
  // The JSON-RPC calls take POST and hello takes GET. A wrong method is refused before the call is
  // acted on, so the GET of scale_zero sends no zero.
  EXPECT_EQ(answer(TillCall::ScaleRead, "GET", "").status, 405);
  EXPECT_EQ(answer(TillCall::ScaleZero, "GET", "").status, 405);
  EXPECT_EQ(answer(TillCall::Hello, "POST", "").status, 405);
  EXPECT_EQ(answer(TillCall::TakePosWeight, "PUT", "").status, 405);
  EXPECT_EQ(sent.size(), 3u) << "no command from a request refused";
}

// TakePOS takes what it gets as the line's quantity: a number only from a
// stable reading, after waiting for one while the caller may.
TEST(PosShapesTest, TakePosGetsANumberOnlyFromAStableReading) {
  const auto takePos = [](const ReadingReport& reading, bool mayWait) {
    return AnswerTill(TillCall::TakePosWeight, "POST", "token=notrequired", reading,
                      [](TillCall) { return std::string("no command here"); }, mayWait);
  };
  struct Case {
    const char* what;
    ReadingReport reading;
    // What the same reading gives while the caller may still wait, and what it gives once waiting
    // is over.
    TillAnswer waiting, last;
  };
  // Status 0 with no type and no body is not an answer for the till: it tells the caller to try
  // again with a later reading.
  const TillAnswer wait{0, "", ""};
  const auto plain = [](int status, const char* body) { return TillAnswer{status, "text/plain; charset=utf-8", body}; };
  // A stable weight is answered at once, whether or not waiting is allowed. The others ask for a
  // wait first and then end in a 503 whose text gives the reason. A negative weight waits even
  // when it is stable, since it must not become a quantity.
  const Case cases[] = {
      {"stable", Current("1,234 kg", 1.234, "kg", true), plain(200, "1.234"), plain(200, "1.234")},
      {"moving", Current("0,500 kg", 0.5, "kg", false), wait,
       plain(503, "no stable weight: the weight is still moving")},
      {"negative", Current("- 0,020 kg", -0.02, "kg", true), wait,
       plain(503, "no stable weight: the weight is negative")},
      {"silent", NotCurrent("the scale does not answer"), wait,
       plain(503, "no stable weight: the scale does not answer")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [mayWait, expected] : {std::pair{true, c.waiting}, std::pair{false, c.last}}) {
      const TillAnswer got = takePos(c.reading, mayWait);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.contentType, expected.contentType);
      EXPECT_EQ(got.body, expected.body);
    }
  }
}

// A till's page posts its reads (TakePOS as a form, without asking first);
// its commands are for a page listed by name only.
TEST(PosShapesTest, TillPagesPostReadsAndOnlyListedOnesSendCommands) {
  // The star admits any page to the reads, but does not list a page by name; commands need the
  // second entry.
  const HttpAccessRules rules{"127.0.0.1", "", {"*", "https://shop.example"}};
  const auto view = [](const char* method, const char* origin, PageUse use, const char* type) {
    HttpRequestView request;
    request.method = method;
    request.path = "/any";
    request.host = "127.0.0.1:8765";
    request.origin = origin;
    // Marks the request as coming from another site's page, the case in which origin, use and
    // content type decide.
    request.fetchSite = "cross-site";
    request.contentType = type;
    request.hasBody = true;
    request.use = use;
    return request;
  };
  const char* json = "application/json";
  // The charset after the type must not keep it from being recognised as a form.
  const char* form = "application/x-www-form-urlencoded; charset=UTF-8";
  struct Case {
    const char* what;
    HttpRequestView request;
    int status;
  };
  // Status 0 lets the request through. A browser posts a form to another site without asking
  // first, but has to ask before posting JSON; so a form is fine for a read, while a command in
  // one gets 415 even from the listed page. In the last case the same page fails with 403, because
  // its right to send commands covers the till's calls and not our own.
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

  // The browser's question before a cross-site JSON post. It is answered in full here with 204 and
  // the headers that grant it.
  HttpRequestView preflight = view("OPTIONS", "https://shop.example", PageUse::TillRead, "");
  const HttpVerdict verdict = Judge(rules, preflight);
  EXPECT_EQ(verdict.status, 204);
  // A missing header reads as an empty text, so the checks below fail with a plain message.
  const auto header = [&](const char* name) {
    for (const auto& [key, value] : verdict.headers)
      if (key == name) return value;
    return std::string();
  };
  // The origin comes back by name, although the star is in the list too.
  EXPECT_EQ(header("Access-Control-Allow-Origin"), "https://shop.example");
  EXPECT_EQ(header("Access-Control-Allow-Methods"), "GET, POST");
  // JSON is not a content type a page may send to another site unasked, so the header has to be
  // granted by name.
  EXPECT_NE(header("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
  EXPECT_NE(header("Access-Control-Allow-Headers").find("X-Debug-Mode"), std::string::npos)
      << "Odoo in debug mode adds it to the handshake";
}

}  // namespace
}  // namespace scale
