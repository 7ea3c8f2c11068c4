// Fuzz target: the line splitter, the sealed-shape, seal and field parsers, schedule times, and
// the file operations that read a script (ReadCommands, MarkLineDone, PromoteNextDistribution,
// TranslateLine) on whatever bytes the script holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/script/line_reader.h"
#include "agent/script/schedule_time.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "agent/script/translate_line.h"
#include "platform/file.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

// Runs each input through two passes: ParseLines works on the text in memory, FileOperations
// writes it to one script file and lets the agent's file functions read and change it. Both rely
// on the station and the seal settings that LLVMFuzzerInitialize sets up once. The script is
// created anew for each input, so nothing carries over from the one before. A broken rule ends in
// Check, which aborts.
const std::string kScript = "C:\\FUZZ.INI";
// Global because the exit handler is a lambda without captures and still has to find the directory
// to remove.
std::string g_root;

class OneVariable : public agent::VariableSource {
 public:
  // Names of up to three characters resolve, so AB gives <AB>, and longer ones fail. The empty
  // name yields text that looks like a reference itself.
  bool GetVariable(const std::string& name, std::string* value) override {
    if (name.size() > 3) return false;
    *value = name.empty() ? "%[]" : "<" + name + ">";
    return true;
  }
  uint32_t GetVariableFlags(const std::string&) override { return 3; }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

void ParseLines(const std::string& input) {
  // Sum of the raw sizes so far. Each line must start exactly there and the sum must end at the
  // input's size, so no byte is lost or counted twice.
  size_t total = 0;
  for (const agent::FileLine& line : agent::SplitLines(input)) {
    Check(line.text.size() <= agent::kMaxLineLength);
    Check(line.offset == static_cast<int64_t>(total));
    total += line.rawSize;
    agent::ScriptLine parsed = agent::ScriptLine::Parse(line.text);
    Check(!parsed.sealedShape || parsed.seal.size() <= 10);
    std::string text;
    agent::VerifySeal(line.text, &text);
    agent::SeedOfLine(line.text);
    // Asks for fields a short line does not have as well; no answer may be longer than the line.
    for (int n = 0; n < 12; ++n) Check(agent::GetField(line.text, n).size() <= line.text.size());
    agent::KeywordOf(line.text);
    agent::IsSectionHeader(line.text, "Commands");
    if (auto t = agent::ParseScheduleTime(line.text)) agent::ScheduleTimeSeconds(*t);
    // What is sealed validates, unless the reading pattern cannot give the text back.
    std::string sealed(line.text);
    // Worked out before SealLine changes the text in place. A line such as a tab followed by RUN
    // is still sealed, but its text is not compared.
    bool readable = !sealed.empty() && sealed.find('\n') == std::string::npos &&
                    std::string(" \t\v\f\r").find(sealed[0]) == std::string::npos;
    if (agent::SealLine(sealed) && readable) {
      Check(agent::VerifySeal(sealed, &text));
      Check(text == line.text);
    }
    OneVariable source;
    std::string translated(line.text);
    agent::TranslateLine(translated, &source, agent::TranslateMode::Resolve);
    Check(translated.size() <= agent::kMaxLineLength);
  }
  Check(total == input.size());
}

void WriteScript(const std::string& content) {
  // The handle ends with this function, before CompareReaders opens the same path.
  win::FileHandle file = win::CreateFile(kScript, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
  Check(static_cast<bool>(file));
  Check(win::WriteFile(file, content.data(), content.size()));
}

// The buffered file reader splits exactly as the in-memory splitter, whatever the chunk borders.
void CompareReaders(const std::string& input) {
  win::FileHandle file = win::CreateFile(kScript, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  Check(static_cast<bool>(file));
  agent::FileLineReader reader(file);
  agent::FileLine read;
  for (const agent::FileLine& line : agent::SplitLines(input)) {
    Check(reader.Next(&read));
    Check(read.offset == line.offset && read.raw == line.raw && read.text == line.text);
  }
  // The reader must stop with the splitter's last line, and because the file ended, not because a
  // read failed.
  Check(!reader.Next(&read) && !reader.Failed());
}

void FileOperations(const std::string& input) {
  WriteScript(input);
  CompareReaders(input);
  agent::FileOpContext ctx;
  agent::CommandBuffer buffer;
  if (agent::ReadCommands(ctx, kScript, &buffer)) {
    // Starts at one and adds one for each line: the lines AB and C count 1 + 3 + 2 = 6 bytes.
    size_t used = 1;
    for (const std::string& line : buffer.lines) used += line.size() + 1;
    Check(used <= agent::CommandBuffer::kSize);
    for (const std::string& line : buffer.lines) agent::MarkLineDone(ctx, kScript, line, &buffer.markHint);
    win::FileHandle file = win::CreateFile(kScript, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    // Marking lines done must overwrite in place: the file keeps the input's size however many
    // lines were marked.
    Check(win::GetFileSize(file) == static_cast<int64_t>(input.size()));
  }
  agent::Promotion promotion;
  // Comes after the size check, which holds for marking only.
  agent::PromoteNextDistribution(ctx, kScript, &promotion, 900000000);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The rewrites flush every file to disk; in memory that costs nothing, so far more inputs run.
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 1);
  std::string root = g_root = testsupport::MakeTempDir("script-fuzz");
  std::atexit([] { testsupport::RemoveTree(g_root); });
  win::StationConfig cfg;
  cfg.root = root;
  cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, root + "/drives/C", "SYSTEM"};
  std::string err;
  if (!win::InitStation(root, cfg, &err)) std::abort();
  agent::SetSealSettings(agent::ShippedSealSettings());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  ParseLines(input);
  FileOperations(input);
  return 0;
}
