// Shared pieces of the undo tests: a station with an agent directory and an undo environment
// double (a visible seal, the identity mapping and a reversible stand-in for compression that
// can be told to fail), so the undo file's own rules are what the tests see.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "agent/undo/undo_environment.h"
#include "agent/undo/undo_file.h"
#include "agent/undo/undo_text.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "tests/support/family_test.h"
#include "tests/support/station_test.h"

namespace undotest {

// The prefix is six characters long and kPacked seven. The code below cuts by these numbers, so a
// changed text needs its number changed too.
constexpr const char* kSealPrefix = "2, S, ";
constexpr const char* kPacked = "PACKED:";

// The switches and sets are public so that a test can choose which step fails. Failures that go
// through Failed leave a code and a text for ErrorCode and ErrorText.
class FakeUndoEnvironment : public agent::UndoEnvironment {
 public:
  bool Seal(std::string* line) override {
    *line = kSealPrefix + *line;
    return true;
  }
  bool TextOf(std::string_view stored, std::string* text) override {
    // A line without the seal is refused and *text stays untouched.
    if (stored.substr(0, 6) != kSealPrefix) return false;
    *text = std::string(stored.substr(6));
    return true;
  }
  // Fields are counted from 1 and split at each comma, with leading blanks skipped. Field 3 of
  // "RESTORE, C:\APP\A.DLL, C:\AGENT\UNDO\UNDO0000.BAK" is the path of the copy. A field that does
  // not exist gives an empty string.
  std::string Field(std::string_view text, int n) override {
    std::size_t at = 0;
    for (int i = 1; i < n; ++i) {
      at = text.find(',', at);
      if (at == std::string_view::npos) return std::string();
      ++at;
    }
    while (at < text.size() && text[at] == ' ') ++at;
    // The last field has no comma after it and runs to the end of the text.
    std::size_t end = text.find(',', at);
    return std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
  // The path is left as it is, and a listed path makes the mapping fail.
  bool ToNetwork(std::string* path) override { return !refuseMapping.count(*path); }
  bool ToLetter(std::string* path) override { return !refuseMapping.count(*path); }
  bool Compress(const std::string& source, const std::string& destination) override {
    // Counted before the switch is looked at, so failed attempts count too.
    ++compressions;
    if (failCompress) return Failed(-124, "compress " + source);
    std::string bytes;
    return ReadAll(source, &bytes) && WriteAll(destination, kPacked + bytes);
  }
  bool Copy(const std::string& source, const std::string& destination) override {
    if (failCopy) return Failed(-120, "copy " + source);
    // CopyFile does not overwrite a read-only file. The result is ignored because the destination
    // may not exist yet.
    win::SetFileAttributes(destination, win::FILE_ATTRIBUTE_NORMAL);
    return win::CopyFile(source, destination, false) || Failed(-120, "copy " + source);
  }
  bool Expand(const std::string& source, const std::string& destination) override {
    std::string bytes;
    // Content that does not begin with the marker was never packed, so a plain copy handed over as
    // compressed fails here and the destination is not touched.
    if (!ReadAll(source, &bytes) || bytes.rfind(kPacked, 0) != 0) return Failed(-125, "expand " + source);
    win::SetFileAttributes(destination, win::FILE_ATTRIBUTE_NORMAL);
    return WriteAll(destination, bytes.substr(7));
  }
  bool Delete(const std::string& path, std::uint32_t flags) override {
    // Noted before anything is checked, so the list holds attempts, including those that fail.
    deleted.push_back(path);
    const win::DWORD attributes = win::GetFileAttributes(path);
    // A missing path has its own code, so the caller can tell "already gone" from a removal that
    // failed.
    if (attributes == win::INVALID_FILE_ATTRIBUTES) return Failed(agent::kUndoErrorNotFound, "not found " + path);
    if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      // A directory goes only when the flag asks for it and it is empty, since RemoveDirectory
      // refuses one with content.
      return ((flags & agent::UndoDeleteDirectoryItself) && win::RemoveDirectory(path)) ||
             Failed(-123, "not removed " + path);
    }
    // Without this flag a read-only file stays, because DeleteFile refuses it.
    if (flags & agent::UndoDeleteClearReadOnly) win::SetFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
    return win::DeleteFile(path) || Failed(-123, "not removed " + path);
  }
  bool IsInUse(const std::string& path) override { return inUse.count(path) != 0; }
  std::int32_t ErrorCode() override { return m_code; }
  std::string ErrorText() override { return m_text; }

