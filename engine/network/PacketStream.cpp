#include "engine/network/PacketStream.h"

#include <algorithm>

#include "engine/network/Packets.h"

namespace scale {
namespace {

// Where the next signature starts; at the end, a partial signature counts,
// since its rest may still come.
size_t SignatureStart(const std::vector<uint8_t>& bytes, size_t from) {
  for (size_t at = from; at < bytes.size(); ++at) {
    const size_t compared = std::min(PacketSignature.size(), bytes.size() - at);
    if (std::equal(PacketSignature.begin(), PacketSignature.begin() + compared,
                   bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      return at;
  }
  return bytes.size();
}

// Whether a whole signature starts at an offset in [from, to).
bool SignatureWithin(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  for (size_t at = from; at < to && at + PacketSignature.size() <= bytes.size(); ++at)
    if (std::equal(PacketSignature.begin(), PacketSignature.end(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      return true;
  return false;
}

}  // namespace

void PacketStream::Append(const uint8_t* bytes, size_t length) {
  bytes_.insert(bytes_.end(), bytes, bytes + length);
}

std::optional<std::vector<uint8_t>> PacketStream::Next() {
  for (;;) {
    bytes_.erase(bytes_.begin(),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(SignatureStart(bytes_, 0)));
    if (bytes_.size() < PacketHeaderSize) return std::nullopt;
    const size_t size = PacketSize(bytes_[PacketKindOffset]);
    if (size == 0) {
      // Unknown kind: no size to skip, so look for the next signature.
      bytes_.erase(bytes_.begin(),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(SignatureStart(bytes_, 1)));
      continue;
    }
    // A packet cut short is followed by the next one: its bytes would be
    // read as the rest of this packet, so it is dropped.
    if (SignatureWithin(bytes_, 1, std::min(size, bytes_.size()))) {
      bytes_.erase(bytes_.begin(),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(SignatureStart(bytes_, 1)));
      continue;
    }
    if (bytes_.size() < size) return std::nullopt;
    std::vector<uint8_t> packet(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
    return packet;
  }
}

void PacketStream::Clear() { bytes_.clear(); }

}  // namespace scale
