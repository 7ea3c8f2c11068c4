// PAKLIB32.DLL loaded as the agent loads it: formats, unsafe and damaged inputs, the output limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file.h"
#include "platform/module.h"
#include "platform/paklib/paklib.h"
#include "tests/platform/archive_inputs.h"
#include "tests/support/station_test.h"

namespace {

using archivetest::Entry;

// Loads PAKLIB32.DLL through win::LoadLibrary and calls its three exports on inputs built mostly
// by archivetest, checking the files written, the codes and texts returned and the notices sent.
// SetUp fetches the function pointers, which hold until TearDown frees the module. Expand makes
// the ExpandArchive call and copies its output buffers into members; during that call the module
// calls RecordNotice, which appends to g_notices and answers according to g_refuse. The callback
// receives no context pointer, so those two are globals, and SetUp clears them for each test.
struct Notice {
  int32_t code;
  std::string text;
};
std::vector<Notice> g_notices;
std::string g_refuse;  // a text the target refuses

// Returning 0 lets the expansion go on; 1 refuses the file, which the caller then sees as code
// -104. The text is copied into the Notice, so the pointer need not outlive the call.
int32_t RecordNotice(int32_t code, const char* text) {
  g_notices.push_back({code, text});
  return g_refuse == text ? 1 : 0;
}

class PaklibTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ::setenv("DESKWARD_MODULE_PATH", DESKWARD_MODULE_DIR, 1);
    m_module = win::LoadLibrary("PAKLIB32.DLL");
    ASSERT_NE(m_module, nullptr) << win::GetLastError();
    m_expandArchive = reinterpret_cast<PaklibExpandArchive>(win::GetProcAddress(m_module, "ExpandArchive"));
    m_compressFile = reinterpret_cast<PaklibCompressFile>(win::GetProcAddress(m_module, "CompressFile"));
    m_expandFile = reinterpret_cast<PaklibExpandFile>(win::GetProcAddress(m_module, "ExpandFile"));
    ASSERT_TRUE(m_expandArchive && m_compressFile && m_expandFile);
    g_notices.clear();
    g_refuse.clear();
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the handle can still be null here.
    if (m_module) win::FreeLibrary(m_module);
    ::unsetenv("DESKWARD_PAKLIB_MAX_OUTPUT");
    StationTest::TearDown();
  }

  // Runs ExpandArchive with the recording target; the error parts land in m_code/m_text/m_detail.
  bool Expand(const std::string& archive, const std::string& dest, uint32_t flags = PAKLIB_NOTIFY) {
    m_code = 0;
    // The buffers start empty, so a part the module leaves unwritten reads as an empty string and
    // not as the previous call's text.
    char text[PAKLIB_TEXT_SIZE] = "", detail[PAKLIB_TEXT_SIZE] = "", work[PAKLIB_WORK_SIZE] = "";
    // The target is passed on every call; whether it is called depends on PAKLIB_NOTIFY in the
    // flags.
    int32_t ok = m_expandArchive(dest.c_str(), archive.c_str(), dest.c_str(), 0, &m_code, text, detail, flags,
                                 reinterpret_cast<void*>(&RecordNotice), 0, work);
    m_text = text;
    m_detail = detail;
    m_work = work;
    return ok != 0;
  }

  // Every name below a host directory, relative, sorted.
  std::vector<std::string> Listing(const std::string& dos) {
    std::vector<std::string> names;
    std::string base = Host(dos);
    // Directories are listed as well as files. The iterator throws if the base is missing, so
    // comparing with an empty list also requires that the directory exists.
    for (auto& e : std::filesystem::recursive_directory_iterator(base)) {
      names.push_back(std::filesystem::relative(e.path(), base).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  win::HMODULE m_module = nullptr;
  PaklibExpandArchive m_expandArchive = nullptr;
  PaklibCompressFile m_compressFile = nullptr;
  PaklibExpandFile m_expandFile = nullptr;
  int32_t m_code = 0;
  std::string m_text, m_detail, m_work;
};

// Tests use this list by index (2 is TOOL.EXE, 3 is TOP.INI) and rely on its order for the
// notices. TOOL.EXE has 70003 bytes with a different ending, so a cut file shows. APP/BIN has no
// entry of its own, so the expander has to make that directory by itself.
const std::vector<Entry> kTree = {
    {"APP/", "", Entry::Directory},
    {"APP/README.TXT", "read me\r\n"},
    {"APP/BIN/TOOL.EXE", std::string(70000, 'x') + "end"},
    {"TOP.INI", "[a]\r\nb=1\r\n"},
};

TEST_F(PaklibTest, ExpandsEachFormatIntoTheDestination) {
  struct Row {
    int n;
    int format;
    bool gzip;
  } rows[] = {{1, ARCHIVE_FORMAT_ZIP, false},
              {2, ARCHIVE_FORMAT_TAR_USTAR, false},
              {3, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true},
              {4, ARCHIVE_FORMAT_7ZIP, false},
              {5, ARCHIVE_FORMAT_TAR_GNUTAR, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string dest = "C:\\OUT" + std::to_string(row.n);
    // The same file name serves every row, so the format has to be recognised from the content and
    // not from the extension.
    ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN.ARC"), row.format, kTree, row.gzip));
    g_notices.clear();
    ASSERT_TRUE(Expand("C:\\IN.ARC", dest)) << m_text << " " << m_detail;
    EXPECT_EQ(ReadText(dest + "\\APP\\README.TXT"), "read me\r\n");
    EXPECT_EQ(ReadText(dest + "\\APP\\BIN\\TOOL.EXE"), kTree[2].data);
    EXPECT_EQ(ReadText(dest + "\\TOP.INI"), kTree[3].data);
    std::vector<std::string> texts;
    for (const Notice& n : g_notices) {
      EXPECT_EQ(n.code, 128);
      texts.push_back(n.text);
    }
    // The destination itself, each new directory with a final "\", then each file, before it is written.
    std::vector<std::string> expected = {dest + "\\", dest + "\\APP\\", dest + "\\APP\\README.TXT",
                                         dest + "\\APP\\BIN\\", dest + "\\APP\\BIN\\TOOL.EXE", dest + "\\TOP.INI"};
    EXPECT_EQ(texts, expected);
    // The file carries a fixed time from the archive, not the time at which the test ran.
    EXPECT_EQ(std::filesystem::last_write_time(Host(dest + "\\TOP.INI")),
              std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(1700000000)));
  }
}

TEST_F(PaklibTest, ExpandsACabinet) {
  // 40000 bytes are more than the 32768 that one cabinet data block can hold, so the driver spans
  // blocks. SYS exists only as part of a name.
  WriteText("C:\\IN.CAB", archivetest::MakeCabinet({{"SETUP.INF", "[Version]\r\n"}, {"SYS\\DRIVER.SYS", std::string(40000, 'd')}}));
  ASSERT_TRUE(Expand("C:\\IN.CAB", "C:\\CAB")) << m_text << " " << m_detail;
  EXPECT_EQ(ReadText("C:\\CAB\\SETUP.INF"), "[Version]\r\n");
  EXPECT_EQ(ReadText("C:\\CAB\\SYS\\DRIVER.SYS"), std::string(40000, 'd'));
  // After a success the work buffer holds the path of the last file expanded.
  EXPECT_EQ(m_work, "C:\\CAB\\SYS\\DRIVER.SYS");
}

TEST_F(PaklibTest, RefusesUnsafeEntriesBeforeWritingAnything) {
  struct Row {
    int n;
    Entry bad;
  } rows[] = {{1, {"../ESCAPE.TXT", "x"}},
              {2, {"SUB/../../ESCAPE.TXT", "x"}},
              {3, {"/ESCAPE.TXT", "x"}},
              {4, {"C:ESCAPE.TXT", "x"}},
              {5, {"..\\ESCAPE.TXT", "x"}},
              {6, {"LINK", "", Entry::Symlink, "/etc"}},
              {7, {"HARD", "", Entry::Hardlink, "OK.TXT"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string dest = "C:\\D" + std::to_string(row.n);
    // Makes the destination exist beforehand, so that Listing has a directory to read and KEEP is
    // the one name expected in it.
    WriteText(dest + "\\KEEP", "");
    // The good OK.TXT comes before the bad entry. It would be left in the destination if names
    // were checked one by one while writing, so the listing below proves that the whole archive is
    // checked first.
    ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\BAD.TAR"), ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                                          {{"OK.TXT", "fine"}, row.bad}));
    EXPECT_FALSE(Expand("C:\\BAD.TAR", dest));
    EXPECT_EQ(m_code, -122);
    EXPECT_FALSE(m_detail.empty());
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"KEEP"});
    // Where row 1 would land: C:\D1 joined with ../ESCAPE.TXT is C:\ESCAPE.TXT.
    EXPECT_FALSE(Exists("C:\\ESCAPE.TXT"));
  }
  // The same holds for zip's own name field.
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\BAD.ZIP"), ARCHIVE_FORMAT_ZIP, {{"../../ESCAPE.TXT", "x"}}));
  EXPECT_FALSE(Expand("C:\\BAD.ZIP", "C:\\Z"));
  // Two steps up from C:\Z leave the drive, so a host path is checked here and not a DOS one.
  EXPECT_FALSE(std::filesystem::exists(m_root + "/drives/ESCAPE.TXT"));
}

TEST_F(PaklibTest, SparseMemberIsWrittenAtItsFullSize) {
  std::string host = Host("C:\\SPARSE.TAR");
  struct archive* a = archive_write_new();
  archive_write_set_format_pax(a);
  ASSERT_EQ(archive_write_open_filename(a, host.c_str()), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "SPARSE.BIN");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  constexpr int64_t kSize = 3 * 1024 * 1024;
  archive_entry_set_size(entry, kSize);
  // Two regions of 4096 bytes are declared in a file of 3145728; the rest are holes. Data is
  // supplied for the first region alone, and the second is expected to read as zeros too.
  archive_entry_sparse_add_entry(entry, 0, 4096);
  archive_entry_sparse_add_entry(entry, 2 * 1024 * 1024, 4096);
  ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
  std::string data(4096, 'a');
  ASSERT_EQ(archive_write_data(a, data.data(), data.size()), 4096);
  archive_entry_free(entry);
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  // Makes sure that the holes were stored as holes: an archive with the zeros written out would be
  // over 3 MiB.
  ASSERT_LT(std::filesystem::file_size(host), 64 * 1024u);

  ASSERT_TRUE(Expand("C:\\SPARSE.TAR", "C:\\OUT")) << m_text << " " << m_detail;
  std::string out = ReadText("C:\\OUT\\SPARSE.BIN");
  ASSERT_EQ(out.size(), static_cast<size_t>(kSize));
  EXPECT_EQ(out.substr(0, 4096), data);
  // npos means that no byte from offset 4096 to the end differs from zero.
  EXPECT_EQ(out.find_first_not_of('\0', 4096), std::string::npos);
  // The holes count against the output limit as written bytes do.
  ::setenv("DESKWARD_PAKLIB_MAX_OUTPUT", "1000000", 1);
  // The archive is under 64 KiB, yet its 3145728 expanded bytes pass the limit of 1000000.
  EXPECT_FALSE(Expand("C:\\SPARSE.TAR", "C:\\OUT2"));
  EXPECT_EQ(m_detail, "The expanded data exceeds the limit.");
}

TEST_F(PaklibTest, Utf8EntryNamesTakeTheStationCodePage) {
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\U.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"CAF\xC3\x89/NA\xC3\x8FVE.TXT", "accents"}, {"PLAIN.TXT", "plain"},
                                         {"EURO\xE2\x82\xAC.TXT", "euro"}}));
  ASSERT_TRUE(Expand("C:\\U.ZIP", "C:\\U")) << m_text << " " << m_detail;
  // The two UTF-8 bytes C3 89 become the single byte C9, and C3 8F becomes CF. Directory names are
  // converted just as file names are.
  EXPECT_EQ(ReadText("C:\\U\\CAF\xC9\\NA\xCFVE.TXT"), "accents");
  // 80 is the euro sign in Windows-1252 but not in Latin-1, so this name tells the two code pages
  // apart.
  EXPECT_EQ(ReadText("C:\\U\\EURO\x80.TXT"), "euro");
  EXPECT_EQ(ReadText("C:\\U\\PLAIN.TXT"), "plain");

  // A name the code page cannot hold refuses the archive, naming why, before anything is written.
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\JP.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"OK.TXT", "fine"}, {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "x"}}));
  EXPECT_FALSE(Expand("C:\\JP.ZIP", "C:\\JP"));
  EXPECT_EQ(m_code, -122);
  EXPECT_EQ(m_detail, "An entry's name has a character the station's code page lacks.");
  EXPECT_FALSE(Exists("C:\\JP"));
}

