// The JSON interface and MQTT as a user runs them: scale-display headless
// (--settings DIR with COM7 on a simulated polled table scale whose loads
// come and go, a trace of the exchange), in a network namespace of its own
// with the scale, the broker and the clients.
//   integration_bench --scenario flood [--seconds N]
//     24 clients read a log of 100,000 records from its start over and over:
//     pages served a second, VmRSS before, at most and after, and the
//     longest pause of the exchange (its longest step from an answer of the
//     scale to the next poll beyond the usual one), beside the same pause
//     over as long without the clients.
//   integration_bench --scenario soak [--minutes N] [--settle-minutes M]
//     MQTT to a broker, two event streams, /weight twice a second and the
//     log (500 records) from its start once a minute: VmRSS growth in MiB an
//     hour, fitted from minute M on (default 15), and the growth from the end
//     of the first minute to minute M. Until then the events the interface
//     keeps for a stream that comes back (the last 1,024) fill: about 1.4 a
//     second here, some 0.8 MiB in all, full after about 12 minutes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/IniFile.h"
#include "support/Bench.h"
#include "support/LogFlood.h"
#include "support/RawHttp.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;
using scale::testing::EventStream;
using scale::testing::RawHttp;
using scale::testing::Request;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";

// Loads of 1.5 and 2.5 kg put on and taken off, over and over.
std::string Loads(int seconds) {
  std::string steps;
  for (int at = 0; at < seconds; at += 8)
    steps += "weight 1.5;wait 2;weight 0;wait 2;weight 2.5;wait 2;weight 0;wait 2;";
  return steps;
}

// The display on the simulated scale, with the JSON interface (and MQTT
// when a broker's port is given) on.
class Display {
 public:
  Display(const TempFolder& home, int seconds, int brokerPort = 0)
      : port_(scale::testing::FreeLoopbackPort()) {
    const std::string build = BuildDir();
    Child::Options quiet;
    quiet.stdoutPipe = true;
    scale_ = std::make_unique<Child>(
        std::vector<std::string>{build + "/scale-sim", "--protocol", "1", "--link",
                                 home.File("COM7"), "--script", Loads(seconds + 60)},
        quiet);
    std::string line;
    if (!scale_->ReadLine(line, 10s)) Fail("scale-sim did not start");
    scale::IniFile settings(home.File("scale-display.ini"));
    std::vector<scale::IniEntry> keys{{"Base", "COM_Port", "7"},
                                      {"Base", "COM_Protocol", "1"},
                                      {"Integration", "Http_On", "1"},
                                      {"Integration", "Http_Port", std::to_string(port_)}};
    if (brokerPort != 0)
      keys.insert(keys.end(), {{"Integration", "Mqtt_On", "1"},
                               {"Integration", "Mqtt_Host", "127.0.0.1"},
                               {"Integration", "Mqtt_Port", std::to_string(brokerPort)}});
    if (!settings.Write(keys)) Fail("cannot write the settings");
    Child::Options options;
    options.environment = {"LC_ALL=ru_RU.UTF-8"};
    options.stderrFile = home.File("display.err");
    display_ = std::make_unique<Child>(
        std::vector<std::string>{build + "/scale-display", "--headless", "--settings", home.Path(),
                                 "--trace", home.File("trace.txt")},
        options);
    const auto end = Clock::now() + 15s;
    while (!scale::testing::ListeningOnLoopback(port_)) {
      if (Clock::now() > end)
        Fail("the JSON interface did not start; see %s", home.File("display.err").c_str());
      std::this_thread::sleep_for(50ms);
    }
  }
  pid_t Pid() const { return display_->Pid(); }
  int Port() const { return port_; }
  long RssKb() const { return StatusKb(display_->Pid(), "VmRSS"); }

 private:
  int port_;
  std::unique_ptr<Child> scale_;
  std::unique_ptr<Child> display_;
};

