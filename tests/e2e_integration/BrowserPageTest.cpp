// The README's page, as it stands there, in Debian's Chromium (headless),
// served from another site than the display's interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The page the README shows, with the interface's port in place of 8765.
std::string ReadmePage(int port) {
  std::ifstream readme(std::string(SCALE_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  const size_t start = all.find("```html\n");
  const size_t end = all.find("```", start + 8);
  if (start == std::string::npos || end == std::string::npos) return "";
  std::string page = all.substr(start + 8, end - start - 8);
  for (size_t at; (at = page.find("8765")) != std::string::npos;)
    page.replace(at, 4, std::to_string(port));
  return page;
}

// The browser's lines "MS<TAB>TEXT" until one shows `text`; false after the limit.
bool Shows(ChildProcess& browser, const std::string& text, std::chrono::milliseconds limit,
           std::vector<std::string>& seen) {
  if (!seen.empty() && seen.back() == text) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto line = browser.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!line) return false;
    const std::string shown = line->substr(line->find('\t') + 1);
    seen.push_back(shown);
    if (shown == text) return true;
  }
  return false;
}

// A page on a site of its own, http://localhost:<sitePort>, open in headless
// Chromium, which prints the text of the page's element "weight" as it
// changes: another site than the interface's 127.0.0.1.
struct PageInBrowser {
  PageInBrowser(const std::string& page, int sitePort, int seconds) {
    std::ofstream(site.File("index.html")) << page;
    server = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", std::to_string(sitePort), "--bind", "127.0.0.1",
        "--directory", site.Path()});
    listening = WaitFor([&] { return ListeningOnLoopback(sitePort); }, 5s, 20ms);
    browser = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(SCALE_SOURCE_DIR) + "/tests/e2e_integration/browser_page.py",
        "http://localhost:" + std::to_string(sitePort) + "/index.html", "weight",
        std::to_string(seconds)});
  }
  TempDir site;
  std::unique_ptr<ChildProcess> server;
  bool listening = false;
  std::unique_ptr<ChildProcess> browser;
};

TEST(BrowserPageTest, ReadmePageFollowsTheScaleAndShowsNoNumberWithoutIt) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station({"--protocol", "2", "--stdin", "--script", "weight 1.234"}, 2);
  ASSERT_TRUE(station.Start("1,234 kg")) << station.Display().Stderr();

  const std::string page = ReadmePage(station.Port());
  ASSERT_FALSE(page.empty()) << "no ```html block in the README";
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 5) << "five lines, as the README says";
  PageInBrowser opened(page, FreeLoopbackPort(), 40);
  ASSERT_TRUE(opened.listening);
  ChildProcess& browser = *opened.browser;
  const auto charset = browser.ReadLine(30s);
  ASSERT_TRUE(charset) << browser.Stderr();
  EXPECT_EQ(*charset, "charset\tUTF-8");
  std::vector<std::string> seen;
  EXPECT_TRUE(Shows(browser, "1.234 kg", 10s, seen)) << "the value, formatted by the page";
  station.Scale().process.Write("weight 2.5\n");
  EXPECT_TRUE(Shows(browser, "2.500 kg", 5s, seen)) << "and its change";

  // The display stops: the page no longer shows a weight; it comes back
  // with the display.
  station.Display().Stop(SIGTERM, 10s);
  EXPECT_TRUE(Shows(browser, "—", 2s, seen));
  ASSERT_TRUE(station.Start("2,500 kg")) << station.Display().Stderr();
  EXPECT_TRUE(Shows(browser, "2.500 kg", 10s, seen)) << "the page reconnects by itself: "
                                                     << ::testing::PrintToString(seen);

  // The scale goes silent: no number after it, and soon a dash.
  station.Scale().process.Write("quit\n");
  const size_t before = seen.size();
  EXPECT_TRUE(Shows(browser, "—", 7s, seen)) << ::testing::PrintToString(seen);
  for (size_t i = before; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], "—") << "shown after the scale quit";
  }
  browser.CloseStdin();
  browser.Wait(15s);
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// Odoo's till as Chromium runs it: fetch() for hello, then XHR POSTs of
// JSON (Content-Type: application/json, so Chromium asks first), as
// addons/point_of_sale/static/src/app/hardware_proxy/hardware_proxy_service.js
// and addons/web/static/src/core/network/rpc.js make them; the page shows
// the scale's status and what scale_read gives every 500 ms, and then what
// the zero command gives.
TEST(BrowserPageTest, OdooTillPageReadsAndZeroesThroughChromiumsOwnChecks) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station({"--protocol", "3", "--stdin", "--script", "weight 1.234"}, 3);
  const int sitePort = FreeLoopbackPort();
  station.Set("Http_On", "0");
  station.Set("Odoo_Proxy", "1");
  station.Set("Http_Origins", "http://localhost:" + std::to_string(sitePort));
  ASSERT_TRUE(station.Start("1,234 kg")) << station.Display().Stderr();

  std::ostringstream page;
  page << "<meta charset=\"utf-8\"><output id=\"weight\">…</output><script>\n"
         "const url = \"http://127.0.0.1:" << station.Port() << "\", out = document.getElementById(\"weight\");\n"
      << R"(let id = 0;
const rpc = (name) => new Promise((resolve, reject) => {
  const xhr = new XMLHttpRequest();
  xhr.open("POST", `${url}/hw_proxy/${name}`);
  xhr.setRequestHeader("Content-Type", "application/json");
  xhr.onload = () => { const reply = JSON.parse(xhr.response); reply.error ? reject(reply.error) : resolve(reply.result); };
  xhr.onerror = () => reject({message: "network"});
  xhr.send(JSON.stringify({id: ++id, jsonrpc: "2.0", method: "call", params: {}}));
});
(async () => {
  try {
    if (!(await fetch(`${url}/hw_proxy/hello`)).ok || !(await rpc("handshake"))) throw {message: "no proxy"};
    const status = (await rpc("status_json")).scale.status;
    for (let read = 0; read < 4; ++read) {
      const {weight, info} = await rpc("scale_read");
      out.textContent = `${status} ${weight} ${JSON.stringify(info)}`;
      await new Promise((wait) => setTimeout(wait, 500));
    }
    out.textContent = `zero: ${await rpc("scale_zero")}`;
  } catch (error) { out.textContent = `error: ${error.message}`; }
})();
</script>
)";
  PageInBrowser opened(page.str(), sitePort, 30);
  ASSERT_TRUE(opened.listening);
  ChildProcess& browser = *opened.browser;
  ASSERT_TRUE(browser.ReadLine(30s)) << browser.Stderr();
  std::vector<std::string> seen;
  EXPECT_TRUE(Shows(browser, "connected 1.234 \"ok\"", 10s, seen)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(Shows(browser, "zero: true", 5s, seen)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(WaitFor([&] { return !station.TraceLinesWith("COM > 0E").empty(); }, 3s, 50ms))
      << "the zero went out to the platform";
  browser.CloseStdin();
  browser.Wait(15s);
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