TEST_F(PaklibTest, RefusedArchiveMakesNoDestinationDirectories) {
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\BAD.TAR"), ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                                        {{"OK.TXT", "fine"}, {"../ESCAPE.TXT", "x"}}));
  EXPECT_FALSE(Expand("C:\\BAD.TAR", "C:\\NEW\\SUB"));
  EXPECT_EQ(m_code, -122);
  EXPECT_FALSE(Exists("C:\\NEW"));
  // The target hears nothing either, so the check of the names comes before the first notice as
  // well as before the first directory.
  EXPECT_TRUE(g_notices.empty());
  // A good archive still makes and announces them.
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\GOOD.TAR"), ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {{"OK.TXT", "fine"}}));
  ASSERT_TRUE(Expand("C:\\GOOD.TAR", "C:\\NEW\\SUB"));
  ASSERT_GE(g_notices.size(), 2u);
  // Each missing directory gets its own notice, the outer one first.
  EXPECT_EQ(g_notices[0].text, "C:\\NEW\\");
  EXPECT_EQ(g_notices[1].text, "C:\\NEW\\SUB\\");
}

TEST_F(PaklibTest, DamagedArchivesFailWithoutPartialFiles) {
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\GOOD.ZIP"), ARCHIVE_FORMAT_ZIP, kTree));
  std::string good = ReadText("C:\\GOOD.ZIP");
  std::string flipped = good;
  flipped[good.find("xxxx") + 100] ^= 0x55;  // a byte of a stored entry's data: the CRC no longer holds
  struct Row {
    int n;
    std::string bytes;
  } rows[] = {{1, good.substr(0, good.size() / 2)}, {2, "this is not an archive at all"}, {3, ""},
              {4, std::string(good.size(), '\0')}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText("C:\\BAD.ZIP", row.bytes);
    EXPECT_FALSE(Expand("C:\\BAD.ZIP", "C:\\D"));
    EXPECT_EQ(m_code, -122);
    // rfind from position 0 is a prefix test: the text has to begin with a DOS path.
    EXPECT_EQ(m_text.rfind("C:\\", 0), 0u) << m_text;
    EXPECT_FALSE(Exists("C:\\D\\APP\\BIN\\TOOL.EXE"));
  }
  // A missing archive has a code of its own, -102, apart from the -122 of a damaged one.
  EXPECT_FALSE(Expand("C:\\NONE.ZIP", "C:\\D"));
  EXPECT_EQ(m_code, -102);
  EXPECT_EQ(m_text, "C:\\NONE.ZIP");
}