void Flood(int seconds) {
  TempFolder home;
  scale::testing::WriteLargeLog(home.File("scale-display.txt"), Section, 100000);
  Display display(home, 2 * seconds + 10);
  // The first loads arm the output and write the first record.
  std::this_thread::sleep_for(std::chrono::seconds(8 + seconds));
  const auto quiet = scale::testing::SpacingInTrace(home.File("trace.txt"), "COM <", "COM > 4A");
  const long rssBefore = display.RssKb();
  long rssMost = rssBefore;
  const auto start = Clock::now();
  scale::testing::LogFlood flood(display.Port(), 24);
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(1s);
    rssMost = std::max(rssMost, display.RssKb());
  }
  flood.Stop();
  const double took = Seconds(Clock::now() - start);
  std::this_thread::sleep_for(1s);
  const long rssAfter = display.RssKb();
  const auto all = scale::testing::SpacingInTrace(home.File("trace.txt"), "COM <", "COM > 4A");
  Note("%ld pages served, %ld failed in %.1f s; VmRSS %ld kB before, at most %ld, %ld after; "
       "from an answer to the next poll %ld ms, at most %ld ms quiet, %ld ms in all",
       flood.Served(), flood.Failed(), took, rssBefore, rssMost, rssAfter, all.usual,
       quiet.longest, all.longest);
  Result("http.flood.pages_per_s", flood.Served() / took);
  Result("http.flood.failed", static_cast<double>(flood.Failed()));
  Result("http.flood.rss_before_mb", rssBefore / 1024.0);
  Result("http.flood.rss_most_mb", rssMost / 1024.0);
  Result("http.flood.rss_after_mb", rssAfter / 1024.0);
  Result("http.flood.pause_ms", static_cast<double>(all.longest - all.usual));
  Result("http.flood.quiet_pause_ms", static_cast<double>(quiet.longest - quiet.usual));
}

// Least squares: the slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
  double meanX = 0, meanY = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    meanX += x[i];
    meanY += y[i];
  }
  meanX /= x.size();
  meanY /= y.size();
  double covariance = 0, variance = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    covariance += (x[i] - meanX) * (y[i] - meanY);
    variance += (x[i] - meanX) * (x[i] - meanX);
  }
  return covariance / variance;
}

void Soak(int minutes, int settleMinutes) {
  TempFolder home;
  scale::testing::WriteLargeLog(home.File("scale-display.txt"), Section, 500);
  const int brokerPort = scale::testing::FreeLoopbackPort();
  std::ofstream(home.File("mosquitto.conf"))
      << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\nuser root\n";
  Child broker({"/usr/sbin/mosquitto", "-c", home.File("mosquitto.conf")}, Child::Options{});
  std::this_thread::sleep_for(500ms);
  Display display(home, minutes * 60, brokerPort);
  EventStream first(display.Port()), second(display.Port());
  std::vector<double> hours, rssMb;
  const auto start = Clock::now();
  auto nextWeight = start, nextLog = start, nextSample = start + 60s;
  while (Clock::now() - start < std::chrono::minutes(minutes)) {
    first.Poll();
    second.Poll();
    const auto now = Clock::now();
    if (now >= nextWeight) {
      RawHttp(display.Port(), Request("GET", "/weight", display.Port()));
      nextWeight += 500ms;
    }
    if (now >= nextLog) {
      RawHttp(display.Port(), Request("GET", "/weighings?after=0", display.Port()));
      nextLog += 60s;
    }
    if (now >= nextSample) {
      hours.push_back(Seconds(now - start) / 3600);
      rssMb.push_back(display.RssKb() / 1024.0);
      Note("at %.0f s: VmRSS %.2f MB", hours.back() * 3600, rssMb.back());
      nextSample += 10s;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The samples once the kept events are full.
  const auto settled = std::find_if(hours.begin(), hours.end(),
                                    [&](double hour) { return hour * 60 >= settleMinutes; });
  const size_t from = settled - hours.begin();
  if (hours.size() - from < 2) Fail("too short a soak for %d minutes of settling", settleMinutes);
  const std::vector<double> lateHours(hours.begin() + from, hours.end());
  const std::vector<double> lateRss(rssMb.begin() + from, rssMb.end());
  const double slope = Slope(lateHours, lateRss);
  Note("VmRSS %.2f MB after the first minute, %.2f MB at minute %d, %.2f MB at the end of %d "
       "minutes (%.2f MiB an hour fitted over all, %.2f from minute %d); %zu samples; events "
       "read: %zu and %zu bytes",
       rssMb.front(), rssMb[from], settleMinutes, rssMb.back(), minutes, Slope(hours, rssMb), slope,
       settleMinutes, rssMb.size(), first.Text().size(), second.Text().size());
  Result("soak.rss_start_mb", rssMb.front());
  Result("soak.rss_settled_mb", rssMb[from]);
  Result("soak.rss_end_mb", rssMb.back());
  Result("soak.settling_growth_mib", rssMb[from] - rssMb.front());
  Result("soak.growth_mib_per_hour", slope);
}

}  // namespace

int main(int argc, char** argv) {
  RunInPrivateNetwork(argc, argv);
  std::string scenario = "flood";
  int seconds = 20, minutes = 25, settleMinutes = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--scenario")) scenario = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--settle-minutes")) settleMinutes = std::atoi(argv[i + 1]);
  }
  Note("load before: %s", LoadAverage().c_str());
  if (scenario == "flood")
    Flood(seconds);
  else if (scenario == "soak")
    Soak(minutes, settleMinutes);
  else
    Fail("--scenario flood or soak, not %s", scenario.c_str());
  Note("load after: %s", LoadAverage().c_str());
  return 0;
}
