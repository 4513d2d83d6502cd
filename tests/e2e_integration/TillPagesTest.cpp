// The tills' own request and answer handling (tests/e2e_integration/tills/,
// written from Odoo's and Dolibarr's public sources, each piece marked with
// the file and version it follows) in Debian's Chromium, headless, against
// the real display on a simulated platform P7: connect, a stable weight, a
// moving one, a negative one, zero and tare, an error answer, the display
// stopped and started, a silent scale.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One till's page on a site of its own (http://localhost:<sitePort>,
// another site than the display's 127.0.0.1), open in headless Chromium;
// what it shows comes as entries (tills/notes.js).
class TillPage {
 public:
  TillPage(int sitePort, const std::string& script, int version, int displayPort,
           const std::string& odoo = "{}") {
    const std::string tills = std::string(SCALE_SOURCE_DIR) + "/tests/e2e_integration/tills/";
    for (const char* file : {"notes.js", "odoo_legacy.js", "odoo_owl.js", "takepos.js"})
      std::filesystem::copy_file(tills + file, site_.File(file));
    std::filesystem::copy_file("/usr/share/javascript/jquery/jquery.js", site_.File("jquery.js"));
    std::ofstream(site_.File("index.html"))
        << "<meta charset=\"utf-8\"><pre id=\"till\"></pre>\n"
           "<script src=\"jquery.js\"></script><script src=\"notes.js\"></script>"
           "<script src=\"" << script << "\"></script>\n"
           "<script>window.odoo = " << odoo << ";\n"
           // jQuery's own event, beside TakePOS's code: whether an answer came.
           "$(document).ajaxComplete((event, xhr, settings) => { if (settings.url.endsWith('/scale/index.php')) "
           "note('answered ' + xhr.status); });\n"
           "openTill(" << version << ", \"http://127.0.0.1:" << displayPort << "\");</script>\n";
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", std::to_string(sitePort), "--bind", "127.0.0.1",
        "--directory", site_.Path()});
    listening = WaitFor([&] { return ListeningOnLoopback(sitePort); }, 5s, 20ms);
    browser_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(SCALE_SOURCE_DIR) + "/tests/e2e_integration/browser_page.py",
        "http://localhost:" + std::to_string(sitePort) + "/index.html", "till", "170"});
  }
  ~TillPage() {
    browser_->CloseStdin();
    browser_->Wait(15s);
  }

  // Waits for the entry `entry` after the last one found; true when it came
  // within the limit.
  bool Shows(const std::string& entry, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      for (size_t at = next_; at < entries_.size(); ++at)
        if (entries_[at] == entry) {
          next_ = at + 1;
          return true;
        }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return false;
      const auto line = browser_->ReadLine(left);
      if (!line) return false;
      if (line->rfind("charset\t", 0) == 0) continue;
      entries_.clear();
      const std::string text = line->substr(line->find('\t') + 1);
      for (size_t from = 0;;) {
        const size_t bar = text.find(" | ", from);
        entries_.push_back(text.substr(from, bar - from));
        if (bar == std::string::npos) break;
        from = bar + 3;
      }
    }
  }
  // Whether an entry that starts with `part` comes within the limit.
  bool ShowsAny(const std::string& part, std::chrono::milliseconds limit) {
    const size_t from = next_;
    Shows("\x01never", limit);
    for (size_t at = from; at < entries_.size(); ++at)
      if (entries_[at].rfind(part, 0) == 0) return true;
    return false;
  }
  // The cashier's action: a call of the till's own functions.
  void Do(const std::string& script) { browser_->Write(script + "\n"); }
  std::string Seen() const { return ::testing::PrintToString(entries_); }

  bool listening = false;

 private:
  TempDir site_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> browser_;
  std::vector<std::string> entries_;
  size_t next_ = 0;
};

// The display on a simulated platform P7 with Odoo's and TakePOS's shapes,
// and a till's page whose site is listed by name, so that it may zero and
// tare.
struct TillAtStation {
  TillAtStation(const char* script, int version, const std::string& odoo = "{}", int protocol = 3)
      : station({"--protocol", std::to_string(protocol), "--stdin", "--script", "weight 1.234"}, protocol),
        sitePort(FreeLoopbackPort()) {
    station.Set("Http_On", "0");
    station.Set("Odoo_Proxy", "1");
    station.Set("TakePos", "1");
    station.Set("Http_Origins", "*, http://localhost:" + std::to_string(sitePort));
    started = station.Start(protocol == 3 ? "1,234 kg" : "  1.234 kg");
    if (started) page = std::make_unique<TillPage>(sitePort, script, version, station.Port(), odoo);
  }
  void Scale(const std::string& steps) { station.Scale().process.Write(steps); }
  // The display stopped and, once the till saw it go, started again: true
  // once it shows `shown`.
  bool Restart(const std::string& shown, const std::function<bool()>& seenGone) {
    if (station.Display().Stop(SIGTERM, 10s) != 0 || !seenGone()) return false;
    return station.Start(shown);
  }

