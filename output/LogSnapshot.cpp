/*
 * Reads a log kept as an INI file in one forward pass and picks from one section the lowest record
 * numbers above a given one, up to a limit. ReadLogSnapshot cuts the bytes into lines and hands
 * them to SnapshotLines, which collects records and their stamps separately, since the identity
 * section may stand before or after the records. Finish then joins the two by record number and
 * parses weight and time. The small functions between them build and parse the identity, the stamp
 * keys and the stamps.
 */
#include "output/LogSnapshot.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "base/Cp1251.h"
#include "base/IniFile.h"
#include "base/Settings.h"
#include "base/WeightText.h"

namespace scale {
namespace {

constexpr size_t ReadPiece = 64 * 1024;
// A line longer than this is no record (those hold 255 characters at most)
// and is skipped, so that a damaged file cannot make a reading grow.
constexpr size_t LongestLine = 16 * 1024;

// An empty text, a sign or a blank fails, so "-1" and " 7" are not numbers here.
bool Digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "1.42": source 1, number 42.
bool StampKeyParts(std::string_view key, int& source, int32_t& number) {
  // Only the first dot splits, so "1.4.2" fails because "4.2" is not all digits.
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos || !Digits(key.substr(0, dot)) || !Digits(key.substr(dot + 1)))
    return false;
  source = ProfileNumber(std::string(key.substr(0, dot)));
  number = ProfileNumber(std::string(key.substr(dot + 1)));
  return true;
}

// The lowest `limit` + 1 numbers after `after` of those offered: one more
// than asked tells whether more follow.
template <typename Value>
void KeepLowest(std::map<int32_t, Value>& kept, int32_t number, Value value, size_t limit) {
  // With limit 2 and 5, 6, 9 kept, 7 goes in and 9 drops out, while 12 is turned away at once. The
  // highest kept number only falls once the map is full, so a dropped number cannot come back
  // through a later duplicate.
  if (kept.size() > limit && number >= kept.rbegin()->first) return;
  kept[number] = std::move(value);
  if (kept.size() > limit + 1) kept.erase(std::prev(kept.end()));
}

// Takes the lines of the file one by one, as the log's own reader parses
// them: "[name]" starts a section (the first of a name counts), "key=value"
// lines belong to it.
class SnapshotLines {
 public:
  // The wanted name is folded in CP1251, the encoding of the file, so that lines can be compared
  // without converting each one.
  SnapshotLines(const std::string& section, int32_t after, size_t limit)
      : wanted_(FoldCaseCp1251(TrimBlanks(Utf8ToCp1251(section)))), after_(after), limit_(limit) {}

  void Take(std::string_view line) {
    std::string_view name;
    if (IniSectionName(line, name)) {
      const std::string folded = FoldCaseCp1251(name);
      // A repeated section name clears both flags, so its lines are passed over until a new name
      // comes.
      const bool first = seen_.insert(folded).second;
      inWanted_ = first && folded == wanted_;
      inIdentity_ = first && folded == identity_;
      if (first && !inIdentity_) snapshot_.Sections.push_back(Cp1251ToUtf8(name));
      return;
    }
    if (!inWanted_ && !inIdentity_) return;
    std::string_view key;
    std::string_view value;
    if (!IniKeyAndValue(line, key, value)) return;
    if (inIdentity_) {
      TakeIdentityKey(key, value);
      return;
    }
    // Record keys are numbers; Count and anything else is not a record.
    if (!Digits(key)) return;
    const int32_t number = ProfileNumber(std::string(key));
    // Counts every numbered key of the section, also those at or below after_ and those beyond the
    // limit.
    snapshot_.Highest = std::max(snapshot_.Highest, number);
    // The first of a key counts.
    if (number <= after_ || chosen_.count(number)) return;
    KeepLowest(chosen_, number, std::string(value), limit_);
  }