TEST_F(PaklibTest, ErrorTextsAreCutToTheirBuffers) {
  // 3 + 120 + 6 = 129 characters, which has to be more than the buffer holds for the cut to show.
  // The last byte of the buffer is kept for the terminating zero.
  std::string longName = "C:\\" + std::string(120, 'N') + "\\A.ZIP";
  EXPECT_FALSE(Expand(longName, "C:\\D"));
  EXPECT_EQ(m_text.size(), PAKLIB_TEXT_SIZE - 1u);
  EXPECT_EQ(m_text, longName.substr(0, PAKLIB_TEXT_SIZE - 1));
}

TEST_F(PaklibTest, OutputLimitStopsADecompressionBomb) {
  ::setenv("DESKWARD_PAKLIB_MAX_OUTPUT", "1048576", 1);
  std::string zeros(3 * 1024 * 1024, '\0');
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\BOMB.TGZ"), ARCHIVE_FORMAT_TAR_USTAR, {{"ZERO.BIN", zeros}}, true));
  // The input is far below the limit of 1048576, so it is the 3145728 bytes coming out that trip
  // it.
  EXPECT_LT(ReadText("C:\\BOMB.TGZ").size(), 20000u);
  EXPECT_FALSE(Expand("C:\\BOMB.TGZ", "C:\\D"));
  EXPECT_EQ(m_detail, "The expanded data exceeds the limit.");
  // The destination directory was made, but the file that ran into the limit was removed or never
  // kept.
  EXPECT_EQ(Listing("C:\\D"), std::vector<std::string>{});

  WriteText("C:\\BOMB.GZ", archivetest::Gzip(zeros));
  // ExpandFile obeys the same limit. It has no error buffers: 0 is its whole report of failure.
  EXPECT_EQ(m_expandFile("C:\\OUT.BIN", "C:\\BOMB.GZ", "C:\\OUT.BIN"), 0);
  EXPECT_FALSE(Exists("C:\\OUT.BIN"));
  WriteText("C:\\BOMB.SZ_", archivetest::MakeSzdd(zeros));
  EXPECT_EQ(m_expandFile("C:\\OUT.BIN", "C:\\BOMB.SZ_", "C:\\OUT.BIN"), 0);
  EXPECT_FALSE(Exists("C:\\OUT.BIN"));
}

