#include "output/WeighingLog.h"

#include <langinfo.h>

#include <algorithm>
#include <cstdio>

#include "base/Cp1251.h"
#include "base/Format.h"
#include "base/ProgramFiles.h"
#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/EngineState.h"
#include "output/KeyboardEmulation.h"

namespace scale {
namespace {

constexpr const char* CountKey = "Count";

locale_t NewTimeLocale(const char* name) {
  if (locale_t made = newlocale(LC_TIME_MASK, name, nullptr)) return made;
  return newlocale(LC_TIME_MASK, "C", nullptr);
}

bool SameName(const std::string& left, const std::string& right) {
  return FoldCaseCp1251(Utf8ToCp1251(left)) == FoldCaseCp1251(Utf8ToCp1251(right));
}

}  // namespace

std::string RecordLine(const RecordSource& source, const std::string& dateTime,
                       const std::string& weightText, const std::string& tareText) {
  std::string line;
  switch (source.Kind) {
    case RecordKind::Registration: line = source.Registration; break;
    case RecordKind::WeightAndTare:
      line = PlainFormat(">  %s   Vezom   %s  \t  %s", dateTime.c_str(), weightText.c_str(),
                         tareText.c_str());
      break;
    case RecordKind::Weight:
      line = PlainFormat(">  %s   Vezom   %s", dateTime.c_str(), weightText.c_str());
      break;
  }
  return NarrowPrefix(line, RecordLineCharacters);
}

std::string RecordKey(int32_t number) { return PlainFormat("%06d ", number); }

std::string DateTimeText(std::time_t when, locale_t timeLocale) {
  std::tm local{};
  localtime_r(&when, &local);
  const std::string format =
      std::string(nl_langinfo_l(D_FMT, timeLocale)) + " " + nl_langinfo_l(T_FMT, timeLocale);
  char text[256];
  const size_t length = strftime_l(text, sizeof text, format.c_str(), &local, timeLocale);
  return std::string(text, length);
}

WeighingLog::WeighingLog()
    : timeLocale_(NewTimeLocale("")), now_([] { return std::time(nullptr); }) {}

WeighingLog::~WeighingLog() {
  // A last try for records kept from a failed write; say so if they are lost.
  if (!pending_.empty() && !WritePending())
    std::fprintf(stderr, "scale-display: %zu weighing record(s) could not be written to %s\n",
                 pending_.size(), file_.Path().c_str());
  freelocale(timeLocale_);
}

void WeighingLog::LogFileName() {
  // Worked out once: every start of the exchange asks again, and the records
  // must stay in one file with one numbering.
  if (pathChosen_) return;
  file_.SetPath(LogFilePath());
  pathChosen_ = true;
}

void WeighingLog::SetLogFileName(const std::string& path) {
  file_.SetPath(path);
  pathChosen_ = true;
}

std::string WeighingLog::Path() const { return file_.Path(); }

void WeighingLog::SetTimeLocale(const char* name) {
  freelocale(timeLocale_);
  timeLocale_ = NewTimeLocale(name);
}

void WeighingLog::SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

size_t WeighingLog::PendingRecords() const { return pending_.size(); }

namespace {

// The number after `counter`: the same for the same load, else the next one.
// Unsigned steps: a hand-edited counter at the top of the range wraps
// instead of overflowing.
int32_t NumberAfter(int32_t counter, bool sameLoad) {
  if (counter == 0) return 1;
  return sameLoad ? counter : static_cast<int32_t>(static_cast<uint32_t>(counter) + 1);
}

}  // namespace

std::optional<int32_t> WeighingLog::CountLogNumber(bool sameLoad) {
  int32_t counter = ReadSetting(setting::CountLog);
  if (counter == -1) {
    unsavedCountLog_.reset();
    return std::nullopt;
  }
  // One sequence across all sections, kept in the settings file.
  if (unsavedCountLog_) counter = *unsavedCountLog_;
  const int32_t number = NumberAfter(counter, sameLoad);
  if (WriteSetting(setting::CountLog, number))
    unsavedCountLog_.reset();
  else
    unsavedCountLog_ = number;
  return number;
}

int32_t WeighingLog::LogCounter(const std::string& section, const std::vector<IniEntry>& entries) {
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    if (entry->Key == CountKey && SameName(entry->Section, section)) return ProfileNumber(entry->Value);
  // A counter that is missing, damaged or behind must not number a record
  // over one the log holds: the numbers go on after the highest record.
  int32_t highest = ProfileNumber(file_.Read(section, CountKey));
  for (const auto& [key, line] : file_.Entries(section))
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos)
      highest = std::max(highest, ProfileNumber(key));
  return highest;
}

