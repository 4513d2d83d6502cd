// Records weighings into a weighing log that already holds 100,000 records
// in several sections, and prints the time each weighing takes, beside its
// floor: one record line appended to a file of the same size and made
// durable (write, fsync), the least any log that keeps its records must do.
//   log_bench [folder]   (default: a new folder under /tmp, removed afterwards)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "base/Settings.h"
#include "engine/EngineState.h"
#include "engine/WeighingOutput.h"
#include "output/WeighingLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Sections = 5;
constexpr int RecordsPerSection = 20000;
constexpr int Weighings = 200;

std::string SectionName(int section) {
  return "Весы " + std::to_string(section + 1) + " (протокол N" + std::to_string(section % 3 + 1) + ")";
}

// A log as years of weighing leave it: narrow text, CR LF, its identity and
// each record's stamp (moment and revision) heading it.
void WriteExistingLog(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "[Log]\r\nId=5b0f8c1e-3d2a-4c61-9f0e-7a2b8c4d1e35\r\n";
  for (int section = 0; section < Sections; ++section) {
    out << "Source" << section + 1 << "=" << scale::Utf8ToCp1251(SectionName(section)) << "\r\n";
    for (int record = 1; record <= RecordsPerSection; ++record)
      out << section + 1 << "." << record << "=2026-12-15T14:03:05+03:00 1\r\n";
  }
  out << "\r\n";
  for (int section = 0; section < Sections; ++section) {
    out << "[" << scale::Utf8ToCp1251(SectionName(section)) << "]\r\n";
    out << "Count=" << RecordsPerSection << "\r\n";
    char line[128];
    for (int record = 1; record <= RecordsPerSection; ++record) {
      std::snprintf(line, sizeof line, "%06d=>  15.12.2026 14:%02d:%02d   Vezom   %d,%03d kg\r\n",
                    record, record % 60, record % 59, record % 150, record % 1000);
      out << line;
    }
    out << "\r\n";
  }
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

long long FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

double TimeOneWeighing(scale::WeighingLog& log, int index) {
  scale::Weighing weighing;
  weighing.Section = SectionName(index % Sections);
  weighing.Shown = scale::WeightReading(scale::ThousandthsOfKilogram, index % 50 + 0.25);
  // Every other weighing settles the same load again and rewrites its record.
  weighing.SameLoad = index % 2 == 1;
  const Clock::time_point start = Clock::now();
  log.RecordWeighing(weighing);
  return Milliseconds(Clock::now() - start);
}

// The floor: one line appended and synced, the file opened and closed each time.
double TimeOneAppend(const std::string& path, int index) {
  char line[128];
  const int length = std::snprintf(line, sizeof line, "%06d=>  15.12.2026 14:03:05   Vezom   %d,250 kg\r\n",
                                   100000 + index, index % 50);
  const Clock::time_point start = Clock::now();
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, line, static_cast<size_t>(length)) == length && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  const double elapsed = Milliseconds(Clock::now() - start);
  return written ? elapsed : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool removeFolder = false;
  if (argc > 1) {
    folder = argv[1];
  } else {
    char pattern[] = "/tmp/log-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    folder = pattern;
    removeFolder = true;
  }
  const std::string logPath = folder + "/scale-display.txt";
  WriteExistingLog(logPath);
  scale::SetSettingsFileName(folder + "/scale-display.ini");  // no Count_Log: counters in the log

  scale::WeighingLog log;
  log.SetLogFileName(logPath);
  scale::Engine().OutputArmed = true;
  const long long sizeBefore = FileSize(logPath);

  const double first = TimeOneWeighing(log, 0);  // parses the file
  std::vector<double> times;
  for (int i = 1; i <= Weighings; ++i) times.push_back(TimeOneWeighing(log, i));
  // Another program touches the file: the next weighing reads it again.
  std::ofstream(logPath, std::ios::binary | std::ios::app) << "\r\n";
  const double afterChange = TimeOneWeighing(log, Weighings + 1);

  // The floor on a file of the same size beside it.
  const std::string floorPath = folder + "/append-floor.txt";
  std::filesystem::copy_file(logPath, floorPath, std::filesystem::copy_options::overwrite_existing);
  std::vector<double> appends;
  for (int i = 1; i <= Weighings; ++i) appends.push_back(TimeOneAppend(floorPath, i));

  std::sort(times.begin(), times.end());
  auto percentile = [&times](double p) {
    return times[std::min(times.size() - 1, static_cast<size_t>(p * static_cast<double>(times.size())))];
  };
  std::printf("log: %d records in %d sections, %lld bytes before, %lld bytes after\n",
              Sections * RecordsPerSection, Sections, sizeBefore, FileSize(logPath));
  std::printf("first weighing (reads and parses the log): %.2f ms\n", first);
  std::printf("%d weighings (half new records, half rewrites): median %.2f ms, p90 %.2f ms, "
              "max %.2f ms\n",
              Weighings, percentile(0.5), percentile(0.9), times.back());
  std::printf("weighing after another program changed the log: %.2f ms\n", afterChange);
  std::printf("records left unwritten: %zu\n", log.PendingRecords());
  std::printf("floor, one line appended and synced: median %.3f ms\n", Median(appends));
  std::printf("RESULT log.weighing_median_ms %.6f\n", percentile(0.5));
  std::printf("RESULT log.weighing_p90_ms %.6f\n", percentile(0.9));
  std::printf("RESULT log.first_weighing_ms %.6f\n", first);
  std::printf("RESULT log.append_floor_median_ms %.6f\n", Median(appends));

  if (removeFolder) std::filesystem::remove_all(folder);
  return 0;
}
