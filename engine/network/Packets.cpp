/*
 * Turns the packets of the network scales into bytes and back, with no sockets and no state kept
 * between calls. A builder starts from Header, which writes the six leading bytes, and then stores
 * its fields at fixed offsets; the parser of the same kind reads them back from those offsets, so
 * the two must change together. Parsers check signature, kind and length before they touch a
 * field, and give nothing when a check fails.
 */
#include "engine/network/Packets.h"

#include <algorithm>

namespace scale {
namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign bit
// of an int. Working by bytes also makes alignment and the machine's byte order irrelevant. The
// caller must have checked that offset + 4 bytes exist.
uint32_t ReadU32(const uint8_t* bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
         uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

// The same four bytes taken as two's complement: FF FF FF FF reads as -1.
int32_t ReadI32(const uint8_t* bytes, size_t offset) {
  return static_cast<int32_t>(ReadU32(bytes, offset));
}

void WriteU32(uint8_t* bytes, size_t offset, uint32_t value) {
  // Lowest byte first: 1000 is 0x3E8 and is stored as E8 03 00 00.
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

void WriteI32(uint8_t* bytes, size_t offset, int32_t value) {
  WriteU32(bytes, offset, static_cast<uint32_t>(value));
}

template <size_t Size>
std::array<uint8_t, Size> Header(uint8_t kind) {
  // The braces zero the whole packet, so bytes no builder sets, such as 7 to 10 of a registration
  // report, go out as 0.
  std::array<uint8_t, Size> packet{};
  std::copy(PacketSignature.begin(), PacketSignature.end(), packet.begin());
  packet[3] = 0x01;
  packet[4] = 0x00;
  packet[PacketKindOffset] = kind;
  return packet;
}

// True when the bytes hold a whole packet of this kind.
bool HoldsPacket(const uint8_t* bytes, size_t length, uint8_t kind) {
  // An empty kind equals no value, not even the 0x00 of a discovery request, so bad bytes fail
  // here before the length counts. Bytes beyond the packet's size are allowed and ignored.
  return PacketKind(bytes, length) == kind && length >= PacketSize(kind);
}

}  // namespace

std::optional<uint8_t> PacketKind(const uint8_t* bytes, size_t length) {
  // The length test comes first because std::equal reads three bytes without knowing where they
  // end.
  if (bytes == nullptr || length < PacketHeaderSize ||
      !std::equal(PacketSignature.begin(), PacketSignature.end(), bytes))
    return std::nullopt;
  return bytes[PacketKindOffset];
}

// PacketStream cuts the stream by these sizes and skips a kind that gives 0, so a new kind must be
// added here before it can arrive that way.
size_t PacketSize(uint8_t kind) {
  switch (kind) {
    case KindDiscoveryRequest: return DiscoveryRequestSize;
    case KindScaleAnswer: return ScaleAnswerSize;
    case KindRegistrationReport: return RegistrationReportSize;
    case KindPollFirst:
    case KindPollSecond: return PollRequestSize;
    case KindWeightAnswer: return WeightAnswerSize;
    case KindTareAnswer: return TareAnswerSize;
    default: return 0;
  }
}

std::array<uint8_t, DiscoveryRequestSize> BuildDiscoveryRequest() {
  return Header<DiscoveryRequestSize>(KindDiscoveryRequest);
}

std::array<uint8_t, ScaleAnswerSize> BuildScaleAnswer(const ScaleAnswer& answer) {
  auto packet = Header<ScaleAnswerSize>(KindScaleAnswer);
  packet[6] = uint8_t(answer.DeviceType);
  packet[7] = uint8_t(answer.DeviceType >> 8);
  return packet;
}

std::array<uint8_t, RegistrationReportSize> BuildRegistrationReport(
    const RegistrationReport& report) {
  auto packet = Header<RegistrationReportSize>(KindRegistrationReport);
  packet[6] = report.Subkind;
  packet[11] = report.Stable;
  packet[21] = report.Year;
  packet[22] = report.Month;
  packet[23] = report.Day;
  packet[24] = report.Hours;
  packet[25] = report.Minutes;
  packet[26] = report.Seconds;
  WriteU32(packet.data(), 27, report.Number);
  packet[36] = report.Operator;
  WriteU32(packet.data(), 37, report.Plu);
  WriteU32(packet.data(), 41, report.Amount);
  WriteI32(packet.data(), 45, report.Weight);
  return packet;
}

std::array<uint8_t, PollRequestSize> BuildPollRequest(uint8_t code) {
  return Header<PollRequestSize>(code);
}

std::array<uint8_t, WeightAnswerSize> BuildWeightAnswer(const WeightAnswer& answer) {
  auto packet = Header<WeightAnswerSize>(KindWeightAnswer);
  WriteI32(packet.data(), 6, answer.Count);
  packet[10] = answer.Unit;
  packet[11] = answer.Stable;
  return packet;
}

std::array<uint8_t, TareAnswerSize> BuildTareAnswer(const TareAnswer& answer) {
  auto packet = Header<TareAnswerSize>(KindTareAnswer);
  WriteI32(packet.data(), 6, answer.Count);
  packet[10] = answer.Unit;
  return packet;
}

bool IsDiscoveryRequest(const uint8_t* bytes, size_t length) {
  return HoldsPacket(bytes, length, KindDiscoveryRequest);
}

std::optional<ScaleAnswer> ParseScaleAnswer(const uint8_t* bytes, size_t length) {
  if (!HoldsPacket(bytes, length, KindScaleAnswer)) return std::nullopt;
  return ScaleAnswer{uint16_t(bytes[6] | bytes[7] << 8)};
}

std::optional<RegistrationReport> ParseRegistrationReport(const uint8_t* bytes,
                                                          size_t length) {
  // The last field ends at 45 + 4 = 49, the size checked here, so the reads below stay inside the
  // packet.
  if (!HoldsPacket(bytes, length, KindRegistrationReport)) return std::nullopt;
  RegistrationReport report;
  report.Subkind = bytes[6];
  report.Stable = bytes[11];
  report.Year = bytes[21];
  report.Month = bytes[22];
  report.Day = bytes[23];
  report.Hours = bytes[24];
  report.Minutes = bytes[25];
  report.Seconds = bytes[26];
  report.Number = ReadU32(bytes, 27);
  report.Operator = bytes[36];
  report.Plu = ReadU32(bytes, 37);
  report.Amount = ReadU32(bytes, 41);
  report.Weight = ReadI32(bytes, 45);
  return report;
}

std::optional<uint8_t> ParsePollRequest(const uint8_t* bytes, size_t length) {
  // Two kinds are valid here, so the check is spelled out instead of using HoldsPacket.
  const auto kind = PacketKind(bytes, length);
  if (!kind || (*kind != KindPollFirst && *kind != KindPollSecond) ||
      length < PollRequestSize)
    return std::nullopt;
  return *kind;
}

std::optional<WeightAnswer> ParseWeightAnswer(const uint8_t* bytes, size_t length) {
  if (!HoldsPacket(bytes, length, KindWeightAnswer)) return std::nullopt;
  // Filled by position: the order must stay that of the struct's members, or Unit and Stable would
  // swap unnoticed.
  return WeightAnswer{ReadI32(bytes, 6), bytes[10], bytes[11]};
}

std::optional<TareAnswer> ParseTareAnswer(const uint8_t* bytes, size_t length) {
  if (!HoldsPacket(bytes, length, KindTareAnswer)) return std::nullopt;
  return TareAnswer{ReadI32(bytes, 6), bytes[10]};
}

}  // namespace scale
