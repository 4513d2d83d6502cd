// Protocol 4: laboratory scales sending their reading as text lines of 16
// characters and CR LF. Characters 1-5 go to the zero indicator label,
// 7-16 to the weight panel, as the scale wrote them; nothing is interpreted.
#include <cstring>
#include <string_view>

#include "base/Cp1251.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"

namespace scale {
namespace {

constexpr uint32_t StateFieldStart = 0;
constexpr uint32_t StateFieldLength = 5;
constexpr uint32_t WeightFieldStart = 6;
constexpr uint32_t WeightFieldLength = 10;

// A field of the line, up to its end or a zero byte inside it.
std::string LineField(std::span<const uint8_t> line, uint32_t start, uint32_t length) {
  const char* field = reinterpret_cast<const char*>(line.data() + start);
  return Cp1251ToUtf8(std::string_view(field, strnlen(field, length)));
}

}  // namespace

std::optional<SerialAnswer> ParseLabLine(std::span<const uint8_t> line, SerialDecoderState&) {
  if (line.size() != LabLineLength) return std::nullopt;
  Reading reading = StateReading(ReadingState::ScaleText);
  reading.StateField = LineField(line, StateFieldStart, StateFieldLength);
  reading.Text = LineField(line, WeightFieldStart, WeightFieldLength);
  return SerialAnswer{reading, std::nullopt, std::nullopt};
}

void LabTextNoConnection() {
  PublishReading(StateReading(ReadingState::NoLink));
  ShowStateField("");
}

}  // namespace scale
