// ScriptFile: the operations that read and rewrite a distribution script's [Commands] section.
// Each takes the script by DOS path, opens it itself and closes it before returning; none reports
// to the log (the callers do), but each leaves the cause of a failure in the FileOpContext (codes
// of file_rewrite.h). Whole-file rewrites replace the script atomically: a failure at any point
// leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/methods/file_op_context.h"
#include "agent/script/schedule_time.h"

namespace agent {

// The live lines of [Commands] as loaded for the interpreter (a 4096-byte buffer's worth).
struct CommandBuffer {
  static constexpr size_t kSize = 4096;
  std::vector<std::string> lines;  // without comments and empty lines, in file order
  bool more = false;               // lines that did not fit wait for a later load
  // MarkLineDone's position hint, bytes after the header line. Kept by a load, which starts there
  // (the lines before it are done); whoever rewrites the section must zero it.
  int64_t markHint = 0;
};

// Loads the live lines of [Commands], from buffer->markHint on when that is a line start in the
// file (else from the header, and the hint is zeroed). False when the file cannot be opened
// (-101) or has no [Commands] header (-141); the buffer is then empty.
bool ReadCommands(FileOpContext& ctx, const std::string& script, CommandBuffer* buffer);

// Turns the first line of [Commands] that begins with currentLine into a comment by writing ";"
// over its first character; the file keeps its length. The search starts at *hint bytes after
// the header line (hint may be null: from the header) and the hint then points after the marked
// line, so marking line after line costs the same for every line. An empty currentLine succeeds
// at once. False when the file cannot be opened with writes by others denied (-101, -104) or
// written (-104), or when no line matches (code 0).
bool MarkLineDone(FileOpContext& ctx, const std::string& script, const std::string& currentLine, int64_t* hint);

// DistributionFlags bits.
enum : uint32_t {
  kDistributionNoUndo = 0x1,
  kDistributionBoth = 0x4,
  kDistributionDrillDown = 0x8,
  kDistributionNext = 0x20,        // insert before COPYMARK, whatever its time
  kDistributionNoCopyMark = 0x100  // do not create a missing COPYMARK
};

// Header fields 2, 3, 4, 6 and 7 of a new distribution.
struct DistributionHeader {
  std::string identifier;
  std::string field3;
  std::string field4;
  std::string name;
  std::string scheduleTime;
};

// Queues the plain command lines of newLinesFile in the script as a new pending distribution,
// sealed with the current seed, at its place in ScheduleTime order (see flags), and rewrites
// Password of [Control] to the seeds of the distributions now present. The script keeps its time
// stamps and attributes; newLinesFile is only read. False on a file error (-101, -104), without
// [Commands] (-141) or when a line cannot be sealed (-103 with the new-lines file).
bool InsertDistribution(FileOpContext& ctx, const std::string& script, const std::string& newLinesFile,
                        const DistributionHeader& header, uint32_t flags);

// Result of PromoteNextDistribution.
struct Promotion {
  int dueCount = 0;            // due headers found; 0 when none was moved above COPYMARK
  int64_t earliestFuture = 0;  // seconds of the first pending distribution still in the future, or 0
  int lineCount = 0;           // non-comment lines of the promoted distribution, header excluded
};

// Drops the finished distribution's lines and moves the next due distribution (or undo request)
// up under the header, with COPYMARK again between it and the rest. dueCount counts as the
// script's own rule does, except that it is 0 when no header could be moved above COPYMARK
// because a future distribution stands before the due one: a caller that repeats while the result
// is positive then stops instead of spinning. Returns -1 when the file cannot be opened or has no
// [Commands] header, or the rewrite fails (nothing changed).
int PromoteNextDistribution(FileOpContext& ctx, const std::string& script, Promotion* promotion,
                            int64_t now = NowSeconds());

// Queues an UNDO (or UNDO_ONLY) request in another script: requestText is the request from field 2
// on. Returns 0 when nothing was done (no such file, cannot be opened, no name in field 6, no
// [Commands], or the rewrite failed), 1 when the request was appended, 2 when the pending copy of
// the named distribution was removed (and the request appended when append is set). The script
// keeps its time stamps and attributes.
int QueueUndoRequest(FileOpContext& ctx, const std::string& script, const std::string& requestText, bool undoOnly,
                     bool append);

}  // namespace agent
