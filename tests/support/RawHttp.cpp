/*
 * Speaks HTTP over plain loopback sockets, so that a test sees an answer as the server sent it.
 * RawHttp makes one exchange on its own connection, while EventStream keeps its connection and
 * gathers text until it is closed. Both collect received bytes in a raw buffer, cut the head off
 * at the first blank line, and share the same helpers for status, headers and chunks. An
 * EventStream receives only inside WaitFor, so its status and text stand still between calls.
 */
#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace scale::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Never negative: poll takes a negative timeout as no limit at all, so a deadline already passed
// must become 0.
std::chrono::milliseconds Left(Clock::time_point end) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

// Waits for the socket to be readable until `end`; false when the time is up.
bool Readable(int fd, Clock::time_point end) {
  pollfd ready{fd, POLLIN, 0};
  // A hang-up or socket error also makes poll return more than 0; the recv that follows then
  // reports it.
  return poll(&ready, 1, static_cast<int>(Left(end).count())) > 0;
}

// Undoes the chunked framing of the complete chunks at the start of `raw`,
// appending their data to `text` and leaving the rest in `raw`; true once
// the last chunk came.
bool TakeChunks(std::string& raw, std::string& text) {
  size_t at = 0;
  bool last = false;
  for (;;) {
    // For "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1 and the size is 5, so "hello" is
    // taken from 3 and the next chunk starts at 1 + 2 + 5 + 2 = 10. There the size 0 ends the
    // loop, and that last chunk stays in the buffer.
    const size_t lineEnd = raw.find("\r\n", at);
    if (lineEnd == std::string::npos) break;
    // Sizes are hexadecimal, "1a" being 26; the number ends at the first character that is no hex
    // digit, so a chunk extension after ';' is ignored.
    const size_t size = std::strtoul(raw.c_str() + at, nullptr, 16);
    if (size == 0) {
      last = true;
      break;
    }
    // A chunk that has not come whole, with its closing CR LF, stays in the buffer together with
    // its size line, so the next call can parse it from the start.
    if (raw.size() < lineEnd + 2 + size + 2) break;
    text.append(raw, lineEnd + 2, size);
    at = lineEnd + 2 + size + 2;
  }
  raw.erase(0, at);
  return last;
}

std::optional<std::string> HeaderIn(const std::string& head, const std::string& name) {
  // Starting at the first line end skips the status line. The last header has no line end of its
  // own, because callers cut the head before the blank line; it then runs to the end of the
  // string.
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t colon = line.find(':');
    // Comparing the lengths first means that a name which is only the beginning of a longer one
    // does not match.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      const size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
    at = end;
  }
  return std::nullopt;
}

int StatusOf(const std::string& head) {
  // "HTTP/1.1 200" is 12 characters long and its code starts at index 9; anything shorter or of
  // another form gives 0.
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return 0;
  return std::atoi(head.c_str() + 9);
}

}  // namespace

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // the same address.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ListeningOnLoopback(int port) {
  const int fd = ConnectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

std::optional<std::string> HttpAnswer::Header(const std::string& name) const {
  return HeaderIn(head, name);
}

std::string Request(const std::string& method, const std::string& target, int port,
                    const std::string& extraHeaders) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

HttpAnswer RawHttp(int port, const std::string& request, std::chrono::milliseconds limit) {
  HttpAnswer answer;
  const auto start = Clock::now();
  const auto end = start + limit;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return answer;
  size_t sent = 0;
  while (sent < request.size()) {
    // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return; otherwise SIGPIPE would by default end the test
    // process.
    const ssize_t wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
  std::string raw;
  bool complete = false;
  std::string body;
  while (!complete && Readable(fd, end)) {
    char buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    raw.append(buffer, static_cast<size_t>(got));
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    if (answer.head.empty()) {
      answer.head = raw.substr(0, headEnd);
      raw.erase(0, headEnd + 4);
    }
    const auto encoding = answer.Header("Transfer-Encoding");
    const auto length = answer.Header("Content-Length");
    if (encoding && encoding->find("chunked") != std::string::npos) {
      complete = TakeChunks(raw, body);
    } else if (length) {
      complete = raw.size() >= std::strtoul(length->c_str(), nullptr, 10);
    }
  }
  // When the blank line never came but at least one line did, what was received stands as the
  // head, so its status can still be read.
  if (answer.head.empty() && raw.find("\r\n") != std::string::npos) answer.head = raw;
  answer.status = StatusOf(answer.head);
  const auto encoding = answer.Header("Transfer-Encoding");
  answer.body = encoding && encoding->find("chunked") != std::string::npos ? body : raw;
  answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  close(fd);
  return answer;
}

EventStream::EventStream(int port, const std::string& extraHeaders) {
  fd_ = ConnectLoopback(port);
  // After a refused connection the descriptor stays -1, the status stays 0, and WaitFor returns
  // false without waiting.
  if (fd_ < 0) return;
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n" + extraHeaders + "\r\n";
  send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
}

EventStream::~EventStream() { Close(); }

void EventStream::Close() {
  if (fd_ >= 0) close(fd_);
  // Forgetting the descriptor makes a second Close harmless, such as the destructor's: its number
  // may by then belong to another open file.
  fd_ = -1;
}

void EventStream::Take(const char* data, size_t size) {
  raw_.append(data, size);
  // The head may arrive in several pieces, so nothing is decoded until its blank line is there.
  // Bytes that came behind it in the same piece go straight on to the body handling below.
  if (inHead_) {
    const size_t headEnd = raw_.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    const std::string head = raw_.substr(0, headEnd);
    raw_.erase(0, headEnd + 4);
    inHead_ = false;
    status_ = StatusOf(head);
    const auto encoding = HeaderIn(head, "Transfer-Encoding");
    chunked_ = encoding && encoding->find("chunked") != std::string::npos;
  }
  if (chunked_) {
    TakeChunks(raw_, text_);
  } else {
    text_ += raw_;
    raw_.clear();
  }
}

bool EventStream::WaitFor(const std::string& part, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // The body runs at least once, even with a limit of 0: Poll relies on this for one look at the
  // socket without waiting and at most one recv.
  do {
    // Searches all the text since the start and consumes nothing, so waiting again for a part that
    // already came succeeds at once.
    if (text_.find(part) != std::string::npos) return true;
    if (fd_ < 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    // In a do loop, continue goes to the condition, so a timeout or an interrupted poll is settled
    // by the clock there.
    if (poll(&ready, 1, static_cast<int>(Left(end).count())) <= 0) continue;
    char buffer[16384];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      Close();
      return text_.find(part) != std::string::npos;
    }
    Take(buffer, static_cast<size_t>(got));
  } while (Clock::now() < end);
  return text_.find(part) != std::string::npos;
}

}  // namespace scale::testing