  HttpStation station;
  int sitePort;
  bool started = false;
  std::unique_ptr<TillPage> page;
};

#define OPEN_TILL(name, ...)                                      \
  REQUIRE_ISOLATED_NETWORK();                                     \
  TillAtStation name(__VA_ARGS__);                                \
  ASSERT_TRUE(name.started) << name.station.Display().Stderr();   \
  ASSERT_TRUE(name.page->listening);                              \
  TillPage& till = *name.page

// Odoo before its OWL services (10, 14) and on them (17): the scale screen
// shows the weight live, 0 when it cannot be read; a module's calls of the
// proxy settle with the answer or the error's message.
void OdooTillWeighs(const char* script, int version) {
  OPEN_TILL(at, script, version);
  EXPECT_TRUE(till.Shows("status connected", 30s)) << till.Seen();
  EXPECT_TRUE(till.Shows("weight 1.234", 5s)) << "a stable weight " << till.Seen();
  at.Scale("settle 4\nweight 2.5\n");
  EXPECT_TRUE(till.Shows("weight 2.5", 3s)) << "a moving weight, as it moves " << till.Seen();
  at.Scale("settle 0\nweight -0.5\n");
  EXPECT_TRUE(till.Shows("weight 0", 3s)) << "a negative weight reads 0 " << till.Seen();
  at.Scale("weight 1.234\n");
  EXPECT_TRUE(till.Shows("weight 1.234", 3s)) << till.Seen();

  till.Do("till.call('scale_tare')");
  EXPECT_TRUE(till.Shows("scale_tare: true", 5s)) << till.Seen();
  EXPECT_TRUE(till.Shows("weight 0", 3s)) << "the net weight after the tare " << till.Seen();
  till.Do("till.call('scale_zero')");
  EXPECT_TRUE(till.Shows("scale_zero: true", 5s)) << till.Seen();
  EXPECT_TRUE(WaitFor([&] { return !at.station.TraceLinesWith("COM > 0D").empty() &&
                                   !at.station.TraceLinesWith("COM > 0E").empty(); }, 3s, 50ms))
      << "the tare and the zero went out to the platform";
  // An error answer settles the call, with its reason.
  till.Do("till.call('scale_clear_tare')");
  EXPECT_TRUE(till.Shows("scale_clear_tare: error the scale takes no command to clear the tare", 5s))
      << till.Seen();

  ASSERT_TRUE(at.Restart("0,000 kg", [&] { return till.Shows("status disconnected", 12s); })) << till.Seen();
  EXPECT_TRUE(till.Shows("status connected", 12s)) << "the till comes back by itself " << till.Seen();
  at.Scale("weight 1.5\n");
  EXPECT_TRUE(till.Shows("weight 0.266", 5s)) << "1.5 kg on a platform zeroed at 1.234 " << till.Seen();

  at.Scale("quit\n");
  EXPECT_TRUE(till.Shows("weight 0", 8s)) << "no weight from a silent scale " << till.Seen();
}

TEST(TillPagesTest, Odoo10) { OdooTillWeighs("odoo_legacy.js", 10); }
TEST(TillPagesTest, Odoo14) { OdooTillWeighs("odoo_legacy.js", 14); }
TEST(TillPagesTest, Odoo17) { OdooTillWeighs("odoo_owl.js", 17); }