int WeighingLog::SourceNumber(const std::string& section, std::vector<IniEntry>& entries) {
  int source = 1;
  for (;; ++source) {
    const std::string name = file_.Read(LogIdentitySection, LogSourceKeyOf(source));
    if (name.empty()) break;
    if (SameName(name, section)) return source;
  }
  // Sources numbered by this write come after those of the file, in order.
  for (const IniEntry& entry : entries)
    if (entry.Section == LogIdentitySection && entry.Key == LogSourceKeyOf(source)) {
      if (SameName(entry.Value, section)) return source;
      ++source;
    }
  entries.push_back({LogIdentitySection, LogSourceKeyOf(source), section});
  return source;
}

int32_t WeighingLog::NextRevision(const std::string& stampKey, const std::vector<IniEntry>& entries) {
  std::string stamp;
  for (auto entry = entries.rbegin(); entry != entries.rend() && stamp.empty(); ++entry)
    if (entry->Section == LogIdentitySection && entry->Key == stampKey) stamp = entry->Value;
  if (stamp.empty()) stamp = file_.Read(LogIdentitySection, stampKey);
  std::string instant;
  int32_t revision = 0;
  ParseRecordStamp(stamp, instant, revision);
  return revision + 1;
}

bool WeighingLog::WritePending() {
  std::vector<IniEntry> entries;
  // A new log (or one whose identity was lost) gets one with its first record.
  std::string identity = file_.Read(LogIdentitySection, LogIdentityKey);
  if (identity.empty()) {
    identity = NewLogIdentity();
    entries.push_back({LogIdentitySection, LogIdentityKey, identity});
  }
  std::vector<LogRecord> written;
  for (const PendingRecord& record : pending_) {
    int32_t number = 0;
    if (record.Number) {
      number = *record.Number;
    } else {
      number = NumberAfter(LogCounter(record.Section, entries), record.SameLoad);
      entries.push_back({record.Section, CountKey, std::to_string(static_cast<uint32_t>(number))});
    }
    entries.push_back({record.Section, RecordKey(number), record.Line});
    // The moment and the revision beside the line, which cannot hold them.
    const std::string stampKey = RecordStampKey(SourceNumber(record.Section, entries), number);
    const int32_t revision = NextRevision(stampKey, entries);
    entries.push_back({LogIdentitySection, stampKey, RecordStamp(record.Instant, revision)});
    written.push_back({record.Section, number, record.Line, record.Weight, record.When, identity,
                       record.Instant, revision});
  }
  // A log that cannot be read is never written, so numbers taken from it
  // above never reach the file.
  if (!file_.Write(entries)) return false;
  pending_.clear();
  if (listener_)
    for (const LogRecord& record : written) listener_(record);
  return true;
}

void WeighingLog::SetRecordListener(std::function<void(const LogRecord&)> listener) {
  listener_ = std::move(listener);
}

LogSnapshot WeighingLog::Snapshot(const std::string& section, int32_t after, size_t limit) {
  return ReadLogSnapshot(file_.Path(), section, after, limit, timeLocale_);
}

void WeighingLog::Prepare() {
  if (file_.Read(LogIdentitySection, LogIdentityKey).empty() && !file_.Sections().empty())
    file_.Write(LogIdentitySection, LogIdentityKey, NewLogIdentity());
}

void WeighingLog::RecordWeighing(const Weighing& weighing) {
  if (!Engine().OutputArmed.exchange(true)) {
    firstAfterArming_ = true;
    return;
  }
  if (file_.Path().empty()) LogFileName();
  // Recorded is set by the stable-weighing rule after every hand-over, the
  // arming one too; but the arming weighing made no record, so the current
  // number belongs to an older record (perhaps from an earlier run), which
  // must not be overwritten. Such a weighing starts a record of its own.
  const bool sameLoad = weighing.SameLoad && !firstAfterArming_;
  firstAfterArming_ = false;
  const std::time_t when = now_();
  const std::string line = RecordLine(weighing.Source, DateTimeText(when, timeLocale_),
                                      PanelText(weighing.Shown), weighing.TareText);
  pending_.push_back({weighing.Section, line, ReportedValue(weighing.Shown), sameLoad, CountLogNumber(sameLoad), when,
                      IsoInstant(when)});
  if (!WritePending() && !failureReported_) {
    failureReported_ = true;
    std::fprintf(stderr,
                 "scale-display: cannot write the weighing log %s; its records are kept "
                 "and written at a later weighing\n",
                 file_.Path().c_str());
  }
  TypeWeighing(KilogramText(weighing.Shown), weighing.EmulKey, weighing.KeyPauseMs);
}

}  // namespace scale
