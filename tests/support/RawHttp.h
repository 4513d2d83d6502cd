#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace scale::testing {

// A TCP port on loopback that nothing holds at the moment.
int FreeLoopbackPort();
// Whether something accepts connections on that loopback port.
bool ListeningOnLoopback(int port);
// A blocking stream socket connected to 127.0.0.1:port; -1 when refused.
int ConnectLoopback(int port);

// An answer as it came over the wire.
struct HttpAnswer {
  int status = 0;  // 0: none came (closed, reset or timed out first)
  std::string head;  // the status line and the header lines
  std::string body;  // without the chunked framing
  std::chrono::milliseconds took{0};  // from the connection to the end of the answer
  // A header's value (the name in any case); nothing when absent.
  std::optional<std::string> Header(const std::string& name) const;
};

// Sends the bytes as they are on a connection of their own and reads one
// answer: until its length (Content-Length or the last chunk) is complete,
// the connection closes, or the limit passes.
HttpAnswer RawHttp(int port, const std::string& request,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));
// A request with Host 127.0.0.1:port, Connection: close and extra header
// lines (each ending in CR LF).
std::string Request(const std::string& method, const std::string& target, int port,
                    const std::string& extraHeaders = "");

// An event stream (GET /events) read as it comes, its chunked framing undone.
class EventStream {
 public:
  EventStream(int port, const std::string& extraHeaders = "");
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Reads until the text holds `part`, the stream ends or the limit passes.
  bool WaitFor(const std::string& part, std::chrono::milliseconds limit);
  // The status of the answer; 0 before its head came.
  int Status() const { return status_; }
  // Everything after the head, so far.
  const std::string& Text() const { return text_; }
  // Reads what came meanwhile, without waiting.
  void Poll() { WaitFor("\x01never", std::chrono::milliseconds(0)); }
  // Closes the connection, as a reader that leaves.
  void Close();

 private:
  void Take(const char* data, size_t size);

  int fd_ = -1;
  int status_ = 0;
  std::string raw_;  // not yet decoded
  bool inHead_ = true;
  bool chunked_ = false;
  std::string text_;
};

}  // namespace scale::testing
