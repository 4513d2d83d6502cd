// What a web till's call makes of any body: the request's id is echoed only
// as a string literal or a number, every answer is one JSON-RPC object, and
// nothing in the body reaches the scale but the command its path names.
//
// Input: the body of a POST, as it comes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "output/integration/PosShapes.h"

using namespace scale;

namespace {

bool IdText(const std::string& id) {
  if (id == "null") return true;
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') {
    for (const char c : id)
      if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
  }
  return !id.empty() && (id[0] == '-' || (id[0] >= '0' && id[0] <= '9')) &&
         id.find_first_not_of("0123456789+-.eE") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> id = JsonRpcId(body);
  if (id) FUZZ_REQUIRE(IdText(*id));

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
    if (id) FUZZ_REQUIRE(answer.body.find("\"id\": " + *id + ", ") != std::string::npos);
    FUZZ_REQUIRE(commands <= (call == TillCall::ScaleZero ? 1 : 0));
  }
  // The body as a path: only the paths of the shapes answer.
  const TillCall call = TillCallOf(body, {true, true});
  if (call != TillCall::None) FUZZ_REQUIRE(body.substr(0, 1) == "/");
  return 0;
}
