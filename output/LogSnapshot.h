#pragma once
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/WeightText.h"

namespace scale {

// The section and key that hold a log's identity: made when its first
// record is written (or, for a log from before identities, at the next
// start) and kept for the life of the file. A log moved away and started
// again is another log, with numbers of its own.
inline constexpr const char* LogIdentitySection = "Log";
inline constexpr const char* LogIdentityKey = "Id";

// A new identity: 128 random bits as a UUID (version 4) text.
std::string NewLogIdentity();

// The identity's section also keeps what a record line cannot say: the
// moment of each record with its zone's offset, and its revision (1 when
// written, one more each time the same load rewrites it). The record lines
// stay as they always were. Sources are numbered there
// ("Source1=<section>"), and each record's stamp is a key of its source and
// number: "1.42=2026-12-15T14:03:05+03:00 2".
inline constexpr const char* LogSourceKey = "Source";
std::string LogSourceKeyOf(int source);
std::string RecordStampKey(int source, int32_t number);
std::string RecordStamp(const std::string& instant, int32_t revision);
// The instant and revision of a stamp; false when it is not one.
bool ParseRecordStamp(const std::string& stamp, std::string& instant, int32_t& revision);

// 2026-12-15T14:03:05+03:00: the moment in this process's zone, with its offset.
std::string IsoInstant(std::time_t when);

// The time of a record line: the date and time it starts with, in the given
// LC_TIME locale, or as a printing scale's registration gives it.
std::optional<std::time_t> RecordLineTime(const std::string& line, locale_t timeLocale);

// The weight a record line gives; none for a line without one.
std::optional<WeightValue> RecordLineWeight(const std::string& line);

// A record as it stands in the log.
struct LogRecord {
  std::string Section;
  int32_t Number = 0;
  std::string Line;
  // The weight recorded: of the reading shown, for a record just written;
  // as its line gives it, for one read back.
  std::optional<WeightValue> Weight;
  std::optional<std::time_t> When;  // the time of the weighing, when known
  std::string Log;  // the identity of its log; "" for a log without one
  // From its stamp: the moment with the offset of the zone it was weighed
  // in ("" for a record from before stamps), and its revision (0 then).
  std::string Instant;
  int32_t Revision = 0;
};

// Part of a log file as one version of it stands on disk.
struct LogSnapshot {
  bool Readable = false;  // false: the file is missing or cannot be read
  std::string Log;        // its identity; "" when it has none
  std::vector<std::string> Sections;  // every section but the identity's, in file order
  std::vector<LogRecord> Records;     // of the section asked for, rising numbers
  bool More = false;  // that section holds records after the last one given
  int32_t Highest = 0;  // the highest number of that section's records
};

// Reads the log file at `path` as a reader that never holds up its writer:
// the writer replaces the file in one rename, so the open descriptor sees
// one whole version. The file is read in pieces; what is kept is at most
// `limit` records (the lowest numbers after `after` in `section`, matched
// as the log matches names), so the memory of a reading is bounded
// whatever the file's size. Record times are read in the LC_TIME locale.
LogSnapshot ReadLogSnapshot(const std::string& path, const std::string& section, int32_t after,
                            size_t limit, locale_t timeLocale);

}  // namespace scale
