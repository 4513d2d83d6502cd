#include "engine/network/PacketStream.h"

#include <algorithm>

#include "engine/network/Packets.h"

namespace scale {
namespace {

// Where the first signature starting in [from, to) is; at the end of the
// bytes, a partial signature counts, since its rest may still come. Past the
// range: the end of the range.
size_t SignatureStart(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  to = std::min(to, bytes.size());
  for (size_t at = from; at < to; ++at) {
    const size_t compared = std::min(PacketSignature.size(), bytes.size() - at);
    if (std::equal(PacketSignature.begin(), PacketSignature.begin() + compared,
                   bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      return at;
  }
  return to;
}

size_t SignatureStart(const std::vector<uint8_t>& bytes, size_t from) {
  return SignatureStart(bytes, from, bytes.size());
}

void DropBefore(std::vector<uint8_t>& bytes, size_t at) {
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

void PacketStream::Append(const uint8_t* bytes, size_t length) {
  bytes_.insert(bytes_.end(), bytes, bytes + length);
}

std::optional<std::vector<uint8_t>> PacketStream::Next() {
  for (;;) {
    DropBefore(bytes_, SignatureStart(bytes_, 0));
    if (bytes_.size() < PacketHeaderSize) return std::nullopt;
    const size_t size = PacketSize(bytes_[PacketKindOffset]);
    if (size == 0) {
      // Unknown kind: no size to skip, so look for the next signature.
      DropBefore(bytes_, SignatureStart(bytes_, 1));
      continue;
    }
    const size_t next = SignatureStart(bytes_, 1, size);
    if (next < size) {
      // A packet cut short is followed by the next one: its bytes would be
      // read as the rest of this packet, so it is dropped.
      if (next + PacketSignature.size() <= bytes_.size()) {
        DropBefore(bytes_, next);
        continue;
      }
      // The packet's last bytes may begin a signature; only the bytes after
      // them tell, so wait rather than let the split decide.
      return std::nullopt;
    }
    if (bytes_.size() < size) return std::nullopt;
    std::vector<uint8_t> packet(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
    DropBefore(bytes_, size);
    return packet;
  }
}

void PacketStream::Clear() { bytes_.clear(); }

}  // namespace scale
