/*
 * Checks how IniFile reads and writes settings text on disk, and that a document parsed in memory
 * behaves the same. The tests put raw bytes into a temporary folder, call Read or Write, and
 * compare values and the bytes left behind, so line ends and the code page count too. Callers pass
 * UTF-8, while the file holds code page 1251 and has CR LF line ends after a write. A second
 * fixture adds a preset, whose text is read while the main file is missing and becomes the
 * starting text of the first write.
 */
#include "base/IniFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "settings/FileBytes.h"
#include "support/OrdinaryUser.h"
#include "support/EngineState.h"

namespace scale {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

class IniFileTest : public ::testing::Test {
 protected:
  // Members are built in the order declared: path needs dir, and file needs path, so the order
  // must stay.
  TempDir dir;
  std::string path = dir.File("file.ini");
  IniFile file{path};
};

TEST_F(IniFileTest, ReadMatchesNamesWhateverTheirCaseAndBlanks) {
  // The text mixes CR LF and LF and has no line end after the last value; each form has to be
  // accepted.
  WriteBytes(path,
             "Lead=before any section\r\n"
             "[Base]\r\n"
             "  COM_Port =  3  \r\n"
             "empty=\r\n"
             "blank=   \r\n"
             "dup=first\r\n"
             "dup=second\r\n"
             "no equals sign\r\n"
             "\r\n"
             "[ Other ]\n"
             "key=other value\n"
             "[base]\r\n"
             "late=in the second Base\r\n"
             // [Настольные весы] and Вес=Килограммы in code page 1251
             "[\xCD\xE0\xF1\xF2\xEE\xEB\xFC\xED\xFB\xE5 \xE2\xE5\xF1\xFB]\r\n"
             "\xC2\xE5\xF1=\xCA\xE8\xEB\xEE\xE3\xF0\xE0\xEC\xEC\xFB");
  // Read gives "" for an empty value and for a name it does not find, so the two look alike in
  // this table.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"base", "com_port", "3"},
      {"BASE", "Empty", ""},
      {"Base", "blank", ""},
      {"Base", "dup", "first"},
      {"Base", "no equals sign", ""},
      {"other", "KEY", "other value"},
      {"Base", "Lead", ""},
      {"Base", "late", ""},  // only the first section of a name counts
      {"НАСТОЛЬНЫЕ ВЕСЫ", "вЕС", "Килограммы"},
      {"Missing", "key", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file.Read(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST_F(IniFileTest, ReadingAMissingFileGivesNothingAndCreatesNothing) {
  EXPECT_EQ(file.Read("Base", "COM_Port"), "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IniFileTest, WriteCreatesTheFileInCodePage1251WithCrLf) {
  ASSERT_TRUE(file.Write("Весы", "Ключ", "Значение"));
  EXPECT_EQ(ReadBytes(path),
            "[\xC2\xE5\xF1\xFB]\r\n"
            "\xCA\xEB\xFE\xF7=\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n");
  // Finding these names in another case takes case folding beyond ASCII.
  EXPECT_EQ(file.Read("ВЕСЫ", "ключ"), "Значение");
}

TEST_F(IniFileTest, WriteChangesOnlyTheLinesItSets) {
  WriteBytes(path,
             "[Base]\n"
             "COM_Port=1\n"
             "IP_Port=5001\n"
             "\n"
             "[Other]\n"
             "x=1\n");
  // The four entries go in with one call. LF becomes CR LF even on lines that no entry names, and
  // Emul_Key lands before the blank line, so the gap ahead of [Other] stays.
  ASSERT_TRUE(file.Write({{"base", "com_port", "3"},
                          {"Base", "Emul_Key", "2"},
                          {"  New  ", " 000001 ", "record"},
                          {"other", "x", "2"}}));
  EXPECT_EQ(ReadBytes(path),
            "[Base]\r\n"
            "COM_Port=3\r\n"  // replaced in place, spelled as the file spells it
            "IP_Port=5001\r\n"
            "Emul_Key=2\r\n"  // added after the section's last key
            "\r\n"
            "[Other]\r\n"
            "x=2\r\n"
            "\r\n"
            "[New]\r\n"       // a new section at the end, names without blanks
            "000001=record\r\n");
  // The blank that ends a record key never matters.
  EXPECT_EQ(file.Read("New", "000001 "), "record");
  EXPECT_EQ(file.Read("New", "000001"), "record");
}

TEST_F(IniFileTest, TextInMemoryReadsAndWritesAsTheFileDoes) {
  const std::string text =
      "lead-in\n"
      "[Base]\r\n"
      " COM_Port = 1 \n"
      "[\xC2\xE5\xF1\xFB]\n"
      "\xCA\xEB\xFE\xF7=\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\n";
  const std::vector<IniEntry> entries = {{"base", "com_port", "3"}, {"Новые", "k", "v"}};
  WriteBytes(path, text);
  // The same text goes two ways, through the file and through a document in memory. Both later get
  // the same entries, so IniText must equal what Write left on disk.
  IniDocument document = ParseIniText(text);
  for (const auto& [section, key] :
       {std::pair{"BASE", "com_port"}, {"весы", "КЛЮЧ"}, {"Base", "lead-in"}})
    EXPECT_EQ(document.Read(section, key), file.Read(section, key)) << section << "/" << key;
  // Compared with a fixed value, since the loop above would also pass if both sides were wrong in
  // the same way.
  EXPECT_EQ(document.Read("Весы", "Ключ"), "Значение");

  ASSERT_TRUE(file.Write(entries));
  ASSERT_TRUE(document.Set(entries));
  EXPECT_EQ(IniText(document), ReadBytes(path));
  // The first entry would be fine by itself; the blank key of the second makes Set refuse the
  // whole list.
  EXPECT_FALSE(document.Set({{"Base", "x", "1"}, {"Base", " ", "2"}}));
  EXPECT_EQ(document.Read("Base", "x"), "") << "a refused set sets nothing";
}

TEST_F(IniFileTest, CrAloneEndsALineSoWhatIsReadIsWrittenBackUnchanged) {
  WriteBytes(path, "[Base]\ra=1\rb=2\r\n");
  EXPECT_EQ(file.Read("Base", "a"), "1");
  EXPECT_EQ(file.Read("Base", "b"), "2");
  ASSERT_TRUE(file.Write("Base", "a", file.Read("Base", "a")));
  EXPECT_EQ(ReadBytes(path), "[Base]\r\na=1\r\nb=2\r\n");
}

TEST_F(IniFileTest, NamesThatWouldNotReadBackAreRefusedAndTheFileStaysAsItWas) {
  ASSERT_TRUE(file.Write("Base", "a", "1"));
  const std::string before = ReadBytes(path);
  const IniEntry refused[] = {
      {"Base", "a=b", "2"},    // would read as key a
      {"Base", " [x", "2"},    // would read as a section
      {"Ba]se", "a", "2"},     // would read as section Ba
      {"Base", "\r\n", "2"},  // empty once on one line
  };
  for (const IniEntry& entry : refused) {
    // A good entry goes ahead of the refused one, so key b would turn up below if Write stored
    // entries before checking them all.
    EXPECT_FALSE(file.Write({{"Base", "b", "3"}, entry})) << entry.Section << "/" << entry.Key;
    IniDocument document = ParseIniText(before);
    EXPECT_FALSE(document.Set({entry})) << entry.Section << "/" << entry.Key;
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(file.Read("Base", "b"), "");
}

TEST_F(IniFileTest, NamesWithLineBreaksAreReadAsTheyAreWritten) {
  // Each CR or LF in a name becomes a blank, on writing and on reading alike. "a\r\nb" is stored
  // as "a  b" with two blanks, which is why "A  B" finds it too.
  ASSERT_TRUE(file.Write("Two\nwords", "a\r\nb", "1"));
  EXPECT_EQ(file.Read("Two\nwords", "a\r\nb"), "1");
  EXPECT_EQ(file.Read("two words", "A  B"), "1");
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddLines) {
  ASSERT_TRUE(file.Write("Base", "a", "one\r\nb=two"));
  EXPECT_EQ(file.Read("Base", "a"), "one  b=two");
  EXPECT_EQ(file.Read("Base", "b"), "");
}

TEST_F(IniFileTest, FifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  // Opening a FIFO to read normally waits for a writer, so an ordinary open would hang the test
  // here.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(file.Read("Base", "a"), "");
  EXPECT_FALSE(file.Write("Base", "a", "1"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";
}

TEST_F(IniFileTest, ReadSeesChangesMadeByAnotherProgram) {
  ASSERT_TRUE(file.Write("Base", "a", "1"));
  // Gives file the chance to remember the text, so the reads below show whether it notices a
  // change.
  EXPECT_EQ(file.Read("Base", "a"), "1");
  // Rewritten in place at the same size: only the modification time differs.
  WriteBytes(path, "[Base]\r\na=2\r\n");
  // The access time is left alone and the modification time moves ten seconds ahead. Without this,
  // two quick writes could carry the same stamp where file times are coarse.
  const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(file.Read("Base", "a"), "2");
  std::filesystem::remove(path);
  EXPECT_EQ(file.Read("Base", "a"), "");
  WriteBytes(path, "[Base]\r\na=3\r\n");
  EXPECT_EQ(file.Read("Base", "a"), "3");
}

TEST_F(IniFileTest, WriteKeepsTheModeAndFollowsASymbolicLink) {
  const std::string real = dir.File("real.ini");
  WriteBytes(real, "[Base]\r\na=1\r\n");
  chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, path);
  // The new text must reach real.ini through the link. Replacing path itself would leave a plain
  // file there and the target unchanged.
  ASSERT_TRUE(file.Write("Base", "a", "2"));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadBytes(real), "[Base]\r\na=2\r\n");
  struct stat info;
  ASSERT_EQ(stat(real.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Names in the folder other than the ones given: left-over temporary files.
std::vector<std::string> OtherFiles(const std::string& folder, std::vector<std::string> known) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

TEST_F(IniFileTest, FailedWriteReturnsFalseAndLeavesTheOldFileWhole) {
  const std::string old = "[Base]\r\na=1\r\n";
  WriteBytes(path, old);
  ASSERT_EQ(file.Read("Base", "a"), "1");

  // A full disk, as the file size limit shows it: the new text does not fit.
  signal(SIGXFSZ, SIG_IGN);
  // Writing past the limit raises SIGXFSZ, which would end the process by default. With the signal
  // ignored, the write fails with an error instead.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // The old text is 13 bytes and fits in 64, while a value of 200 characters does not. Only the
  // soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool wrote = file.Write("Base", "a", std::string(200, 'x'));
  // The limit holds for the whole process, so it is restored before the checks, which may write
  // output of their own.
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_FALSE(wrote);
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(file.Read("Base", "a"), "1");  // the failed value is not kept either
  EXPECT_EQ(OtherFiles(dir.Path(), {"file.ini"}), std::vector<std::string>{});

  EXPECT_FALSE(file.Write("Base", "", "no key")) << "an empty key";
  EXPECT_EQ(ReadBytes(path), old);

  ASSERT_TRUE(file.Write("Base", "a", "2"));
  EXPECT_EQ(ReadBytes(path), "[Base]\r\na=2\r\n");
}

TEST_F(IniFileTest, WriteFailsWhereNoFileCanBe) {
  const std::string aFile = dir.File("plain");
  WriteBytes(aFile, "x");
  const std::string aFolder = dir.File("folder");
  std::filesystem::create_directory(aFolder);
  // Three different obstacles: a folder in the file's place, a plain file in the middle of the
  // path, and a parent folder that does not exist and is not made by Write.
  for (const std::string& where : {aFolder, aFile + "/file.ini", dir.File("none/file.ini")}) {
    IniFile target(where);
    EXPECT_FALSE(target.Write("Base", "a", "1")) << where;
    EXPECT_EQ(target.Read("Base", "a"), "") << where;
  }
  EXPECT_TRUE(std::filesystem::is_directory(aFolder));
  EXPECT_EQ(ReadBytes(aFile), "x");
}

TEST_F(IniFileTest, WritesFromTwoThreadsAreNotLost) {
  // Both threads share one IniFile. Each Write has to build on the text the other thread left, or
  // an older copy would wipe out some of the 40 keys.
  auto writeKeys = [this](const char* prefix) {
    for (int i = 0; i < 20; ++i) file.Write("Base", prefix + std::to_string(i), std::to_string(i));
  };
  std::thread first(writeKeys, "a");
  std::thread second(writeKeys, "b");
  first.join();
  second.join();
  // A new object has no remembered text, so the keys must really be on disk.
  IniFile fresh(path);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(fresh.Read("Base", "a" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(fresh.Read("Base", "b" + std::to_string(i)), std::to_string(i));
  }
}

// Defaults an administrator left beside a shared installation, with what a
// program must keep though it never reads it: a lead-in, a comment, an
// unknown key and a section of its own.
const std::string PresetText =
    "; preset for every user\r\n"
    "[Base]\r\n"
    "COM_Port=3\r\n"
    "Vendor_Key=kept\r\n"
    "\r\n"
    "[Site]\r\n"
    "Name=Warehouse 2\r\n";

class IniFilePresetTest : public ::testing::Test {
 protected:
  // SetUp runs after the members are built, so file exists before its preset does and has to look
  // for it later than in its constructor.
  void SetUp() override { WriteBytes(preset, PresetText); }
  TempDir dir;
  std::string path = dir.File("user.ini");
  std::string preset = dir.File("preset.ini");
  IniFile file{path, preset};
};

TEST_F(IniFilePresetTest, PresetIsReadWhileTheFileIsMissingAndNeverWritten) {
  EXPECT_EQ(file.Read("Base", "COM_Port"), "3");
  EXPECT_EQ(file.Read("Site", "Name"), "Warehouse 2");
  EXPECT_FALSE(std::filesystem::exists(path)) << "reading creates no file";

  // Edited in place at the same size: the kept text is the preset's, and its
  // stamp tells.
  WriteBytes(preset, "[Base]\r\nCOM_Port=4\r\n");
  const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, preset.c_str(), later, 0), 0);
  EXPECT_EQ(file.Read("Base", "COM_Port"), "4");

  // The file appears: the preset no longer counts, not even for keys only it has.
  WriteBytes(preset, PresetText);
  WriteBytes(path, "[Base]\r\nCOM_Port=7\r\n");
  EXPECT_EQ(file.Read("Base", "COM_Port"), "7");
  EXPECT_EQ(file.Read("Site", "Name"), "");
  // With the file gone the preset counts again, so the choice between the two is not made once and
  // for all.
  std::filesystem::remove(path);
  EXPECT_EQ(file.Read("Site", "Name"), "Warehouse 2");
}

TEST_F(IniFilePresetTest, FirstWriteMakesTheFileFromThePresetsWholeText) {
  ASSERT_EQ(file.Read("Base", "COM_Port"), "3");
  ASSERT_TRUE(file.Write({{"Base", "COM_Port", "5"}, {"Base", "Emul_Key", "2"}}));
  EXPECT_EQ(ReadBytes(path),
            "; preset for every user\r\n"
            "[Base]\r\n"
            "COM_Port=5\r\n"
            "Vendor_Key=kept\r\n"
            "Emul_Key=2\r\n"
            "\r\n"
            "[Site]\r\n"
            "Name=Warehouse 2\r\n");
  EXPECT_EQ(ReadBytes(preset), PresetText);

  // From now on the file alone counts, at this start and the next.
  WriteBytes(preset, "[Base]\r\nCOM_Port=9\r\nLate=1\r\n");
  // nextStart never saw the first preset text, while file has read it; both must pass over the
  // changed preset now that path exists.
  IniFile nextStart(path, preset);
  for (IniFile* reader : {&file, &nextStart}) {
    EXPECT_EQ(reader->Read("Base", "COM_Port"), "5");
    EXPECT_EQ(reader->Read("Base", "Late"), "");
  }
}

TEST_F(IniFilePresetTest, MissingPresetIsNoPreset) {
  std::filesystem::remove(preset);
  EXPECT_EQ(file.Read("Base", "COM_Port"), "");
  ASSERT_TRUE(file.Write("Base", "COM_Port", "5"));
  EXPECT_EQ(ReadBytes(path), "[Base]\r\nCOM_Port=5\r\n");
}

TEST_F(IniFilePresetTest, PresetThatCannotBeReadMakesNoFileWithoutItsText) {
  std::filesystem::remove(preset);
  // A folder here exists but cannot be read as text. Unlike a missing preset it makes Write fail,
  // because a new file would hide the preset's settings from then on.
  std::filesystem::create_directory(preset);
  EXPECT_EQ(file.Read("Base", "COM_Port"), "");
  EXPECT_FALSE(file.Write("Base", "COM_Port", "5"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IniFilePresetTest, PresetThisUserMayNotReadIsNoPreset) {
  // Mode 0 shuts out an ordinary user but not root, hence the change of user below. The folder is
  // opened to everyone so that this user can create user.ini in it.
  ASSERT_EQ(chmod(preset.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  const std::string answer = testing::RunAsOrdinaryUser([this] {
    IniFile user(path, preset);
    const std::string read = user.Read("Base", "COM_Port");
    const bool wrote = user.Write("Base", "Emul_Key", "2");
    return "read \"" + read + "\", wrote " + std::to_string(wrote);
  });
  // A preset closed to this user counts as missing, not as unreadable: the write succeeds and the
  // new file holds Emul_Key alone.
  EXPECT_EQ(answer, "read \"\", wrote 1");
  EXPECT_EQ(ReadBytes(path), "[Base]\r\nEmul_Key=2\r\n");
  EXPECT_EQ(ReadBytes(preset), PresetText);
}

}  // namespace
}  // namespace scale
