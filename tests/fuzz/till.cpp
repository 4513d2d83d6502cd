// What a web till's call makes of any body: the request's id is echoed only
// as a string literal or a number of our own making, every answer is one
// JSON-RPC object in valid UTF-8, and nothing in the body reaches the scale
// but the command its path names.
//
// Input: the body of a POST, as it comes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "output/integration/Json.h"
#include "output/integration/PosShapes.h"

using namespace scale;

namespace {

// null, a string literal, or a number with at most one point and one
// exponent, as JSON writes them.
bool IdText(const std::string& id) {
  if (id == "null") return true;
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') {
    for (const char c : id)
      if (static_cast<unsigned char>(c) < 0x20) return false;
    return ValidUtf8(id);
  }
  size_t at = id[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const size_t start = at;
    while (at < id.size() && id[at] >= '0' && id[at] <= '9') ++at;
    return at > start;
  };
  if (!digits()) return false;
  if (at < id.size() && id[at] == '.' && (++at, !digits())) return false;
  if (at < id.size() && id[at] == 'e') {
    ++at;
    if (at < id.size() && id[at] == '-') ++at;
    if (!digits()) return false;
  }
  return at == id.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const JsonRpcIdResult request = JsonRpcId(body);
  FUZZ_REQUIRE(IdText(request.id));
  FUZZ_REQUIRE(request.error == 0 || request.id == "null");

  ReadingReport reading;
  reading.connected = true;
  reading.stable = true;
  reading.value = 1.234;
  reading.unit = "kg";
  reading.text = "1,234 kg";
  for (const TillCall call : {TillCall::Handshake, TillCall::Status, TillCall::ScaleRead,
                              TillCall::ScaleZero, TillCall::ScaleClearTare}) {
    int commands = 0;
    const TillAnswer answer = AnswerTill(call, "POST", body, reading, [&](TillCall sent) {
      FUZZ_REQUIRE(sent == call);
      ++commands;
      return std::string();
    });
    FUZZ_REQUIRE(answer.status == 200);
    FUZZ_REQUIRE(answer.body.rfind("{\"jsonrpc\": \"2.0\", \"id\": ", 0) == 0);
    FUZZ_REQUIRE(answer.body.back() == '}');
    for (const char c : answer.body) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20);
    FUZZ_REQUIRE(ValidUtf8(answer.body));
    FUZZ_REQUIRE(answer.body.find("\"id\": " + request.id + ", ") != std::string::npos);
    FUZZ_REQUIRE((answer.body.find("\"error\": ") != std::string::npos) == (request.error != 0 || call == TillCall::ScaleClearTare));
    FUZZ_REQUIRE(commands <= (call == TillCall::ScaleZero ? 1 : 0));
  }
  // The body as a path: only the paths of the shapes answer.
  const TillCall call = TillCallOf(body, {true, true});
  if (call != TillCall::None) FUZZ_REQUIRE(body.substr(0, 1) == "/");
  return 0;
}
