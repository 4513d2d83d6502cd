#pragma once
#include <locale.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "engine/WeighingOutput.h"
#include "output/LogSnapshot.h"

namespace scale {

// A record line holds at most this many characters.
inline constexpr size_t RecordLineCharacters = 255;

// The text of one record, the one place record lines are made: the
// registration's own line, else the date-time and the weight text, with the
// tare text after it for a weight with a tare.
std::string RecordLine(const RecordSource& source, const std::string& dateTime,
                       const std::string& weightText, const std::string& tareText);

// The key of record `number`: at least six digits, then one blank. The blank
// never reaches the file, since names are written without surrounding blanks;
// a number therefore always addresses the same record.
std::string RecordKey(int32_t number);

// The short date, a blank and the long time in the given LC_TIME locale:
// 15.12.2026 14:03:05 under ru_RU.UTF-8.
std::string DateTimeText(std::time_t when, locale_t timeLocale);

// The weighing log: each weighing handed over becomes a numbered record in
// the section of its source, and is then typed into the foreground program.
// Its calls come from the exchange thread, one at a time.
class WeighingLog : public WeighingOutput {
 public:
  WeighingLog();
  ~WeighingLog() override;
  WeighingLog(const WeighingLog&) = delete;
  WeighingLog& operator=(const WeighingLog&) = delete;

  // Works out the log's place beside the executable (or in the user's data
  // folder) at the first call, unless SetLogFileName chose one; later calls
  // keep it.
  void LogFileName() override;
  void RecordWeighing(const Weighing& weighing) override;

  // Tests and tools point the log at another file.
  void SetLogFileName(const std::string& path);
  std::string Path() const;
  // The LC_TIME locale of the date-time text; "" takes it from the
  // environment, as at construction.
  void SetTimeLocale(const char* name);
  // Where the time of a weighing comes from (the system clock by default).
  void SetClock(std::function<std::time_t()> now);
  // Records that could not be written yet; they go into the file first at
  // the next weighing, or when the log is destroyed.
  size_t PendingRecords() const;

  // Told of every record right after it reached the file, in the order
  // written (on the exchange thread). Set it before the exchange starts.
  void SetRecordListener(std::function<void(const LogRecord&)> listener);
  // What the file holds now: its identity, its sections, and up to `limit`
  // records of a section after a number, in rising order. Read from the
  // file as one version of it stands on disk, never waiting for the
  // writer; safe from any thread.
  LogSnapshot Snapshot(const std::string& section, int32_t after, size_t limit);
  // Reads the log before the exchange starts, so that its first weighing
  // does not (a large log takes a while); a log written before logs had an
  // identity gets one, its records kept as they are.
  void Prepare();

 private:
  // A record waiting to be written. Its number comes from Count_Log at once,
  // or, while the counter lives in the log, from the log's own Count when it
  // is written: a log that cannot be read gives no counter to go on.
  struct PendingRecord {
    std::string Section;
    std::string Line;
    std::optional<WeightValue> Weight;
    bool SameLoad;
    std::optional<int32_t> Number;
    std::time_t When;
    std::string Instant;  // When in the zone of the moment it was weighed
  };

  // The next number of the sequence in the settings file (Count_Log), or
  // nothing while the counter lives in the log.
  std::optional<int32_t> CountLogNumber(bool sameLoad);
  // Counter of a section held in the log, never below its highest record;
  // entries about to be written counted.
  int32_t LogCounter(const std::string& section, const std::vector<IniEntry>& entries);
  // The number of a section among the log's sources, numbering it (in
  // `entries`) when new.
  int SourceNumber(const std::string& section, std::vector<IniEntry>& entries);
  // The revision a record's stamp gets: one more than the one it has.
  int32_t NextRevision(const std::string& stampKey, const std::vector<IniEntry>& entries);
  // Writes every pending record in one replacement of the file.
  bool WritePending();

  IniFile file_;
  bool pathChosen_ = false;
  locale_t timeLocale_ = nullptr;
  std::function<std::time_t()> now_;
  // The previous call only armed the output: its load has no record.
  bool firstAfterArming_ = false;
  std::vector<PendingRecord> pending_;
  // Count_Log that could not be saved in the settings file.
  std::optional<int32_t> unsavedCountLog_;
  bool failureReported_ = false;
  std::function<void(const LogRecord&)> listener_;
};

}  // namespace scale
