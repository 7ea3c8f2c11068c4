// VerInstallFile with the real DLL fixtures: newer over older, older refused, the destinations
// it must not replace, a compressed source and the old copy elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/version.h"
#include "tests/platform/archive_inputs.h"
#include "tests/support/station_test.h"

namespace {

// Installs real DLL fixtures with VerInstallFile and checks both the returned flags and the bytes
// left on disk. SetUp places a newer and an older build in separate source directories and creates
// an application directory without the DLL. Install then targets SAMPLE.DLL in that directory and
// passes m_temp, which carries the name of a temporary copy from one call to the next. A test that
// wants an independent call must therefore delete that copy and clear m_temp first. Holds and
// TemporaryFiles look at the result.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VerInstallFileTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the DOS paths written below lie on the station it
    // provides.
    StationTest::SetUp();
    m_new = Fixture("new/SAMPLE.DLL");
    m_old = Fixture("old/SAMPLE.DLL");
    // Fixture returns an empty string for a file it cannot open, so this stops the test there. The
    // two builds must also differ, or Holds could not tell which one was installed.
    ASSERT_FALSE(m_new.empty());
    ASSERT_NE(m_new, m_old);
    WriteText("C:\\DIST\\NEW\\SAMPLE.DLL", m_new);
    WriteText("C:\\DIST\\OLD\\SAMPLE.DLL", m_old);
    ASSERT_TRUE(win::CreateDirectory("C:\\APP"));
  }
  // Compared without printing megabytes of DLL on a failure.
  bool Holds(const std::string& dos, const std::string& bytes) const { return Exists(dos) && ReadText(dos) == bytes; }
  // By default the current directory equals the destination, so there is no older copy elsewhere
  // to be removed.
  win::DWORD Install(win::DWORD flags, const std::string& srcDir, const std::string& srcName = "SAMPLE.DLL",
                     const std::string& curDir = "C:\\APP") {
    return win::VerInstallFile(flags, srcName, "SAMPLE.DLL", srcDir, "C:\\APP", curDir, &m_temp);
  }
  int TemporaryFiles() {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(Host("C:\\APP"))) {
      // The extension is compared exactly on the host's side, so only upper-case .TMP names are
      // counted.
      if (e.path().extension() == ".TMP") ++count;
    }
    return count;
  }

  std::string m_new, m_old, m_temp;
};

TEST_F(VerInstallFileTest, NewerReplacesOlderAndOlderIsRefusedUnlessForced) {
  WriteText("C:\\APP\\SAMPLE.DLL", m_old);
  EXPECT_EQ(Install(0, "C:\\DIST\\NEW"), 0u);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_new));
  EXPECT_EQ(m_temp, "");
  EXPECT_EQ(TemporaryFiles(), 0);

  // A refusal leaves the destination alone and keeps the expanded source beside it, under the name
  // returned in m_temp, so that a forced call can finish the work.
  EXPECT_EQ(Install(0, "C:\\DIST\\OLD"), win::VIF_SRCOLD | win::VIF_TEMPFILE);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_new));
  ASSERT_FALSE(m_temp.empty());
  EXPECT_TRUE(Holds("C:\\APP\\" + m_temp, m_old));
  // Forced, the temporary copy left by the refusal is the one installed.
  EXPECT_EQ(Install(win::VIFF_FORCEINSTALL, "C:\\DIST\\OLD"), 0u);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_old));
  EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(VerInstallFileTest, MissingDestinationIsInstalled) {
  // The older build is accepted here because there is no installed version to compare it with.
  EXPECT_EQ(Install(0, "C:\\DIST\\OLD"), 0u);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_old));
}

