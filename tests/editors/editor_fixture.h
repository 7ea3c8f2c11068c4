// A fresh station with the editor modules copied in and registered, and the agent's settings of
// a station WS17: the fixture of the editor tests.
#pragma once

#include <filesystem>
#include <string>

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "platform/registry.h"
#include "tests/log/log_fixture.h"
#include "tests/support/host_files.h"

namespace editortest {

inline constexpr const char* kTestClass = "{7E57ED17-0000-4000-8000-000000000001}";
inline constexpr const char* kActiveClass = "{7E57ED17-0000-4000-8000-000000000002}";
inline constexpr const char* kSettings = "C:\\AGENT\\WSAGENT.INI";
inline constexpr const char* kUserLines = "C:\\AGENT\\WSAGENT.UTP";
inline constexpr const char* kEditorLog = "C:\\TESTEDIT.LOG";

class EditorFixture : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    agent::ResetSettings();
    agent::Settings().settingsFile = kSettings;
    agent::Settings().networkName = "WS17";
    WriteText(kSettings, "[Variables]\r\nLogLevel=1\r\n");
    InstallModule(std::string(DESKWARD_TEST_EDITOR_DIR) + "/TESTEDIT.DLL", "C:\\EDITORS\\TESTEDIT.DLL");
    InstallModule(std::string(DESKWARD_TEST_EDITOR_DIR) + "/NOFACT.DLL", "C:\\EDITORS\\NOFACT.DLL");
    Register("TestEditor.NAS_Batch", kTestClass, "C:\\EDITORS\\TESTEDIT.DLL");
    Register("ActiveEditor.NAS_Batch", kActiveClass, "C:\\EDITORS\\TESTEDIT.DLL");
  }
  void TearDown() override {
    agent::ResetSettings();
    LogFixture::TearDown();
  }

  void InstallModule(const std::string& hostFile, const std::string& dosPath) {
    std::filesystem::create_directories(std::filesystem::path(Host(dosPath)).parent_path());
    std::filesystem::copy_file(hostFile, Host(dosPath), std::filesystem::copy_options::overwrite_existing);
  }
  // ProgID -> class -> module, as an editor's registration file writes them.
  static void Register(const std::string& progId, const std::string& clsid, const std::string& module) {
    win::RegKey key;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_CLASSES_ROOT, progId + "\\CLSID", key.put()), 0);
    ASSERT_EQ(win::RegSetString(key.get(), "", clsid), 0);
    ASSERT_EQ(win::RegCreateKey(win::HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", key.put()), 0);
    ASSERT_EQ(win::RegSetString(key.get(), "", module), 0);
  }

  // A method line with its length field right.
  static std::string Line(const std::string& editor, const std::string& method, const std::string& data,
                          const std::string& version = "1.00.00") {
    return "OLE_OA1, " + editor + ", " + method + ", " + version + ", , " + std::to_string(data.size()) + ", -" + data;
  }
  // The calls the test editor recorded, "member|argument" per line.
  std::string EditorCalls() { return ReadText(kEditorLog); }
};

}  // namespace editortest