TEST_F(PaklibTest, RefusedNotificationStopsBeforeTheFileIsWritten) {
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN.ZIP"), ARCHIVE_FORMAT_ZIP, kTree));
  WriteText("C:\\D\\TOP.INI", "old");
  // Has to equal the notice exactly, so it is the full DOS path. In the order of kTree, README.TXT
  // comes before this file and TOP.INI after it.
  g_refuse = "C:\\D\\APP\\BIN\\TOOL.EXE";
  EXPECT_FALSE(Expand("C:\\IN.ZIP", "C:\\D"));
  EXPECT_EQ(m_code, -104);
  EXPECT_EQ(m_text, g_refuse);
  EXPECT_TRUE(Exists("C:\\D\\APP\\README.TXT"));  // written before the refusal
  EXPECT_FALSE(Exists("C:\\D\\APP\\BIN\\TOOL.EXE"));
  EXPECT_EQ(ReadText("C:\\D\\TOP.INI"), "old");   // after it: untouched

  // Without PAKLIB_NOTIFY the target is not called.
  g_notices.clear();
  g_refuse.clear();
  EXPECT_TRUE(Expand("C:\\IN.ZIP", "C:\\D", 0));
  EXPECT_TRUE(g_notices.empty());
  EXPECT_EQ(ReadText("C:\\D\\TOP.INI"), kTree[3].data);
}