TEST_F(VerInstallFileTest, ReadOnlyOrInUseDestinationIsNeverReplaced) {
  WriteText("C:\\APP\\SAMPLE.DLL", m_old);
  ASSERT_TRUE(win::SetFileAttributes("C:\\APP\\SAMPLE.DLL", win::FILE_ATTRIBUTE_READONLY));
  // Forcing overrides the version comparison but not the read-only attribute.
  EXPECT_EQ(Install(win::VIFF_FORCEINSTALL, "C:\\DIST\\NEW"), win::VIF_WRITEPROT | win::VIF_TEMPFILE);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_old));
  // Removing the copy, the attribute and the remembered name lets the in-use case start without
  // traces of this one.
  ASSERT_TRUE(win::DeleteFile("C:\\APP\\" + m_temp));
  ASSERT_TRUE(win::SetFileAttributes("C:\\APP\\SAMPLE.DLL", win::FILE_ATTRIBUTE_NORMAL));
  m_temp.clear();
  {
    // Sharing reads only denies writing to others for as long as the handle lives; it is released
    // at the end of this block, which lets the install after it succeed.
    win::FileHandle held = win::CreateFile("C:\\APP\\SAMPLE.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(held);
    EXPECT_EQ(Install(0, "C:\\DIST\\NEW"), win::VIF_FILEINUSE | win::VIF_TEMPFILE);
    EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_old));
    EXPECT_TRUE(Holds("C:\\APP\\" + m_temp, m_new));
  }
  EXPECT_EQ(Install(0, "C:\\DIST\\NEW"), 0u);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_new));
  EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(VerInstallFileTest, DifferentCodePageIsAMismatch) {
  WriteText("C:\\APP\\SAMPLE.DLL", m_old);
  WriteText("C:\\DIST\\WIDE\\SAMPLE.DLL", Fixture("UNICODE32.DLL"));
  win::DWORD answer = Install(0, "C:\\DIST\\WIDE");
  // VIF_DIFFLANG is in the mask but not in the expected value, so it must be clear: both files
  // start with language 0409, and only the code page differs. Bits outside the mask, such as
  // VIF_SRCOLD, are left unchecked, since this source also has a lower version.
  EXPECT_EQ(answer & (win::VIF_MISMATCH | win::VIF_DIFFCODEPG | win::VIF_DIFFLANG | win::VIF_TEMPFILE),
            win::VIF_MISMATCH | win::VIF_DIFFCODEPG | win::VIF_TEMPFILE);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_old));
}

TEST_F(VerInstallFileTest, CompressedSourceIsExpanded) {
  // The 'L' is the character that the underscore in SAMPLE.DL_ replaces.
  WriteText("C:\\DIST\\Z\\SAMPLE.DL_", archivetest::MakeSzdd(m_new, 'L'));
  EXPECT_EQ(Install(0, "C:\\DIST\\Z", "SAMPLE.DL_"), 0u);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_new));
  // Cut short, it is not installed.
  std::string cut = archivetest::MakeSzdd(m_old, 'L');
  WriteText("C:\\DIST\\Z\\CUT.DL_", cut.substr(0, cut.size() / 2));
  // The cut source is the older build, so forcing rules out a refusal for its age and leaves the
  // damaged data as the reason.
  EXPECT_EQ(Install(win::VIFF_FORCEINSTALL, "C:\\DIST\\Z", "CUT.DL_"), win::VIF_CANNOTREADSRC);
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_new));
  EXPECT_EQ(TemporaryFiles(), 0);
  EXPECT_EQ(Install(0, "C:\\DIST\\NONE"), win::VIF_CANNOTREADSRC);
}

TEST_F(VerInstallFileTest, OldCopyElsewhereGoesUnlessKept) {
  WriteText("C:\\WINDOWS\\SAMPLE.DLL", m_old);
  EXPECT_EQ(Install(win::VIFF_DONTDELETEOLD, "C:\\DIST\\NEW", "SAMPLE.DLL", "C:\\WINDOWS"), 0u);
  EXPECT_TRUE(Exists("C:\\WINDOWS\\SAMPLE.DLL"));
  // Source and destination are now the same version, which does not count as older, so the call
  // succeeds and this time removes the copy in the current directory.
  EXPECT_EQ(Install(0, "C:\\DIST\\NEW", "SAMPLE.DLL", "C:\\WINDOWS"), 0u);
  EXPECT_FALSE(Exists("C:\\WINDOWS\\SAMPLE.DLL"));
  EXPECT_TRUE(Holds("C:\\APP\\SAMPLE.DLL", m_new));
}

}  // namespace
