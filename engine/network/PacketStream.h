#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scale {

// Gathers the packets of a byte stream, which may arrive in pieces; the
// packets handed out are the same however the bytes were split. Bytes that
// do not start with the signature are dropped up to the next signature; a
// packet is handed out only once all the bytes of its kind have arrived. A
// signature followed by a kind that is not known is dropped as well, and so
// is a packet cut short: one with a signature inside its extent. A packet
// whose last byte is F8, or last two bytes F8 55, waits for the bytes after
// it, since they may complete a signature that began inside it.
class PacketStream {
 public:
  void Append(const uint8_t* bytes, size_t length);
  // The first whole packet, taken out of the stream; nothing while the first
  // packet is still incomplete.
  std::optional<std::vector<uint8_t>> Next();
  // Forgets everything gathered (a new connection, or the rest of a receive
  // that is not wanted).
  void Clear();

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace scale