// Odoo 18's scale service: the weight live while the proxy and its scale
// are connected, the tare the till's own, the error shown to the cashier.
TEST(TillPagesTest, Odoo18) {
  OPEN_TILL(at, "odoo_owl.js", 18);
  EXPECT_TRUE(till.Shows("status connected", 30s)) << till.Seen();
  EXPECT_TRUE(till.Shows("weight 1.234", 5s)) << till.Seen();
  at.Scale("settle 4\nweight 2.5\n");
  EXPECT_TRUE(till.Shows("weight 2.5", 3s)) << "live while it moves " << till.Seen();
  at.Scale("settle 0\nweight -0.5\n");
  EXPECT_TRUE(till.Shows("weight 0", 3s)) << till.Seen();
  at.Scale("weight 1.234\n");
  EXPECT_TRUE(till.Shows("weight 1.234", 3s)) << till.Seen();
  // The platform's zero through the proxy, then the till's own tare.
  till.Do("till.call('scale_zero')");
  EXPECT_TRUE(till.Shows("scale_zero: true", 5s)) << till.Seen();
  EXPECT_TRUE(till.Shows("weight 0", 3s)) << till.Seen();
  at.Scale("weight 2.234\n");
  EXPECT_TRUE(till.Shows("weight 1", 3s)) << till.Seen();
  till.Do("till.tare()");
  EXPECT_TRUE(till.Shows("weight 0", 3s)) << "the till's own tare " << till.Seen();
  at.Scale("weight 2.734\n");
  EXPECT_TRUE(till.Shows("weight 0.5", 3s)) << till.Seen();
  till.Do("till.call('scale_clear_tare')");
  EXPECT_TRUE(till.Shows("scale_clear_tare: error the scale takes no command to clear the tare", 5s))
      << till.Seen();

  ASSERT_TRUE(at.Restart("1,500 kg", [&] { return till.Shows("status disconnected", 12s); })) << till.Seen();
  EXPECT_TRUE(till.Shows("status connected", 12s)) << till.Seen();
  at.Scale("weight 3.234\n");
  EXPECT_TRUE(till.Shows("weight 1", 5s)) << "measuring again " << till.Seen();

  at.Scale("quit\n");
  EXPECT_TRUE(till.Shows("error Cannot weigh product - Scale is not connected to IoT Box", 10s)) << till.Seen();
}

// TakePOS takes the number it gets as the line's: a stable weight, after
// waiting for one, and no number otherwise (its .done() does not run). On
// a laboratory scale, which tells stability with each weight.
TEST(TillPagesTest, TakePos) {
  OPEN_TILL(at, "takepos.js", 0, "{}", 4);
  const auto press = [&] { till.Do("till.WeighingScale()"); };
  EXPECT_TRUE(till.Shows("ready", 30s)) << till.Seen();
  press();
  EXPECT_TRUE(till.Shows("number=1.234", 5s)) << till.Seen();

  const auto put = Clock::now();
  at.Scale("settle 1.5\nweight 2.5\n");
  EXPECT_TRUE(at.station.Display().WaitForLine("Panel_Scale\t  2.500 kg", 3s));
  press();
  EXPECT_TRUE(till.Shows("number=2.5", 5s)) << till.Seen();
  EXPECT_GT(Clock::now() - put, 1200ms) << "the number came once the load had settled";

  // A load that keeps moving for three seconds.
  std::string moving = "settle 8\n";
  for (int step = 0; step < 10; ++step) moving += "weight 3." + std::to_string(step) + "\nwait 0.3\n";
  at.Scale(moving);
  EXPECT_TRUE(at.station.Display().WaitForLine("Panel_Scale\t  3.100 kg", 3s));
  press();
  EXPECT_TRUE(till.Shows("answered 503", 5s)) << "no stable weight in time " << till.Seen();
  at.Scale("settle 0\nweight -0.5\n");
  std::this_thread::sleep_for(1500ms);
  press();
  EXPECT_TRUE(till.Shows("answered 503", 5s)) << "nor a negative one " << till.Seen();

  at.Scale("weight 1\n");
  EXPECT_TRUE(at.station.Display().WaitForLine("Panel_Scale\t  1.000 kg", 5s));
  ASSERT_TRUE(at.Restart("  1.000 kg", [&] {
    press();
    return till.Shows("answered 0", 5s);
  })) << till.Seen();
  press();
  EXPECT_TRUE(till.Shows("number=1", 5s)) << "the display back " << till.Seen();

  at.Scale("quit\n");
  EXPECT_TRUE(WaitFor([&] {
    press();
    return till.Shows("answered 503", 3s);
  }, 12s, 0ms)) << "no number from a silent scale " << till.Seen();
  EXPECT_FALSE(till.ShowsAny("number=", 500ms)) << till.Seen();
}

// Odoo 18's hello as its later releases send it with point_of_sale.use_lna:
// Chromium refuses "local" for the display's loopback address; without the
// switch, or declaring "loopback", the till connects.
TEST(TillPagesTest, Odoo18LocalNetworkAccess) {
  REQUIRE_ISOLATED_NETWORK();
  struct Case {
    const char* odoo;
    const char* status;
  };
  const Case cases[] = {
      {"{use_lna: true, targetAddressSpace: 'local'}", "status disconnected"},
      {"{use_lna: true, targetAddressSpace: 'loopback'}", "status connected"},
      {"{use_lna: false}", "status connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.odoo);
    TillAtStation at("odoo_owl.js", 18, c.odoo);
    ASSERT_TRUE(at.started) << at.station.Display().Stderr();
    EXPECT_TRUE(at.page->Shows(c.status, 30s)) << at.page->Seen();
  }
}

}  // namespace
}  // namespace scale::testing
