// InsertDistribution: a new pending distribution queued in ScheduleTime order.
#include <cstdio>

#include "agent/script/commands_section.h"
#include "agent/script/file_rewrite.h"
#include "agent/script/profile_text.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"

namespace agent {

namespace {

std::string HeaderText(const DistributionHeader& h, uint32_t flags) {
  std::string text = "START_DISTRIBUTION, " + h.identifier + ", " + h.field3 + ", " + h.field4 + ", " +
                     ((flags & kDistributionBoth) ? "Both" : "Workstation") + ", " + h.name + ", " + h.scheduleTime +
                     ", ";
  text += (flags & kDistributionNoUndo) ? "NoUndo" : "Undo";
  text += (flags & kDistributionDrillDown) ? ", DrillDown, " : ", Regular, ";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(flags));
  return text + hex;
}

// Where the new distribution goes: before COPYMARK with kDistributionNext, else before the first
// pending header with a strictly later time (so equal times keep their order), else at the end.
size_t InsertionPoint(const CommandsSection& section, const std::string& scheduleTime, uint32_t flags) {
  std::optional<size_t> copyMark = section.CopyMark();
  if (!copyMark) return section.End();
  if (flags & kDistributionNext) return *copyMark;
  for (size_t i = *copyMark + 1; i < section.End(); ++i) {
    if (section.Word(i) == "START_DISTRIBUTION" && GetField(section.Text(i), 7) > scheduleTime) return i;
  }
  return section.End();
}

// The sealed lines of the new distribution; false when one cannot be sealed.
bool SealedBlock(const CommandsSection& section, const std::string& newLines, const DistributionHeader& header,
                 uint32_t flags, std::vector<std::string>* block) {
  std::vector<std::string> texts;
  if (!section.CopyMark() && !(flags & kDistributionNoCopyMark)) texts.push_back("COPYMARK");
  texts.push_back(HeaderText(header, flags));
  for (const FileLine& line : SplitLines(newLines)) {
    // An empty line would become a sealed line without text, which no reader accepts.
    if (!line.text.empty()) texts.emplace_back(line.text);
  }
  for (std::string& text : texts) {
    if (!SealLine(text)) return false;
  }
  *block = std::move(texts);
  return true;
}

// The seeds of the sealed lines of [Commands] in file order, each distinct from the one before.
std::string SeedsOfCommands(const std::string& content) {
  CommandsSection section;
  SeedList seeds;
  if (!section.Load(content)) return {};
  for (size_t i = section.Header() + 1; i < section.End(); ++i) {
    if (std::optional<uint32_t> seed = SeedOfLine(section.Stored(i))) seeds.Add(*seed);
  }
  return seeds.Text();
}

}  // namespace

bool InsertDistribution(FileOpContext& ctx, const std::string& script, const std::string& newLinesFile,
                        const DistributionHeader& header, uint32_t flags) {
  ctx.Clear();
  FileStatus status = ReadFileStatus(script);
  win::FileHandle file, lines;
  bool missing = false;
  if (!OpenForRewrite(ctx, script, &file, &missing)) return false;
  lines = win::CreateFile(newLinesFile, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  if (!lines) {
    SetErrorFromLastError(ctx, kErrorNoFile, newLinesFile);
    return false;
  }
  std::string content, newLines;
  if (!ReadWholeFile(file, &content)) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    return false;
  }
  if (!ReadWholeFile(lines, &newLines)) {
    SetErrorFromLastError(ctx, kErrorNoFile, newLinesFile);
    return false;
  }
  lines.Close();
  CommandsSection section;
  if (!section.Load(content)) {
    ctx.SetError(kErrorNoSection, "Commands", std::string());
    return false;
  }
  std::vector<std::string> block;
  if (!SealedBlock(section, newLines, header, flags, &block)) {
    ctx.SetError(kErrorInvalidFile, newLinesFile, std::string());
    return false;
  }
  size_t at = InsertionPoint(section, header.scheduleTime, flags);
  LineWriter out;
  for (size_t i = 0; i < at; ++i) out.AddRaw(section.Raw(i));
  for (const std::string& line : block) out.AddLine(line);
  for (size_t i = at; i < section.LineCount(); ++i) out.AddRaw(section.Raw(i));

  // One seed per distribution present: the new list goes into the same rewrite.
  std::string seeds = SeedsOfCommands(out.Text());
  ProfileText text(out.Text());
  std::string password;
  if (std::optional<ProfileText::Section> control = text.FindSection("Control")) {
    if (std::optional<size_t> key = text.FindKey(*control, "Password", 0)) {
      password = std::string(ProfileValueOf(text.TextOf(*key)));
    }
  }
  if (!EqualsNoCase(password, seeds)) text.SetValue("Control", "Password", seeds);
  return ReplaceFileContent(ctx, script, text.Content(), status, &file);
}

}  // namespace agent