  LogSnapshot Finish(const std::string& section, locale_t timeLocale) {
    // The map holds up to limit_ + 1 records; the extra one only proves that more follow and is
    // not handed out.
    snapshot_.More = chosen_.size() > limit_;
    for (const auto& [number, narrow] : chosen_) {
      if (snapshot_.Records.size() == limit_) break;
      const std::string line = Cp1251ToUtf8(narrow);
      LogRecord record{section, number, line, RecordLineWeight(line), RecordLineTime(line, timeLocale),
                       snapshot_.Log, "", 0};
      // A record without a stamp, or with one that does not parse, keeps an empty instant and
      // revision 0.
      if (const auto stamp = stamps_.find(number); stamp != stamps_.end())
        ParseRecordStamp(stamp->second, record.Instant, record.Revision);
      snapshot_.Records.push_back(std::move(record));
    }
    // The identity may come after the records in a log that got it late.
    for (LogRecord& record : snapshot_.Records) record.Log = snapshot_.Log;
    // Moves the result out, so Finish can be called only once, after the last line.
    return std::move(snapshot_);
  }

 private:
  // Sorts a key of the identity section into one of three kinds: the log's identity, a numbered
  // source that names a section, or a stamp "source.number". Stamps are taken only after the line
  // that numbers the wanted section, and only for that source.
  void TakeIdentityKey(std::string_view key, std::string_view value) {
    const std::string folded = FoldCaseCp1251(key);
    if (folded == FoldCaseCp1251(LogIdentityKey)) {
      if (!identitySeen_) snapshot_.Log = Cp1251ToUtf8(value);
      identitySeen_ = true;
      return;
    }
    // A source is numbered before its first stamp.
    const std::string sourceKey = FoldCaseCp1251(LogSourceKey);
    if (folded.rfind(sourceKey, 0) == 0 && Digits(std::string_view(folded).substr(sourceKey.size()))) {
      // The first source that names the wanted section counts; a later one does not replace it.
      if (wantedSource_ == 0 && FoldCaseCp1251(value) == wanted_)
        wantedSource_ = ProfileNumber(folded.substr(sourceKey.size()));
      return;
    }
    int source = 0;
    int32_t number = 0;
    if (wantedSource_ != 0 && StampKeyParts(key, source, number) && source == wantedSource_ &&
        number > after_ && !stamps_.count(number))
      KeepLowest(stamps_, number, Cp1251ToUtf8(value), limit_);
  }

  const std::string wanted_;
  const std::string identity_ = FoldCaseCp1251(LogIdentitySection);
  const int32_t after_;
  const size_t limit_;
  std::set<std::string> seen_;
  bool inWanted_ = false;
  bool inIdentity_ = false;
  bool identitySeen_ = false;
  int wantedSource_ = 0;  // the number of the wanted section among the sources
  // Records stay in CP1251 until Finish, so one that is pushed out again is never converted.
  std::map<int32_t, std::string> chosen_;
  std::map<int32_t, std::string> stamps_;
  LogSnapshot snapshot_;
};

}  // namespace