TEST_F(PaklibTest, WindowTargetGetsMessageCodeAndText) {
  struct Seen {
    uint32_t message = 0;
    std::vector<std::string> texts;
  } seen;
  // The lambda captures nothing and reaches seen through the context pointer. The text arrives as
  // an integer holding a pointer, and is copied before returning.
  PaklibWindow window{[](PaklibWindow* self, uint32_t message, uintptr_t code, intptr_t text) -> intptr_t {
                        auto* s = static_cast<Seen*>(self->context);
                        s->message = message;
                        s->texts.push_back(std::to_string(code) + " " + reinterpret_cast<const char*>(text));
                        return 0;
                      },
                      &seen};
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN.ZIP"), ARCHIVE_FORMAT_ZIP, {{"ONE.TXT", "1"}}));
  // With C:\D already there no directory is announced, which leaves the single notice expected
  // below.
  WriteText("C:\\D\\KEEP", "");
  int32_t code = 0;
  char text[PAKLIB_TEXT_SIZE], detail[PAKLIB_TEXT_SIZE], work[PAKLIB_WORK_SIZE];
  // The flags are those Expand uses by default, but the target is a PaklibWindow and the message
  // number is 0x8123 in place of 0. The window has to receive that number unchanged.
  EXPECT_NE(m_expandArchive("C:\\D", "C:\\IN.ZIP", "C:\\D", 0, &code, text, detail, PAKLIB_NOTIFY, &window, 0x8123, work), 0);
  EXPECT_EQ(seen.message, 0x8123u);
  EXPECT_EQ(seen.texts, std::vector<std::string>{"128 C:\\D\\ONE.TXT"});
}

