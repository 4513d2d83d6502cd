#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace scale {

// What went over the wire, for a technician on site: every byte sent to and
// received from the scale, and lines of the program's own (connections,
// protocol changes). Off until StartTrace.
//
// One line per event, UTF-8 text with LF line ends, local time:
//   14:03:05.123 COM > 4A
//   14:03:05.141 COM < 00 01 D2 04 00
//   14:03:06.002 UDP > 01 02 03 (to 255.255.255.255:5001)
//   14:03:06.010 UDP < 01 02 03 (from 192.168.0.7:5001)
//   14:03:06.500 TCP > 10 00 (to 192.168.0.7:5001)
//   14:03:06.520 TCP < 10 00 25 (from 192.168.0.7:5001)
//   14:03:05.000 ** protocol 1: ...
// ">" is sent, "<" received. Serial bytes received back to back (less than
// TraceBurstGap apart, nothing sent between) share one line of at most
// TraceBurstBytes bytes; each datagram and each piece of the stream is a
// line. The time is when the program passed the bytes on or took them.
// Each file starts with a "**" line that holds the date, and another such
// line follows midnight.
//
// The calls only queue the event; a thread of the trace formats and writes
// it, so a slow disk never holds up the exchange. Safe from any thread.

inline constexpr uint64_t DefaultTraceLimit = 10 * 1024 * 1024;
inline constexpr auto TraceBurstGap = std::chrono::milliseconds(30);
inline constexpr size_t TraceBurstBytes = 64;

enum class TraceChannel { Serial, Udp, Tcp };
enum class TraceDirection { Sent, Received };

// Starts the trace into path, after what a file already there holds; a
// trace already running is stopped first. Once a regular file would pass
// limitBytes, it becomes <path>.1 (replacing an older one) and a new file
// starts. False, with the reason in whyNot, when the file cannot be opened.
bool StartTrace(const std::string& path, std::string* whyNot = nullptr,
                uint64_t limitBytes = DefaultTraceLimit);
// Writes what is still queued and closes the file; nothing when off.
void StopTrace();
// The file of the running trace; "" when off.
std::string TracePath();

// Bytes that passed a link. peerAddress (IPv4, host order) and peerPort name
// the other end of a datagram; 0 leaves it out. Costs one atomic load when
// the trace is off.
void TraceBytes(TraceChannel channel, TraceDirection direction, const uint8_t* bytes,
                size_t count, uint32_t peerAddress = 0, uint16_t peerPort = 0);
// A line of the program's own, after "**".
void TraceNote(const std::string& text);

// The time as the trace writes it: HH:MM:SS.mmm in local time.
std::string TraceTime(std::chrono::system_clock::time_point when);

}  // namespace scale
