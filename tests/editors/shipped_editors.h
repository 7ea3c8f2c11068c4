// The shipped editors in a test station: SYSCFG32.DLL and PKGRUN32.DLL beside the agent in
// C:\DESKWARD, registered by importing EDITORS.REG and pointed at by the agent's registrar, and an
// undo recorder that takes (and keeps) every backup and undo line.
#pragma once

#include <string>
#include <vector>

#include "agent/core/work_seams.h"
#include "platform/regedit.h"
#include "tests/editors/editor_fixture.h"

namespace editortest {

struct KeptUndo : agent::UndoRecorder {
  std::vector<std::string> backups, lines;
  int RecordBackups(const std::string& files) override {
    backups.push_back(files);
    return 0;
  }
  int AppendUndoScript(const std::string& text) override {
    lines.push_back(text);
    return 0;
  }
  int ScheduleRestartReplace(const std::string&, const std::string&) override { return 0; }
  void TrimUndoFile(std::int32_t) override {}
};

class ShippedEditorFixture : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    for (const char* module : {"SYSCFG32.DLL", "PKGRUN32.DLL"})
      InstallModule(std::string(DESKWARD_EDITOR_MODULE_DIR) + "/" + module, std::string("C:\\DESKWARD\\") + module);
    std::string err;
    ASSERT_TRUE(win::RegImportText(testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/editors/EDITORS.REG"), &err))
        << err;
    agent::RegistryEditorRegistrar registrar("C:\\DESKWARD\\");
    ASSERT_TRUE(registrar.RegisterEditor("SystemEditor", "SYSCFG32.DLL"));
    ASSERT_TRUE(registrar.RegisterEditor("PackageEditor", "PKGRUN32.DLL"));
    agent::SetUndoRecorder(&m_undo);
  }
  void TearDown() override {
    agent::SetUndoRecorder(nullptr);
    EditorFixture::TearDown();
  }

  // Every undo line recorded so far, one per entry (answers of several lines split at CR LF).
  std::vector<std::string> UndoLines() const {
    std::vector<std::string> out;
    for (const std::string& text : m_undo.lines) {
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
      }
    }
    return out;
  }

  KeptUndo m_undo;
};

}  // namespace editortest
