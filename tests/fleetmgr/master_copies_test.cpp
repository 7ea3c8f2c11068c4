// Which files fleetmgr takes for a station's master copies: a station whose drive M: is the
// files directory, as fleetmgr's own station has it.
#include "peers/fleetmgr/master_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/host_files.h"
#include "tests/support/station_test.h"

namespace {

namespace fs = std::filesystem;

// Lays out small scripts in a host directory, searches it with FindMasterCopies and compares the
// served paths as an ordered list. Configure has to run first, because it sets m_files, the root
// that Put and Found both work from. Put takes paths whose first directory stands for the drive
// letter, and Found checks each copy's manager path while it collects the served ones.
void WriteHostFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class MasterCopiesTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    m_files = cfg.root + "/files";
    fs::create_directories(m_files);
    cfg.drives['M'] = win::StationDrive{'M', win::DriveType::Fixed, m_files, "FILES"};
  }
  void Put(const std::string& relative, const std::string& text) const {
    const fs::path path = m_files + "/" + relative;
    fs::create_directories(path.parent_path());
    WriteHostFile(path.string(), text);
  }
  static std::string Script(const std::string& control) {
    return "[Control]\r\n" + control + "\r\n[Variables]\r\nLogLevel=1\r\n[Commands]\r\n";
  }
  // Cutting the colon out of served gives the manager's path: C:\SCRIPTS\A.INI becomes
  // M:\C\SCRIPTS\A.INI.
  std::vector<std::string> Found(const std::string& name) const {
    std::vector<std::string> served;
    for (const fleetmgr::MasterCopy& copy : fleetmgr::FindMasterCopies(m_files, name)) {
      served.push_back(copy.served);
      // The manager station's path of the same file: files/ is its drive M:.
      EXPECT_EQ(copy.station, "M:\\" + copy.served.substr(0, 1) + copy.served.substr(2));
    }
    return served;
  }

  std::string m_files;
};

TEST_F(MasterCopiesTest, OnlyScriptsUnderADriveWhoseControlNamesTheStationAreTaken) {
  Put("C/SCRIPTS/WS17.INI", Script("NetworkName=WS17"));
  Put("C/SCRIPTS/lower.ini", Script("ComputerNetworkName=ws17"));
  // One script can belong to two names: it is expected for WS17 by its second line and for JSMITH
  // by its first.
  Put("D/USERS/WS17USER.INI", Script("NetworkName=JSMITH\r\nUserNetworkName=WS17"));
  Put("C/SCRIPTS/OTHER.INI", Script("NetworkName=WS170"));
  Put("C/SCRIPTS/NOTES.TXT", Script("NetworkName=WS17"));
  Put("C/SCRIPTS/NOCONTROL.INI", "[Variables]\r\nNetworkName=WS17\r\n");
  // The padding alone reaches the limit, so the script in front takes the file over it, whatever
  // kMaxMasterBytes is.
  Put("C/SCRIPTS/BIG.INI", Script("NetworkName=WS17") + std::string(fleetmgr::kMaxMasterBytes, ';'));
  Put("SCRIPTS/WS17.INI", Script("NetworkName=WS17"));  // no drive letter: stations cannot name it
  Put("WS17.INI", Script("NetworkName=WS17"));
  std::string deep = "C";
  // Adds 17 directories below C, D0 to D16; only its depth keeps this script out of the result.
  for (int i = 0; i < 17; ++i) deep += "/D" + std::to_string(i);
  Put(deep + "/WS17.INI", Script("NetworkName=WS17"));
  EXPECT_EQ(Found("WS17"), (std::vector<std::string>{"C:\\SCRIPTS\\WS17.INI", "C:\\SCRIPTS\\lower.ini",
                                                     "D:\\USERS\\WS17USER.INI"}));
  EXPECT_EQ(Found("JSMITH"), (std::vector<std::string>{"D:\\USERS\\WS17USER.INI"}));
  // WS1 is just the beginning of WS17, and a partial match does not count.
  EXPECT_TRUE(Found("WS1").empty());
  EXPECT_TRUE(Found("").empty());
}

TEST_F(MasterCopiesTest, LinksAreNotFollowed) {
  const std::string outside = m_root + "/outside";
  fs::create_directories(outside);
  WriteHostFile(outside + "/WS17.INI", Script("NetworkName=WS17"));
  Put("C/SCRIPTS/REAL.INI", Script("NetworkName=WS17"));
  // Needs the directory C, which the Put above has made. Were the link followed,
  // C:\LINKED\WS17.INI would be found too.
  fs::create_symlink(outside, m_files + "/C/LINKED");
  fs::create_symlink(outside + "/WS17.INI", m_files + "/C/SCRIPTS/OUT.INI");
  fs::create_symlink(m_files + "/C/SCRIPTS/REAL.INI", m_files + "/C/SCRIPTS/SAME.INI");  // inside, still a link
  EXPECT_EQ(Found("WS17"), (std::vector<std::string>{"C:\\SCRIPTS\\REAL.INI"}));
}

}  // namespace