TEST_F(PaklibTest, ExistingFilesFollowTheFlags) {
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN.ZIP"), ARCHIVE_FORMAT_ZIP, {{"A.TXT", "archive", Entry::File, "", 1600000000}}));
  // A newer file stays under the version flag; an older one is replaced.
  WriteText("C:\\D\\A.TXT", "newer");
  EXPECT_TRUE(Expand("C:\\IN.ZIP", "C:\\D", PAKLIB_NOTIFY | PAKLIB_VERSION));
  EXPECT_EQ(ReadText("C:\\D\\A.TXT"), "newer");
  // The entry is dated 1600000000. The file just written was newer and stayed; set back to
  // 1500000000 it is older, so the same call now replaces it.
  std::filesystem::last_write_time(Host("C:\\D\\A.TXT"),
                                   std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(1500000000)));
  EXPECT_TRUE(Expand("C:\\IN.ZIP", "C:\\D", PAKLIB_NOTIFY | PAKLIB_VERSION));
  EXPECT_EQ(ReadText("C:\\D\\A.TXT"), "archive");

  // A read-only file is replaced only with PAKLIB_CLEAR_READONLY.
  std::filesystem::permissions(Host("C:\\D\\A.TXT"), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  WriteText("C:\\IN2.ZIP", "");
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN2.ZIP"), ARCHIVE_FORMAT_ZIP, {{"A.TXT", "second"}}));
  EXPECT_FALSE(Expand("C:\\IN2.ZIP", "C:\\D"));
  EXPECT_EQ(m_code, -104);
  EXPECT_TRUE(Expand("C:\\IN2.ZIP", "C:\\D", PAKLIB_NOTIFY | PAKLIB_CLEAR_READONLY));
  EXPECT_EQ(ReadText("C:\\D\\A.TXT"), "second");

  // A file held open with writes denied is in use.
  win::FileHandle held = win::CreateFile("C:\\D\\A.TXT", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  // No version flag is given, so the file's time plays no part and the open handle is what stops
  // the replacement.
  EXPECT_FALSE(Expand("C:\\IN.ZIP", "C:\\D"));
  EXPECT_EQ(m_detail, "The file is in use.");
  EXPECT_EQ(ReadText("C:\\D\\A.TXT"), "second");
}

TEST_F(PaklibTest, CompressAndExpandSingleFiles) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\r\n";
  WriteText("C:\\SRC\\DATA.TXT", data);
  EXPECT_EQ(m_compressFile("C:\\SAVE\\DATA.GZ", "C:\\SRC\\DATA.TXT", "C:\\SAVE\\DATA.GZ"), 0);
  // The destination directory must exist: the agent makes it.
  WriteText("C:\\SAVE\\KEEP", "");
  // The result is the other way round from an error code: nonzero is success, 0 is failure.
  ASSERT_NE(m_compressFile("C:\\SAVE\\DATA.GZ", "C:\\SRC\\DATA.TXT", "C:\\SAVE\\DATA.GZ"), 0);
  std::string packed = ReadText("C:\\SAVE\\DATA.GZ");
  EXPECT_LT(packed.size(), data.size() / 4);
  // 1f is the first byte of every gzip file.
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
  ASSERT_NE(m_expandFile("C:\\BACK.TXT", "C:\\SAVE\\DATA.GZ", "C:\\BACK.TXT"), 0);
  EXPECT_EQ(ReadText("C:\\BACK.TXT"), data);

  struct Row {
    int n;
    std::string input;
  } rows[] = {{1, archivetest::MakeSzdd(data)},    {2, archivetest::MakeKwaj(data, 0)},
              {3, archivetest::MakeKwaj(data, 1)}, {4, archivetest::MakeKwaj(data, 2)},
              {5, archivetest::Gzip(data)},        {6, data}};
  // All rows share one input name, so the compression is told from the content. Row 6 is not
  // compressed at all and has to come out unchanged.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText("C:\\IN.DA_", row.input);
    ASSERT_NE(m_expandFile("C:\\OUT.TXT", "C:\\IN.DA_", "C:\\OUT.TXT"), 0);
    EXPECT_EQ(ReadText("C:\\OUT.TXT"), data);
  }
}

