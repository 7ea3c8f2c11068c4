// PromoteNextDistribution: the next due distribution moved up across COPYMARK.
#include "agent/script/commands_section.h"
#include "agent/script/file_rewrite.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"

namespace agent {

namespace {

// The pass over the pending lines, writing them up under the header.
class Promoter {
 public:
  Promoter(const CommandsSection& section, int64_t now) : m_section(section), m_now(now) {}

  // Copies the pending lines in order and holds COPYMARK back until its new place is known: before
  // the second due header, before the first future distribution, or at the end. With COPYMARK, due
  // A, due B the result is A, COPYMARK, B and dueCount is 2, since due headers below the mark are
  // counted too.
  void Run(LineWriter& out, Promotion* promotion) {
    size_t first = m_section.Header() + 1;
    if (std::optional<size_t> copyMark = m_section.CopyMark()) {
      m_mark = m_section.Raw(*copyMark);
      // The pass starts here and the caller writes only up to the section's header, so the lines
      // that stood above COPYMARK drop out of the script.
      first = *copyMark + 1;
    } else {
      while (first < m_section.End() && m_section.Stored(first).substr(0, 1) == ";") ++first;
    }
    for (size_t i = first; i < m_section.End(); ++i) Line(out, i);
    WriteMark(out);
    // When a future distribution comes first, the mark is written before it and nothing moves; the
    // result is then 0 even if due headers follow.
    promotion->dueCount = m_moved ? m_count : 0;
    promotion->earliestFuture = m_future;
    // A header stored with a leading ";" takes one off without adding one, which could leave the
    // count below zero.
    promotion->lineCount = m_lines < 0 ? 0 : m_lines;
  }

 private:
  void WriteMark(LineWriter& out) {
    if (m_markWritten) return;
    // Set even when the script has no COPYMARK, because the flag also marks where the promoted
    // part ends.
    m_markWritten = true;
    if (!m_mark.empty()) out.AddRaw(m_mark);
  }

  // A due header: a second one stays below COPYMARK.
  void CountHeader(LineWriter& out) {
    if (m_count >= 1) WriteMark(out);
    if (m_count == 0 && !m_markWritten) m_moved = true;
    ++m_count;
  }

  void Line(LineWriter& out, size_t i) {
    std::string_view text = m_section.Text(i);
    bool header = false;
    if (StartsWithNoCase(text, "UNDO")) {
      CountHeader(out);
    } else if (m_section.Word(i) == "START_DISTRIBUTION") {
      header = true;
      std::optional<ScheduleTime> time = ParseScheduleTime(GetField(text, 7));
      std::optional<int64_t> seconds = time ? ScheduleTimeSeconds(*time) : std::nullopt;
      // A start time that is missing or not a real date counts as due, so such a distribution does
      // not wait forever.
      if (!seconds || *seconds <= m_now) {
        CountHeader(out);
      } else if (!m_markWritten) {
        // The future distribution and everything after it stay pending.
        m_future = *seconds;
        WriteMark(out);
      }
    }
    out.AddRaw(m_section.Raw(i));
    // Only the lines moved above COPYMARK belong to the promoted distribution.
    if (m_count == 1 && !m_markWritten) {
      // Cancels the increment below, so a START_DISTRIBUTION with three commands counts 3, while
      // an UNDO line counts itself.
      if (header) --m_lines;
      if (m_section.Stored(i).substr(0, 1) != ";") ++m_lines;
    }
  }

  const CommandsSection& m_section;
  const int64_t m_now;
  std::string_view m_mark;
  bool m_markWritten = false;
  bool m_moved = false;
  int m_count = 0;
  int m_lines = 0;
  int64_t m_future = 0;
};

}  // namespace

int PromoteNextDistribution(FileOpContext& ctx, const std::string& script, Promotion* promotion, int64_t now) {
  ctx.Clear();
  *promotion = Promotion{};
  win::FileHandle file;
  bool missing = false;
  if (!OpenForRewrite(ctx, script, &file, &missing)) return -1;
  FileStatus status = ReadFileStatus(script);
  status.times = false;
  std::string content;
  if (!ReadWholeFile(file, &content)) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    return -1;
  }
  CommandsSection section;
  if (!section.Load(content)) {
    ctx.SetError(kErrorNoSection, "Commands", std::string());
    return -1;
  }
  LineWriter out;
  for (size_t i = 0; i <= section.Header(); ++i) out.AddRaw(section.Raw(i));
  Promotion result;
  Promoter(section, now).Run(out, &result);
  for (size_t i = section.End(); i < section.LineCount(); ++i) out.AddRaw(section.Raw(i));
  // The file is replaced only when the order of lines really changed; *promotion is filled in only
  // after that succeeded.
  if (out.Text() != content && !ReplaceFileContent(ctx, script, out.Text(), status, &file)) return -1;
  *promotion = result;
  return result.dueCount;
}

}  // namespace agent
