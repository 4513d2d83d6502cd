#include "base/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "base/Cp1251.h"

namespace scale {

// The parsed file, in its narrow on-disk text. Lines are views into the
// text as read or last written, or into the lines set since then; names are
// looked up by their case-folded form. A write changes only the lines it sets.
// Not movable: the views point into the object itself.
struct IniDocument::Lines {
  struct Section {
    std::vector<std::string_view> Lines;  // "[name]" first, except in the lead-in
    std::unordered_map<std::string, size_t> Keys;  // folded key -> line
    size_t LastKeyLine = 0;  // new keys go after it
  };

  Lines() = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // Takes the file's text and parses it.
  void Load(std::string text);
  std::string Serialize() const;
  // After the serialized text has been written: it becomes the text the
  // lines point into, and the lines set meanwhile are dropped.
  void Rebase(std::string serialized);
  const std::string_view* Find(const std::string& section, const std::string& key) const;
  std::vector<std::string> SectionNames() const;
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;
  void Set(const std::string& section, const std::string& key, const std::string& value);

 private:
  void AddLine(std::string_view line);
  std::string_view Keep(std::string line);

  std::string text_;
  std::deque<std::string> setLines_;  // a deque never moves what it holds
  // sections_[0] holds the lines before the first "[name]"; its keys belong
  // to no section.
  std::vector<Section> sections_{1};
  std::unordered_map<std::string, size_t> sectionByName_;  // folded name -> first one
};

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool IniSectionName(std::string_view line, std::string_view& name) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return false;
  line.remove_prefix(1);
  name = TrimBlanks(line.substr(0, line.find(']')));
  return true;
}

bool IniKeyAndValue(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  key = TrimBlanks(line.substr(0, equals));
  value = TrimBlanks(line.substr(equals + 1));
  return !key.empty();
}