std::string NewLogIdentity() {
  uint8_t bits[16] = {};
  size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so each turn continues behind
  // those already there.
  while (got < sizeof bits) {
    const ssize_t now = getrandom(bits + got, sizeof bits - got, 0);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) break;
    got += static_cast<size_t>(now);
  }
  bits[6] = static_cast<uint8_t>((bits[6] & 0x0F) | 0x40);  // version 4
  bits[8] = static_cast<uint8_t>((bits[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  // 32 hex digits, 4 hyphens and the closing zero.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bits[0],
                bits[1], bits[2], bits[3], bits[4], bits[5], bits[6], bits[7], bits[8], bits[9],
                bits[10], bits[11], bits[12], bits[13], bits[14], bits[15]);
  return text;
}

std::string LogSourceKeyOf(int source) { return LogSourceKey + std::to_string(source); }

// Must stay the inverse of StampKeyParts: source 1 and number 42 give "1.42".
std::string RecordStampKey(int source, int32_t number) {
  return std::to_string(source) + "." + std::to_string(number);
}

// The instant must hold no blank, because ParseRecordStamp splits at the first one.
std::string RecordStamp(const std::string& instant, int32_t revision) {
  return instant + " " + std::to_string(revision);
}

// Both outputs stay untouched when the stamp has no blank or anything but digits after it.
bool ParseRecordStamp(const std::string& stamp, std::string& instant, int32_t& revision) {
  const size_t blank = stamp.find(' ');
  if (blank == std::string::npos || !Digits(std::string_view(stamp).substr(blank + 1))) return false;
  instant = stamp.substr(0, blank);
  revision = ProfileNumber(stamp.substr(blank + 1));
  return true;
}

std::string IsoInstant(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string iso(text, length);
  // strftime writes the zone as "+0200"; the colon goes before the last two digits and gives
  // "+02:00".
  if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
  return iso;
}

std::optional<WeightValue> RecordLineWeight(const std::string& line) {
  // Every kind of line gives its weight after "Vezom": "   1,234 kg",
  // "=1,500 kg", or with a tare after a tab.
  const size_t vezom = line.find("Vezom");
  if (vezom == std::string::npos) return std::nullopt;
  // Skips the five letters of "Vezom" and then any blanks and equals signs, so "Vezom =1,500 kg"
  // leaves "1,500 kg". The text is then cut at the first tab, which keeps a tare out of the
  // weight.
  const size_t start = line.find_first_not_of(" =", vezom + 5);
  if (start == std::string::npos) return std::nullopt;
  const std::string_view weight = std::string_view(line).substr(start);
  return ParseWeightText(weight.substr(0, weight.find('\t')));
}

std::optional<std::time_t> RecordLineTime(const std::string& line, locale_t timeLocale) {
  std::tm local{};
  // Lets mktime work out whether summer time held at that moment.
  local.tm_isdst = -1;
  const char* end = nullptr;
  // Two blanks mark a time in the locale's own formats, one blank the fixed day/month/year form.
  // The longer prefix is tested first, as the shorter one matches it too.
  if (line.rfind(">  ", 0) == 0) {
    const std::string format =
        std::string(nl_langinfo_l(D_FMT, timeLocale)) + " " + nl_langinfo_l(T_FMT, timeLocale);
    end = strptime_l(line.c_str() + 3, format.c_str(), &local, timeLocale);
  } else if (line.rfind("> ", 0) == 0) {
    end = strptime_l(line.c_str() + 2, "%d/%m/%y %H:%M:%S", &local, timeLocale);
  }
  // Text after the time is no error: strptime_l only has to match the beginning.
  if (!end) return std::nullopt;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return when;
}

LogSnapshot ReadLogSnapshot(const std::string& path, const std::string& section, int32_t after,
                            size_t limit, locale_t timeLocale) {
  SnapshotLines lines(section, after, limit);
  // Non-blocking: a FIFO in the log's place must not hang the reader.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  // The type is checked on the open descriptor, so it holds for the very file that is read.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    return {};
  }
  std::string piece(ReadPiece, '\0');
  std::string line;
  bool tooLong = false;
  // Set when a piece ends in CR: a LF at the start of the next piece then belongs to the same line
  // end and must not give an empty line.
  bool afterCr = false;
  bool failed = false;
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    std::string_view rest(piece.data(), static_cast<size_t>(got));
    // CR LF, LF or CR alone ends a line.
    if (afterCr && rest.front() == '\n') rest.remove_prefix(1);
    afterCr = false;
    while (!rest.empty()) {
      size_t end = 0;
      while (end < rest.size() && rest[end] != '\r' && rest[end] != '\n') ++end;
      const std::string_view part = rest.substr(0, end);
      const bool whole = end < rest.size();
      if (whole && line.empty() && !tooLong) {
        lines.Take(part);  // the usual case: no copy
      } else {
        // The flag stays set up to the line's end, so the gathered text never grows past
        // LongestLine and is dropped there, even if a later short part was still appended.
        if (line.size() + part.size() > LongestLine)
          tooLong = true;
        else
          line.append(part);
        // The piece ran out inside a line; what was gathered waits for the next read.
        if (!whole) break;
        if (!tooLong) lines.Take(line);
      }
      line.clear();
      tooLong = false;
      const bool crLf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
      afterCr = rest[end] == '\r' && end + 1 == rest.size();
      rest.remove_prefix(end + (crLf ? 2 : 1));
    }
  }
  close(fd);
  // A last line without a line end still counts.
  if (!tooLong && !line.empty()) lines.Take(line);
  LogSnapshot snapshot = lines.Finish(section, timeLocale);
  // After a read error the records found so far are still returned, but marked as not readable.
  snapshot.Readable = !failed;
  return snapshot;
}

}  // namespace scale
