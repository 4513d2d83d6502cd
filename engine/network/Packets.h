#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The packets of the network scales as plain functions over bytes. Every
// packet starts with the signature F8 55 CE, the bytes 01 00 and a kind byte;
// all wider fields are little-endian. No length field exists on the wire, so
// each kind has a fixed size: a parser refuses fewer bytes than its kind reads.
namespace scale {

inline constexpr std::array<uint8_t, 3> PacketSignature{0xF8, 0x55, 0xCE};
inline constexpr size_t PacketHeaderSize = 6;
inline constexpr size_t PacketKindOffset = 5;

inline constexpr uint8_t KindDiscoveryRequest = 0x00;
inline constexpr uint8_t KindScaleAnswer = 0x01;
inline constexpr uint8_t KindRegistrationReport = 0x02;
inline constexpr uint8_t KindWeightAnswer = 0x10;
inline constexpr uint8_t KindTareAnswer = 0x11;
inline constexpr uint8_t KindPollFirst = 0xA1;
inline constexpr uint8_t KindPollSecond = 0xA0;

// The only subkind of RegistrationReport that carries a registration.
inline constexpr uint8_t RegistrationSubkind = 8;

inline constexpr size_t DiscoveryRequestSize = 8;
inline constexpr size_t ScaleAnswerSize = 8;
inline constexpr size_t RegistrationReportSize = 49;
inline constexpr size_t PollRequestSize = 8;
inline constexpr size_t WeightAnswerSize = 12;
inline constexpr size_t TareAnswerSize = 11;

struct ScaleAnswer {
  uint16_t DeviceType = 0;  // 1 printing scale, 2 terminal-registrar
};

struct RegistrationReport {
  uint8_t Subkind = RegistrationSubkind;
  uint8_t Stable = 0;    // byte 11; carried, never acted on
  uint8_t Year = 0;      // byte 21, printed last
  uint8_t Month = 0;     // byte 22
  uint8_t Day = 0;       // byte 23, printed first
  uint8_t Hours = 0;     // byte 24
  uint8_t Minutes = 0;   // byte 25
  uint8_t Seconds = 0;   // byte 26
  uint32_t Number = 0;   // N, bytes 27..30
  uint8_t Operator = 0;  // OP, byte 36
  uint32_t Plu = 0;      // bytes 37..40
  uint32_t Amount = 0;   // RUB in hundredths, bytes 41..44
  int32_t Weight = 0;    // grams, bytes 45..48
};

struct WeightAnswer {
  int32_t Count = 0;
  uint8_t Unit = 0;    // 0, 1 or 2; anything else is an invalid reading
  uint8_t Stable = 0;  // non-zero = stable
};

struct TareAnswer {
  int32_t Count = 0;
  uint8_t Unit = 0;
};

// The kind byte of a packet that starts with the signature and holds a whole
// header; nothing otherwise.
std::optional<uint8_t> PacketKind(const uint8_t* bytes, size_t length);
// Bytes a packet of this kind occupies; 0 for a kind that is not known.
size_t PacketSize(uint8_t kind);

std::array<uint8_t, DiscoveryRequestSize> BuildDiscoveryRequest();
std::array<uint8_t, ScaleAnswerSize> BuildScaleAnswer(const ScaleAnswer& answer);
std::array<uint8_t, RegistrationReportSize> BuildRegistrationReport(
    const RegistrationReport& report);
// code is KindPollFirst or KindPollSecond.
std::array<uint8_t, PollRequestSize> BuildPollRequest(uint8_t code);
std::array<uint8_t, WeightAnswerSize> BuildWeightAnswer(const WeightAnswer& answer);
std::array<uint8_t, TareAnswerSize> BuildTareAnswer(const TareAnswer& answer);

bool IsDiscoveryRequest(const uint8_t* bytes, size_t length);
std::optional<ScaleAnswer> ParseScaleAnswer(const uint8_t* bytes, size_t length);
// Any subkind; the caller decides which it handles.
std::optional<RegistrationReport> ParseRegistrationReport(const uint8_t* bytes,
                                                          size_t length);
// The poll code (KindPollFirst or KindPollSecond).
std::optional<uint8_t> ParsePollRequest(const uint8_t* bytes, size_t length);
std::optional<WeightAnswer> ParseWeightAnswer(const uint8_t* bytes, size_t length);
std::optional<TareAnswer> ParseTareAnswer(const uint8_t* bytes, size_t length);

}  // namespace scale
