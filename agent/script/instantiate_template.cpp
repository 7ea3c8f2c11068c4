// InstantiateTemplate: template lines validated, translated and written as a new script.
#include "agent/script/instantiate_template.h"

#include <utility>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/script/file_rewrite.h"
#include "agent/script/line_reader.h"
#include "agent/script/profile_operations.h"
#include "agent/script/profile_text.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "agent/script/translate_line.h"

namespace agent {

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

std::string Trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// The NAME=VALUE lines of a file's [variables] section, in order, a later name replacing an
// earlier one. Empty when the file or the section cannot be read.
Variables ReadVariablesSection(const std::string& file) {
  Variables entries;
  win::FileHandle handle =
      win::CreateFile(file, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!handle) return entries;
  FileLineReader reader(handle);
  FileLine line;
  bool inSection = false;
  while (reader.Next(&line)) {
    if (BeginsSection(line.text)) {
      if (inSection) break;
      inSection = IsSectionHeader(line.text, "variables");
      continue;
    }
    size_t eq = line.text.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    std::string name = Trimmed(line.text.substr(0, eq));
    std::string value(line.text.substr(eq + 1));
    bool replaced = false;
    for (auto& entry : entries) {
      if (EqualsNoCase(entry.first, name)) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(std::move(name), std::move(value));
  }
  return entries;
}

// The first source's variables that the template does not define itself.
Variables CarriedVariables(const std::string& templatePath, const TemplateSource& first) {
  if (first.settingsFile.empty()) return {};
  Variables carried = ReadVariablesSection(first.settingsFile);
  Variables own = ReadVariablesSection(templatePath);
  std::erase_if(carried, [&](const auto& entry) {
    for (const auto& defined : own) {
      if (EqualsNoCase(defined.first, entry.first)) return true;
    }
    return false;
  });
  return carried;
}

// Tries the remaining Password entries as the seed until one validates the line; entries that
// fail are dropped for the lines after it too.
void FindSeedFor(const std::string& line, std::vector<uint32_t>& seeds) {
  std::string text;
  if (!ScriptLine::Parse(line).sealedShape || VerifySeal(line, &text)) return;
  while (!seeds.empty()) {
    SetSealSeed(seeds.front());
    if (VerifySeal(line, &text)) return;
    seeds.erase(seeds.begin());
  }
}

bool KeepsReferences(std::string_view line) {
  return StartsWithNoCase(line, "UserDir=") || StartsWithNoCase(line, "ComputerDir=") ||
         StartsWithNoCase(line, "ExeDir=");
}

bool TranslateWith(std::string& line, const TemplateSource& source, TranslateMode mode) {
  return source.variables && TranslateLine(line, source.variables, mode);
}

bool TranslateForNewAgent(std::string& line, const TemplateSource& first, const TemplateSource& second) {
  return TranslateWith(line, first, TranslateMode::KeepAgentType) || TranslateWith(line, second, TranslateMode::Resolve);
}

// The template's seeds: the entries of its Password, translated.
std::vector<uint32_t> TemplateSeeds(const std::string& templatePath, const TemplateSource& first,
                                    const TemplateSource& second) {
  FileOpContext ctx;
  std::string password;
  if (!ReadProfileValue(ctx, templatePath, "Control", "Password", "", &password, kLineBufferSize)) return {};
  // A Password without references is kept as it is whatever the sources say.
  TranslateForNewAgent(password, first, second);
  return SeedsOfPassword(password);
}

}  // namespace

bool InstantiateTemplate(FileOpContext& ctx, const std::string& templatePath, const std::string& outputPath,
                         const TemplateSource& first, const TemplateSource& second) {
  ctx.Clear();
  SealSeedKeeper keepSeed;
  std::vector<uint32_t> seeds = TemplateSeeds(templatePath, first, second);
  Variables carried = CarriedVariables(templatePath, first);
  win::FileHandle input =
      win::CreateFile(templatePath, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!input) {
    SetErrorFromLastError(ctx, kErrorNoFile, templatePath);
    WriteLog(LogKind::Error, 1001 /* "Unable to find source file %s" */, templatePath);
    return false;
  }
  std::string output;
  FileLineReader reader(input);
  FileLine read;
  while (reader.Next(&read)) {
    std::string line(read.text);
    FindSeedFor(line, seeds);
    if (!KeepsReferences(line) && !TranslateForNewAgent(line, first, second)) {
      WriteLog(LogKind::Error, 57354 /* "Variable ( %s ) is undefined" */, line);
      return false;
    }
    output += line + "\r\n";
    if (IsSectionHeader(line, "variables")) {
      for (const auto& [name, value] : carried) output += name + "=" + value + "\r\n";
    }
  }
  if (reader.Failed()) {
    SetErrorFromLastError(ctx, kErrorNoFile, templatePath);
    WriteLog(LogKind::Error, 1001 /* "Unable to find source file %s" */, templatePath);
    return false;
  }
  bool created = false;
  if (!ReplaceFileContent(ctx, outputPath, output, FileStatus{}, nullptr, &created)) {
    if (created) WriteLog(LogKind::Error, 3009 /* "Unable to write to script file" */);
    else WriteLog(LogKind::Error, 1004 /* "Unable to create destination file %s" */, outputPath);
    return false;
  }
  return true;
}

}  // namespace agent
