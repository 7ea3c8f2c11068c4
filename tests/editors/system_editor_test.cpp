// SYSCFG32.DLL as the agent runs it: every method changes what it says, announces exact undo
// lines, and those lines put the station back as it was; targets meet the locked directories,
// HKEY_CURRENT_USER lines go to the user context, bad data fails with the editor's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "agent/core/method_line_executor.h"
#include "agent/methods/method_executor.h"
#include "platform/profile.h"
#include "tests/editors/shipped_editors.h"

namespace editortest {
namespace {

const char kIni[] = "C:\\APP\\APP.INI";
const char kEnvironment[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Drives the shipped editor through its method lines and reads the station back as text, so that
// whole states can be compared before a change and after its undo.
class SystemEditorTest : public ShippedEditorFixture {
 public:  // the cases' lambdas reach the station through these
  using StationTest::ReadText;
  using StationTest::WriteText;
  std::string Export(const std::string& key) {
    std::string text, err;
    return win::RegExportText(key, &text, &err) ? text : "<none>";
  }
  std::string Variable(const char* name) {
    std::string value;
    win::GetPrivateProfileString("Variables", name, "<none>", &value, 260, kSettings);
    return value;
  }
  // The values of the settings file, sorted: undo puts values back, not the file's layout.
  std::string IniValues() {
    std::string names, entries;
    win::GetPrivateProfileSectionNames(&names, 65536, kIni);
    std::vector<std::string> values;
    // The names come as one string, each ended by a null and the list by an empty name: "Main",
    // null, "Other", null, null. The step goes just behind the next null. The entries below have
    // the same form.
    for (size_t at = 0; at < names.size() && names[at] != '\0'; at = names.find('\0', at) + 1) {
      const std::string section = names.substr(at, names.find('\0', at) - at);
      win::GetPrivateProfileSection(section.c_str(), &entries, 65536, kIni);
      for (size_t e = 0; e < entries.size() && entries[e] != '\0'; e = entries.find('\0', e) + 1)
        values.push_back(section + "/" + entries.substr(e, entries.find('\0', e) - e));
    }
    // A value that was deleted and put back may land behind its neighbours, Size before Colour
    // instead of after it, and must still compare equal. A section without entries adds nothing,
    // so an emptied [Main] equals none at all.
    std::sort(values.begin(), values.end());
    std::string text;
    for (const std::string& v : values) text += v + "\n";
    return text;
  }
  // Everything the methods below may touch.
  std::string State() {
    // Only what is listed here is compared after the undo. A case that changes another file or key
    // needs it added, or a bad undo would go unnoticed.
    return IniValues() + "\n--\n" + Export("HKLM\\SOFTWARE\\ACME") + "\n--\n" + Export(kEnvironment) + "\n--\n" +
           Variable("Colour");
  }
  int Run(agent::AgentMethodExecutor& executor, const std::string& method, const std::string& data) {
    return executor.Execute(Line("SystemEditor", method, data));
  }
  // The bytes are stored as given, so strings have to bring their own terminating nulls. An ASSERT
  // in here leaves only this helper, not the test that called it.
  static void SetReg(const std::string& sub, const std::string& name, win::DWORD type, const std::string& bytes) {
    win::RegKey key;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, sub, key.put()), 0);
    ASSERT_EQ(win::RegSetValueEx(key.get(), name, 0, type, reinterpret_cast<const win::BYTE*>(bytes.data()),
                                 static_cast<win::DWORD>(bytes.size())),
              0);
  }
};

// Each case prepares the station, takes its state, runs the method, checks the change, then runs
// the recorded undo lines and compares the states. A null prepare means that the change starts
// from nothing.
TEST_F(SystemEditorTest, EveryChangeIsMadeAndItsUndoLinesPutTheStationBack) {
  struct Case {
    const char* name;
    std::function<void(SystemEditorTest&)> prepare;
    const char* method;
    std::string data;
    std::function<void(SystemEditorTest&)> check;
  };
  const Case cases[] = {
      {"ini value new", nullptr, "SetIniValue", "C:\\APP\\APP.INI, Main, Colour, blue, light",
       [](SystemEditorTest& t) { EXPECT_EQ(t.ReadText(kIni), "[Main]\r\nColour=blue, light\r\n"); }},
      {"ini value replaced", [](SystemEditorTest& t) { t.WriteText(kIni, "[Main]\r\nColour=red\r\nSize=2\r\n"); },
       "SetIniValue", "C:\\APP\\APP.INI, Main, Colour, blue",
       [](SystemEditorTest& t) { EXPECT_EQ(t.ReadText(kIni), "[Main]\r\nColour=blue\r\nSize=2\r\n"); }},
      {"ini value deleted", [](SystemEditorTest& t) { t.WriteText(kIni, "[Main]\r\nColour=red\r\nSize=2\r\n"); },
       "DeleteIniValue", "C:\\APP\\APP.INI, Main, Colour",
       [](SystemEditorTest& t) { EXPECT_EQ(t.ReadText(kIni), "[Main]\r\nSize=2\r\n"); }},
      {"ini section deleted",
       [](SystemEditorTest& t) { t.WriteText(kIni, "[Main]\r\nColour=red\r\nSize=2\r\n[Other]\r\nA=1\r\n"); },
       "DeleteIniSection", "C:\\APP\\APP.INI, Main",
       [](SystemEditorTest& t) { EXPECT_EQ(t.ReadText(kIni), "[Other]\r\nA=1\r\n"); }},
      {"registry value in a new key", nullptr, "SetRegValue", "HKLM\\SOFTWARE\\ACME\\App, Path, REG_SZ, C:\\APP, x",
       [](SystemEditorTest& t) {
         // Registry text doubles each backslash, so C:\APP is looked for as C:\\APP. The comma
         // belongs to the value: only the first three commas of the line separate fields.
         EXPECT_NE(t.Export("HKLM\\SOFTWARE\\ACME").find("\"Path\"=\"C:\\\\APP, x\""), std::string::npos)
             << t.Export("HKLM\\SOFTWARE\\ACME");
       }},
      {"registry value of another type replaced",
       [](SystemEditorTest& t) { t.SetReg("SOFTWARE\\ACME", "Count", win::REG_BINARY, std::string("\x01\x00\xff", 3)); },
       "SetRegValue", "HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME, Count, REG_DWORD, 0x1f",
       [](SystemEditorTest& t) {
         // 0x1f is 31, written as eight hexadecimal digits. The value was binary before, and as
         // the export shows types too, the undo has to bring back the type along with the bytes.
         EXPECT_NE(t.Export("HKLM\\SOFTWARE\\ACME").find("\"Count\"=dword:0000001f"), std::string::npos);
       }},
      {"registry default value deleted",
       [](SystemEditorTest& t) { t.SetReg("SOFTWARE\\ACME", "", win::REG_SZ, std::string("v\0", 2)); },
       "DeleteRegValue", "HKLM\\SOFTWARE\\ACME, @",
       [](SystemEditorTest& t) { EXPECT_EQ(t.Export("HKLM\\SOFTWARE\\ACME").find("@="), std::string::npos); }},
      {"registry tree deleted",
       [](SystemEditorTest& t) {
         // The length is given because the literal holds nulls and would otherwise end at the
         // first: 3 + 1 + 3 + 1 and the closing null make 9.
         t.SetReg("SOFTWARE\\ACME\\A\\B", "x", win::REG_MULTI_SZ, std::string("one\0two\0\0", 9));
         t.SetReg("SOFTWARE\\ACME", "y", win::REG_EXPAND_SZ, std::string("%WINDIR%\0", 9));
         // A key without values: undo lines that only set values would lose it, and the comparison
         // of the exports would show that.
         win::RegKey empty;
         win::RegCreateKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME\\Empty", empty.put());
       },
       "DeleteRegKey", "HKLM\\SOFTWARE\\ACME",
       [](SystemEditorTest& t) { EXPECT_EQ(t.Export("HKLM\\SOFTWARE\\ACME"), "<none>"); }},
      {"registry file imported",
       [](SystemEditorTest& t) {
         // The import below deletes this key, so its undo has to recreate something that the file
         // itself does not contain.
         t.SetReg("SOFTWARE\\ACME\\Old", "gone", win::REG_SZ, std::string("soon\0", 5));
         t.SetReg("SOFTWARE\\ACME", "Kept", win::REG_SZ, std::string("before\0", 7));
         // One file with every kind of change the undo must reverse: a value replaced, a nested
         // key made with its default value, bytes continued on a second line, and a key removed by
         // the leading minus.
         t.WriteText("C:\\SETUP\\APP.REG",
                     "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME]\r\n\"Kept\"=\"after\"\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME\\New\\Deep]\r\n@=\"default\"\r\n\"Bin\"=hex:01,02,\\\r\n  03\r\n"
                     "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME\\Old]\r\n");
       },
       "ImportRegFile", "C:\\SETUP\\APP.REG",
       [](SystemEditorTest& t) {
         const std::string after = t.Export("HKLM\\SOFTWARE\\ACME");
         EXPECT_NE(after.find("\"Kept\"=\"after\""), std::string::npos) << after;
         // The backslash at the line's end joins 01,02 and 03 to one value.
         EXPECT_NE(after.find("\"Bin\"=hex:01,02,03"), std::string::npos) << after;
         EXPECT_EQ(after.find("Old"), std::string::npos) << after;
       }},
      {"environment value", nullptr, "SetEnvironment", "APPHOME, %SystemRoot%\\APP",
       [](SystemEditorTest& t) {
         // hex(2) is the registry text's form of an expandable string: the type must be kept so
         // that %SystemRoot% is resolved by the reader and not frozen when it is set.
         EXPECT_NE(t.Export(kEnvironment).find("\"APPHOME\"=hex(2):"), std::string::npos) << t.Export(kEnvironment);
       }},
      {"variable", [](SystemEditorTest& t) { t.WriteText(kSettings, "[Variables]\r\nLogLevel=1\r\nColour=red\r\n"); },
       "SetVariable", "Colour, blue", [](SystemEditorTest& t) { EXPECT_EQ(t.Variable("Colour"), "blue"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder lives as long as the fixture; without this the undo lines of earlier cases
    // would be run again.
    m_undo.lines.clear();
    std::filesystem::create_directories(Host("C:\\APP"));  // settings files are not written into a missing directory
    if (c.prepare) c.prepare(*this);
    // Has to come after prepare: the undo leads back to the prepared state, not to an empty
    // station.
    const std::string before = State();
    {
      agent::AgentMethodExecutor executor;
      ASSERT_EQ(Run(executor, c.method, c.data), agent::MethodOk) << LogText();
      c.check(*this);
      ASSERT_FALSE(UndoLines().empty());
      // UndoLines returns a copy, so lines recorded while the undo itself runs do not lengthen
      // this loop. They are run in the order they were recorded.
      for (const std::string& line : UndoLines()) EXPECT_EQ(executor.Execute(line), agent::MethodOk) << line << LogText();
    }
    EXPECT_EQ(State(), before);
    // Clean slate for the next case.
    ::unlink(Host(kIni).c_str());
    // A case may leave its prepared keys behind, as the undo restores them. The result is not
    // checked because other cases leave no such key.
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME");
  }
}

TEST_F(SystemEditorTest, TargetsUserLinesAndBadDataAreTheEditorsToAnswer) {
  // Locks the directory of kIni, and the line below names it in small letters, so the comparison
  // has to ignore case.
  agent::LockedDirectories locked{"C:\\APP"};
  agent::PluginEditorHost host;
  agent::MethodExecutorSetup setup;
  setup.lockedDirectories = &locked;
  setup.editors = &host;
  agent::LoggedMethodExecutor executor(std::move(setup));
  EXPECT_EQ(executor.Execute(Line("SystemEditor", "SetIniValue", "c:\\app\\app.ini, Main, A, 1"), {}), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA57348X->Security violation"), std::string::npos) << LogText();
  // The refusal must come before the editor writes, so the file may not even have been created.
  EXPECT_FALSE(Exists(kIni));
  // HKCU belongs to the user who is logged on, so the agent passes the line on unchanged instead
  // of running it.
  EXPECT_EQ(executor.Execute(Line("SystemEditor", "SetRegValue", "HKCU\\Software\\ACME, A, REG_SZ, 1"), {}),
            agent::MethodHandled);
  EXPECT_EQ(ReadText(kUserLines), Line("SystemEditor", "SetRegValue", "HKCU\\Software\\ACME, A, REG_SZ, 1") + "\r\n");
  struct Bad {
    const char* method;
    const char* data;
    const char* message;
  };
  const Bad bad[] = {
      {"SetRegValue", "HKLM\\SOFTWARE\\ACME, A, REG_DWORD, many", "The number many is not a REG_DWORD value."},
      {"SetRegValue", "HKXX\\SOFTWARE, A, REG_SZ, 1", "The data must be: key, name, type, data."},
      {"SetRegValue", "HKLM\\SOFTWARE\\ACME, A, REG_BINARY, 1,zz", "The bytes 1,zz are not hexadecimal."},
      {"SetIniValue", "C:\\OTHER\\A.INI, Main", "The data must be: file, section, key, value."},
      {"ImportRegFile", "C:\\SETUP\\NONE.REG", "The registry file C:\\SETUP\\NONE.REG could not be read."},
      {"Frobnicate", "x", "Method 'Frobnicate' not supported in the SystemEditor Editor."},
  };
  // The log is not cleared between the cases. That works because no two messages are alike; a new
  // case with a repeated message would be satisfied by the earlier one.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.method);
    EXPECT_EQ(executor.Execute(Line("SystemEditor", b.method, b.data), {}), agent::MethodFailed);
    EXPECT_NE(LogText().find(std::string("WA02026X->") + b.message), std::string::npos) << LogText();
  }
  // Two of the bad lines name this key. Their data has to be examined before the key is created,
  // or a failed line would leave an empty key.
  EXPECT_EQ(Export("HKLM\\SOFTWARE\\ACME"), "<none>");
}

TEST_F(SystemEditorTest, AnImportFileWithABadLineChangesNothing) {
  WriteText("C:\\SETUP\\BAD.REG", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME]\r\n\"A\"=\"1\"\r\n\"B\"=wrong\r\n");
  agent::AgentMethodExecutor executor;
  EXPECT_EQ(Run(executor, "ImportRegFile", "C:\\SETUP\\BAD.REG"), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA02026X->The registry file C:\\SETUP\\BAD.REG: line 4"), std::string::npos) << LogText();
  EXPECT_EQ(Export("HKLM\\SOFTWARE\\ACME"), "<none>");
}

}  // namespace
}  // namespace editortest
