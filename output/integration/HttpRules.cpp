#include "output/integration/HttpRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace scale {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name or address of a Host header, without its port, brackets and a
// final dot: "[::1]:8765" gives "::1", "LocalHost.:80" "localhost".
std::string HostName(const std::string& host) {
  std::string name;
  if (!host.empty() && host.front() == '[') {
    name = host.substr(1, host.find(']') - 1);
  } else {
    name = host.substr(0, host.find(':'));
  }
  name = Lower(name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// A page's name rebound to this computer in the DNS still sends its own
// name: only loopback names and addresses, and the one listened on, are ours.
bool OurHost(const std::string& address, const std::string& host) {
  const std::string name = HostName(host);
  const std::string suffix = ".localhost";
  return LoopbackAddress(name) || name == Lower(address) ||
         (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

PageAccess AccessOf(const std::vector<std::string>& origins, const std::string& origin) {
  PageAccess access = PageAccess::None;
  for (const std::string& listed : origins) {
    if (!origin.empty() && listed == origin) return PageAccess::Everything;
    if (listed == "*") access = PageAccess::Weight;
  }
  return access;
}

// application/json, with or without parameters (charset).
bool JsonContent(const std::string& contentType) {
  const std::string type = Lower(contentType.substr(0, contentType.find(';')));
  const size_t end = type.find_last_not_of(" \t");
  return type.substr(0, end == std::string::npos ? 0 : end + 1) == "application/json";
}

HttpVerdict Refusal(HttpVerdict verdict, int status, const std::string& error) {
  verdict.status = status;
  verdict.error = error;
  return verdict;
}

// "Bearer <token>" with the scheme in any case (as HTTP's schemes are) and
// one or more blanks after it; the token compared as a secret.
bool BearerGiven(const std::string& authorization, const std::string& token) {
  const size_t blank = authorization.find(' ');
  if (blank == std::string::npos || Lower(authorization.substr(0, blank)) != "bearer") return false;
  const size_t start = authorization.find_first_not_of(' ', blank);
  return SameSecret(start == std::string::npos ? "" : authorization.substr(start), token);
}

}  // namespace

bool LoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr ipv4{};
  return inet_pton(AF_INET, address.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127;
}

bool SameSecret(const std::string& given, const std::string& secret) {
  unsigned difference = given.size() != secret.size();
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^
                  static_cast<unsigned char>(secret.empty() ? 0 : secret[i % secret.size()]);
  return difference == 0;
}

HttpVerdict Judge(const HttpAccessRules& rules, const HttpRequestView& request) {
  HttpVerdict verdict;
  const bool tokenGiven = !rules.token.empty() && BearerGiven(request.authorization, rules.token);
  if (!tokenGiven && !request.host.empty() && !OurHost(rules.address, request.host))
    return Refusal(verdict, 421, "this interface answers for this computer's loopback names only, not " +
                                     HostName(request.host));

  // A page's request: it names its origin, or the browser tells that it
  // comes from another site. A program's carries neither.
  const bool fromPage = !request.origin.empty() || request.fetchSite == "cross-site" ||
                        request.fetchSite == "same-site";
  const PageAccess access = AccessOf(rules.origins, request.origin);
  if (!request.origin.empty() && (access != PageAccess::None || tokenGiven)) {
    verdict.headers = {{"Access-Control-Allow-Origin", request.origin},
                       {"Access-Control-Expose-Headers", "Link"},
                       {"Vary", "Origin"}};
  }

  // A browser's preflight asks whether its page may read; it carries no token.
  if (request.method == "OPTIONS") {
    if (request.origin.empty() || access == PageAccess::None)
      return Refusal(verdict, 403, "this origin may not read the interface");
    verdict.status = 204;
    // A till posts JSON, and Odoo's in debug mode adds a header of its own.
    const bool till = request.use != PageUse::Read;
    verdict.headers.insert(
        verdict.headers.end(),
        {{"Access-Control-Allow-Methods", till ? "GET, POST" : "GET"},
         {"Access-Control-Allow-Headers",
          till ? "Authorization, Content-Type, X-Debug-Mode, X-Requested-With" : "Authorization"},
         {"Access-Control-Max-Age", "600"}});
    // Reaching this computer from a public site is granted to listed sites only.
    if (request.preflightPrivateNetwork && access == PageAccess::Everything)
      verdict.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    return verdict;
  }

  if (!rules.token.empty() && !tokenGiven) {
    verdict.headers.emplace_back("WWW-Authenticate", "Bearer");
    return Refusal(verdict, 401, "a bearer token is required");
  }
  verdict.weighingEvents = true;
  if (fromPage && !tokenGiven) {
    if (access == PageAccess::None && request.origin.empty())
      return Refusal(verdict, 403, "a request from another site must name its origin");
    if (access == PageAccess::None) return Refusal(verdict, 403, "this origin may not read the interface");
    // Any page could send a command: pages only read, and a till listed by
    // name sends its zero and tare.
    if (request.method != "GET" && request.use == PageUse::Read)
      return Refusal(verdict, 403, "browser pages may only read");
    if (request.use == PageUse::TillCommand && access != PageAccess::Everything)
      return Refusal(verdict, 403, "a till's commands are for the pages listed in Http_Origins only");
    if (request.path == "/weighings" && access != PageAccess::Everything)
      return Refusal(verdict, 403, "the log is for the pages listed in Http_Origins only");
    verdict.weighingEvents = access == PageAccess::Everything;
  }
  // A browser sends a body of another type without asking first; JSON, or
  // no body at all (as curl -X POST sends), it cannot. A till's read is no
  // command: TakePOS posts a form.
  if (request.method == "POST" && request.use != PageUse::TillRead && !tokenGiven &&
      !JsonContent(request.contentType) &&
      (request.hasBody || !request.contentType.empty()))
    return Refusal(verdict, 415, "commands take Content-Type: application/json, or no body at all");
  return verdict;
}

}  // namespace scale