  bool failCompress = false;
  bool failCopy = false;
  int compressions = 0;
  // Only IsInUse reads this set. Delete and the writing methods still work on a listed path.
  std::set<std::string> inUse;
  std::set<std::string> refuseMapping;
  std::vector<std::string> deleted;

 private:
  // The result is always false, so a caller can return it directly or put it after "||".
  bool Failed(std::int32_t code, const std::string& text) {
    m_code = code;
    m_text = text;
    return false;
  }
  static bool ReadAll(const std::string& path, std::string* bytes) {
    win::FileHandle file = win::CreateFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    return file && agent::ReadUndoFileContent(file, bytes);
  }
  static bool WriteAll(const std::string& path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file, so no longer old content remains behind the new
    // bytes.
    win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    return file && win::WriteFile(file, bytes.data(), bytes.size());
  }

  std::int32_t m_code = 0;
  std::string m_text;
};

// A station with C:\AGENT\ (the agent directory, WSAGENT.LOG and WSAGENT.UND) and C:\AGENT\UNDO\.
template <class Station>
class UndoFixture : public Station {
 protected:
  // The station comes first because the directories are made on it. The recorded paths and the
  // copy counter outlive a test, so they are cleared here and again in TearDown.
  void SetUp() override {
    Station::SetUp();
    agent::ResetSettings();
    agent::AgentSettings& s = agent::Settings();
    s.agentDirectory = "C:\\AGENT\\";
    s.undoDirectory = "C:\\AGENT\\UNDO\\";
    // Zero would turn recording off, as would an undo mode of 1, so both are set to values that
    // let it run.
    s.maxNumberOfUndos = 3;
    agent::SetAgentDirectory(s.agentDirectory);
    agent::Log().undoMode = 0;
    agent::Log().logLevel = 2;
    ASSERT_TRUE(win::CreateDirectory("C:\\AGENT") && win::CreateDirectory("C:\\AGENT\\UNDO"));
    agent::ForgetRecordedPaths();
    agent::ResetSavedCopyCounter();
  }
  void TearDown() override {
    agent::ForgetRecordedPaths();
    agent::ResetSavedCopyCounter();
    agent::ResetSettings();
    Station::TearDown();
  }

  // The undo file's lines as written (seal included), and their texts.
  std::vector<std::string> UndoLines() const {
    std::vector<std::string> lines;
    const std::string content = this->ReadText("C:\\AGENT\\WSAGENT.UND");
    for (const agent::UndoFileLine& line : agent::SplitUndoLines(content)) lines.emplace_back(line.stored);
    return lines;
  }
  std::vector<std::string> UndoTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : UndoLines()) {
      // A line without the seal is marked instead of dropped, so it makes a comparison fail where
      // it can be seen.
      texts.push_back(line.rfind(kSealPrefix, 0) == 0 ? line.substr(6) : "(unsealed) " + line);
    }
    return texts;
  }
  std::string LogText() const { return this->ReadText("C:\\AGENT\\WSAGENT.LOG"); }
  // Appends a sealed header line, as the interpreter does when a distribution starts (it forgets
  // nothing: the recorder sees the file change).
  void AppendHeader(const std::string& id, const std::string& name) {
    // The file is read and written back whole with the header added, so a missing file simply
    // begins with this line.
    this->WriteText("C:\\AGENT\\WSAGENT.UND", this->ReadText("C:\\AGENT\\WSAGENT.UND") + kSealPrefix +
                                             "START_DISTRIBUTION, " + id + ", a, b, c, " + name + ", 20260101\n");
  }

  // Must stay above m_undo, which is built from it: members are constructed in the order of their
  // declaration.
  FakeUndoEnvironment m_env;
  agent::UndoFile m_undo{m_env};
};

using UndoTest = UndoFixture<testsupport::StationTest>;
using UndoFamilyTest = UndoFixture<testsupport::FamilyTest>;

}  // namespace undotest
