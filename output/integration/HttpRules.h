#pragma once
#include <string>
#include <vector>

namespace scale {

// Who may ask the JSON interface for what. Programs on this computer read
// everything and send commands; a browser page reads the weight when any
// page may ("*"), the log too when its origin is listed by name, and never
// sends a command (any page could), save a till's zero and tare from a page
// listed by name. The bearer token, when set, opens everything and is
// required of everyone.

// What a resource is to a browser page.
enum class PageUse {
  Read,         // our own: read with GET
  TillRead,     // a till's call for the weight: a POST, of JSON or a form
  TillCommand,  // a till's zero or tare: for the pages listed by name
};

struct HttpRequestView {
  std::string method;
  std::string path;
  std::string host;           // the Host header; "" when absent
  std::string origin;         // the Origin header; "" when absent
  std::string fetchSite;      // the Sec-Fetch-Site header; "" when absent
  std::string authorization;  // the Authorization header
  std::string contentType;    // the Content-Type header
  bool hasBody = false;       // Content-Length or Transfer-Encoding given
  bool preflightPrivateNetwork = false;  // Access-Control-Request-Private-Network: true
  PageUse use = PageUse::Read;
};

struct HttpAccessRules {
  std::string address;  // the address listened on
  std::string token;    // "" for none
  std::vector<std::string> origins;  // pages by origin; "*" lets any page read the weight
};

// What a page may read.
enum class PageAccess { None, Weight, Everything };

struct HttpVerdict {
  int status = 0;     // 0: go on and answer; else refuse with this status
  std::string error;  // why, for the answer's {"error": ...}
  // Headers for a browser page that may read the answer (its refusals too,
  // so that it can read why): Access-Control-Allow-Origin and the like.
  std::vector<std::pair<std::string, std::string>> headers;
  bool weighingEvents = false;  // an event stream carries the log's records
};

// Whether the address is a loopback one (127.0.0.0/8, ::1, localhost).
bool LoopbackAddress(const std::string& address);

// What the interface does with a request before looking at its resource
// (the resource's own errors, 404 and 405, come after this).
HttpVerdict Judge(const HttpAccessRules& rules, const HttpRequestView& request);

// Equal texts, compared in a time that does not tell how much matched.
bool SameSecret(const std::string& given, const std::string& secret);

}  // namespace scale