namespace {

// A line break inside a name or a value would break the file's layout.
std::string OneLine(const std::string& utf8) {
  std::string narrow = Utf8ToCp1251(utf8);
  for (char& c : narrow)
    if (c == '\r' || c == '\n') c = ' ';
  return narrow;
}

// A name as a line holds it: narrow, on one line, without the blanks around it.
std::string NameOf(const std::string& utf8) { return std::string(TrimBlanks(OneLine(utf8))); }

// Whether every name can be written so that it reads back as itself: a key
// must not be empty, hold a '=' (the value would start there) or start with
// '[' (the line would be a section); a section must not hold a ']' (its name
// would end there).
bool HoldableNames(const std::vector<IniEntry>& entries) {
  for (const IniEntry& entry : entries) {
    const std::string key = NameOf(entry.Key);
    if (key.empty() || key.find('=') != std::string::npos || key.front() == '[') return false;
    if (NameOf(entry.Section).find(']') != std::string::npos) return false;
  }
  return true;
}

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

// 0, or why the file could not be read (EINVAL: it is not a regular file).
int ReadWholeFile(const std::string& path, std::string& text, struct stat& info) {
  // Non-blocking: a FIFO or device in the file's place must not hang the
  // caller in open(); it is then refused as not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  int error = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = EINVAL;
  if (error == 0) {
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    for (;;) {
      if (done == text.size()) text.resize(done + 65536);  // to see the end, or growth
      const ssize_t got = read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    text.resize(done);
  }
  close(fd);
  return error;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Replaces the file by a new one with this text: the text goes into a
// temporary file in the same folder, reaches the disk, and is then renamed
// over the old file, which stays whole until that moment.
bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string target = path;
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists) {
    // Through a symbolic link, the file it points at is the one replaced.
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = folder + "." + name + ".tmp-" + std::to_string(getpid()) + "-" +
                std::to_string(serial.fetch_add(1));
    // 0666: the user's umask decides, as for any new file.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  if (exists) ok = fchmod(fd, info.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace

void IniDocument::Lines::Load(std::string text) {
  text_ = std::move(text);
  std::string_view rest = text_;
  // CR LF, LF or CR alone ends a line. No line keeps either, so a value read
  // from the file is one that a write puts back as it was.
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("\r\n");
    AddLine(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(rest.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1);
  }
}

void IniDocument::Lines::AddLine(std::string_view line) {
  std::string_view name, key, value;
  if (IniSectionName(line, name)) {
    sectionByName_.emplace(FoldCaseCp1251(name), sections_.size());
    sections_.emplace_back().Lines.push_back(line);
    return;
  }
  Section& section = sections_.back();
  if (sections_.size() > 1 && IniKeyAndValue(line, key, value)) {
    section.Keys.emplace(FoldCaseCp1251(key), section.Lines.size());
    section.LastKeyLine = section.Lines.size();
  }
  section.Lines.push_back(line);
}

std::string_view IniDocument::Lines::Keep(std::string line) {
  return setLines_.emplace_back(std::move(line));
}

std::string IniDocument::Lines::Serialize() const {
  size_t size = 0;
  for (const Section& section : sections_)
    for (const std::string_view line : section.Lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const Section& section : sections_)
    for (const std::string_view line : section.Lines) text.append(line).append("\r\n");
  return text;
}

void IniDocument::Lines::Rebase(std::string serialized) {
  text_ = std::move(serialized);
  size_t at = 0;
  for (Section& section : sections_)
    for (std::string_view& line : section.Lines) {
      line = std::string_view(text_).substr(at, line.size());
      at += line.size() + 2;
    }
  setLines_.clear();
}

std::vector<std::string> IniDocument::Lines::SectionNames() const {
  std::vector<std::string> names;
  for (size_t at = 1; at < sections_.size(); ++at) {
    std::string_view name;
    IniSectionName(sections_[at].Lines.front(), name);
    if (sectionByName_.at(FoldCaseCp1251(name)) == at) names.push_back(Cp1251ToUtf8(name));
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::Lines::Entries(
    const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  const auto found = sectionByName_.find(FoldCaseCp1251(section));
  if (found == sectionByName_.end()) return entries;
  const Section& lines = sections_[found->second];
  for (const auto& [folded, line] : lines.Keys) {
    std::string_view key, value;
    IniKeyAndValue(lines.Lines[line], key, value);
    entries.emplace_back(Cp1251ToUtf8(key), Cp1251ToUtf8(value));
  }
  return entries;
}

const std::string_view* IniDocument::Lines::Find(const std::string& section,
                                                 const std::string& key) const {
  const auto found = sectionByName_.find(FoldCaseCp1251(section));
  if (found == sectionByName_.end()) return nullptr;
  const Section& lines = sections_[found->second];
  const auto line = lines.Keys.find(FoldCaseCp1251(key));
  return line == lines.Keys.end() ? nullptr : &lines.Lines[line->second];
}

void IniDocument::Lines::Set(const std::string& section, const std::string& key,
                             const std::string& value) {
  const std::string foldedSection = FoldCaseCp1251(section);
  auto found = sectionByName_.find(foldedSection);
  if (found == sectionByName_.end()) {
    // A new section goes at the end, after a blank line.
    Section& last = sections_.back();
    if (!last.Lines.empty() && !TrimBlanks(last.Lines.back()).empty()) last.Lines.emplace_back();
    found = sectionByName_.emplace(foldedSection, sections_.size()).first;
    sections_.emplace_back().Lines.push_back(Keep("[" + section + "]"));
  }
  Section& lines = sections_[found->second];
  const std::string foldedKey = FoldCaseCp1251(key);
  const auto line = lines.Keys.find(foldedKey);
  if (line != lines.Keys.end()) {
    // Replaced in place, keeping the key as the file spells it.
    std::string_view oldKey, oldValue;
    IniKeyAndValue(lines.Lines[line->second], oldKey, oldValue);
    lines.Lines[line->second] = Keep(std::string(oldKey) + "=" + value);
    return;
  }
  // Added after the section's last key, before any blank lines that end it;
  // no key follows that place, so no index moves.
  const size_t at = lines.LastKeyLine + 1;
  lines.Lines.insert(lines.Lines.begin() + static_cast<std::ptrdiff_t>(at), Keep(key + "=" + value));
  lines.Keys.emplace(foldedKey, at);
  lines.LastKeyLine = at;
}

bool IniFile::Stamp::operator==(const Stamp& other) const {
  return Exists == other.Exists && Preset == other.Preset && Device == other.Device &&
         Inode == other.Inode && Size == other.Size &&
         Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec;
}

IniFile::Stamp IniFile::StampOf(const struct stat& info, bool preset) {
  return {true, preset, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

IniFile::IniFile(std::string path, std::string preset)
    : path_(std::move(path)), preset_(std::move(preset)) {}
IniFile::~IniFile() = default;

void IniFile::SetPath(std::string path, std::string preset) {
  std::lock_guard lock(mutex_);
  // The same paths again keep what was read: callers that point a file
  // elsewhere for a moment set the old path back.
  if (path == path_ && preset == preset_) return;
  path_ = std::move(path);
  preset_ = std::move(preset);
  document_.reset();
}

std::string IniFile::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string IniFile::Preset() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

bool IniFile::ReadIfChanged(const std::string& path, const struct stat& found, bool preset,
                            int& error) {
  if (document_ && StampOf(found, preset) == stamp_) return true;
  std::string text;
  struct stat info;
  error = ReadWholeFile(path, text, info);
  if (error != 0) return false;
  document_ = std::make_unique<IniDocument>(ParseIniText(std::move(text)));
  stamp_ = StampOf(info, preset);
  return true;
}

bool IniFile::Refresh() {
  struct stat info;
  int error = 0;
  if (stat(path_.c_str(), &info) == 0) {
    if (ReadIfChanged(path_, info, false, error)) return true;
  } else if (!Missing(errno)) {
    error = errno;
  } else if (!preset_.empty()) {
    if (stat(preset_.c_str(), &info) == 0) {
      if (ReadIfChanged(preset_, info, true, error)) return true;
    } else {
      error = errno;
    }
    // A preset this user may not read is no preset for them. Any other
    // failure must not let a write start the file without the preset's text.
    if (Missing(error) || error == EACCES) error = 0;
  }
  if (error != 0) {
    document_.reset();
    return false;
  }
  // Nothing to read yet: nothing in it, and reading creates no file.
  if (!document_ || stamp_.Exists) document_ = std::make_unique<IniDocument>();
  stamp_ = Stamp{};
  return true;
}

IniDocument::IniDocument() : lines_(std::make_unique<Lines>()) {}
IniDocument::~IniDocument() = default;
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;

std::string IniDocument::Read(const std::string& section, const std::string& key) const {
  // Names are looked up as a write puts them in the file.
  const std::string_view* line = lines_->Find(NameOf(section), NameOf(key));
  if (!line) return "";
  std::string_view name, value;
  IniKeyAndValue(*line, name, value);
  return Cp1251ToUtf8(value);
}

bool IniDocument::Set(const std::vector<IniEntry>& entries) {
  if (!HoldableNames(entries)) return false;
  for (const IniEntry& entry : entries)
    lines_->Set(NameOf(entry.Section), NameOf(entry.Key), OneLine(entry.Value));
  return true;
}

IniDocument ParseIniText(std::string text) {
  IniDocument document;
  document.lines_->Load(std::move(text));
  return document;
}

std::string IniText(const IniDocument& document) { return document.lines_->Serialize(); }

std::string IniFile::Read(const std::string& section, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!Refresh()) return "";
  return document_->Read(section, key);
}

bool IniFile::Write(const std::vector<IniEntry>& entries) {
  std::lock_guard lock(mutex_);
  if (!HoldableNames(entries)) return false;
  if (!Refresh()) return false;
  document_->Set(entries);
  std::string text = IniText(*document_);
  struct stat info;
  if (!ReplaceFile(path_, text) || stat(path_.c_str(), &info) != 0) {
    // The kept text no longer matches the disk: read it again next time.
    document_.reset();
    return false;
  }
  document_->lines_->Rebase(std::move(text));
  stamp_ = StampOf(info, false);
  return true;
}

std::vector<std::string> IniFile::Sections() {
  std::lock_guard lock(mutex_);
  if (!Refresh()) return {};
  return document_->lines_->SectionNames();
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(const std::string& section) {
  std::lock_guard lock(mutex_);
  if (!Refresh()) return {};
  return document_->lines_->Entries(NameOf(section));
}

bool IniFile::Write(const std::string& section, const std::string& key, const std::string& value) {
  return Write({{section, key, value}});
}

}  // namespace scale
