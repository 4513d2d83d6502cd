#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scale::testing {

// Reads from a descriptor (stream socket, pipe or terminal) until `count`
// bytes came or the time is up; what came.
std::vector<uint8_t> ReadBytes(int fd, size_t count, std::chrono::milliseconds timeout);

}  // namespace scale::testing