TEST_F(PaklibTest, MalformedCompressedFilesFailAndKeepTheDestination) {
  std::string data(20000, 'q');
  std::string gz = archivetest::Gzip(data), szdd = archivetest::MakeSzdd(data), kwaj = archivetest::MakeKwaj(data, 2);
  std::string badCrc = gz;
  // A gzip file ends with a 4-byte CRC and a 4-byte length. The sixth byte from the end lies in
  // the CRC, so the data still unpacks and only the checksum is wrong.
  badCrc[badCrc.size() - 6] ^= 1;
  struct Row {
    int n;
    std::string input;
  } rows[] = {{1, gz.substr(0, gz.size() / 2)},   {2, badCrc},
              {3, szdd.substr(0, szdd.size() / 2)}, {4, szdd.substr(0, 12)},
              {5, kwaj.substr(0, kwaj.size() / 2)}, {6, kwaj.substr(0, 11)},
              {7, archivetest::MakeKwaj(data, 9)}};
  // Rows 4 and 6 stop inside the 14-byte header, rows 3 and 5 further on. Row 7 is complete but
  // passes 9 where the readable files above pass 0, 1 or 2.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Written afresh for each row. It has to survive the failure, so the output may not replace
    // the destination until it is complete.
    WriteText("C:\\OUT.TXT", "previous");
    WriteText("C:\\IN.DA_", row.input);
    EXPECT_EQ(m_expandFile("C:\\OUT.TXT", "C:\\IN.DA_", "C:\\OUT.TXT"), 0);
    EXPECT_EQ(ReadText("C:\\OUT.TXT"), "previous");
  }
  EXPECT_EQ(m_expandFile("C:\\OUT.TXT", "C:\\MISSING.GZ", "C:\\OUT.TXT"), 0);
  EXPECT_EQ(m_compressFile("C:\\OUT.GZ", "C:\\MISSING.TXT", "C:\\OUT.GZ"), 0);
  // Uncompressed input is normally copied as it is, so the 0 here comes from the path, which
  // climbs above the drive's root.
  EXPECT_EQ(m_expandFile("C:\\OUT.TXT", "C:\\..\\..\\etc\\passwd", "C:\\OUT.TXT"), 0);
}

}  // namespace
