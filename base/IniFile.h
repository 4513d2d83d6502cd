#pragma once
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;

namespace scale {

// One key to set in an initialisation file; texts are UTF-8.
struct IniEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

// The parsed text of an initialisation file, as IniFile keeps it between
// calls; reading and setting keys on it follow the rules of IniFile below,
// without a file.
class IniDocument {
 public:
  IniDocument();
  ~IniDocument();
  IniDocument(IniDocument&&) noexcept;
  IniDocument& operator=(IniDocument&&) noexcept;

  // As IniFile::Read.
  std::string Read(const std::string& section, const std::string& key) const;
  // As IniFile::Write, in memory: false, with nothing set, when a name is
  // refused.
  bool Set(const std::vector<IniEntry>& entries);

 private:
  friend class IniFile;
  friend IniDocument ParseIniText(std::string text);
  friend std::string IniText(const IniDocument& document);
  struct Lines;
  std::unique_ptr<Lines> lines_;
};

// How every reader of initialisation text takes a line apart: blanks and
// tabs around names and values do not count; "[name]" is a section's line
// (false when the line is not one), "key=value" a key's (false without a
// '=' or with an empty key).
std::string_view TrimBlanks(std::string_view text);
bool IniSectionName(std::string_view line, std::string_view& name);
bool IniKeyAndValue(std::string_view line, std::string_view& key, std::string_view& value);

// The document of a file's text (code page 1251; CR LF, LF or CR line ends).
IniDocument ParseIniText(std::string text);
// The text a document is written as (code page 1251, CR LF line ends).
std::string IniText(const IniDocument& document);

// An initialisation file: "[section]" lines, each followed by its
// "key=value" lines. On disk it is narrow text in code page 1251 with CR LF
// line ends; LF or CR alone reads too. Section and key names match whatever
// their letter case, and blanks around names and values are ignored. Where a
// section or a key appears twice, the first one counts.
//
// While the file does not exist, a preset given with it (defaults an
// administrator left for every user) is read in its place; the first write
// makes the file from the preset's whole text with the change. The preset
// itself is never written.
//
// The file is never held open. Its parsed text is kept between calls and
// read again only when its identity, size or modification time shows that
// someone else changed it, so a large file costs one stat per read (two
// while the preset stands in for it).
// A write replaces the whole file at once: a crash or a full disk leaves
// either the old file or the new one, never a mixture. Safe to share between
// threads.
class IniFile {
 public:
  explicit IniFile(std::string path = "", std::string preset = "");
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  void SetPath(std::string path, std::string preset = "");
  std::string Path() const;
  std::string Preset() const;

  // The key's value, or "" when the file (and the preset), the section or the
  // key is missing, or the file cannot be read.
  std::string Read(const std::string& section, const std::string& key);

  // The file's sections, and a section's keys and values (the first of
  // each name); empty when the file cannot be read.
  std::vector<std::string> Sections();
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& section);

  // Sets the keys in order, creating the file, a section or a key when
  // missing and replacing a value in place, then replaces the file in one
  // step. Names are written without the blanks around them. False when a
  // name would not read back as itself (an empty key, a key with '=' or
  // starting with '[', a section with ']') or the file could not be read or
  // written; the file then stays on disk exactly as it was.
  bool Write(const std::vector<IniEntry>& entries);
  bool Write(const std::string& section, const std::string& key, const std::string& value);

 private:
  struct Stamp {
    bool Exists = false;
    bool Preset = false;  // of the preset, read while the file is missing
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    bool operator==(const Stamp& other) const;
  };

  static Stamp StampOf(const struct stat& info, bool preset);
  // Brings the kept text up to date with the disk; false when the file, or
  // the preset standing in for it, exists but cannot be read.
  bool Refresh();
  // Reads and parses the file found at `path` unless its stamp is the kept
  // one; false when it cannot be read, with the reason in `error`.
  bool ReadIfChanged(const std::string& path, const struct stat& found, bool preset, int& error);

  mutable std::mutex mutex_;
  std::string path_;
  std::string preset_;
  std::unique_ptr<IniDocument> document_;  // nullptr: read the file again
  Stamp stamp_;
};

}  // namespace scale
