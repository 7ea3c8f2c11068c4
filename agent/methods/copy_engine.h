// The local copy engine: puts files onto the workstation from a source that may be a pattern,
// into a file or a directory. Every change is announced to the sink first (128 for a new
// directory and for each destination, 133 for a destination in use that is replaced at the next
// restart) and a refusal stops before the change. Failures leave their code and text in the
// FileOpContext (-103, -104, -105, -120; message 900 + |code|).
#pragma once

#include <cstdint>
#include <string>

#include "agent/methods/file_op_context.h"
#include "agent/methods/notification_sink.h"

namespace agent {

enum CopyFlags : uint32_t {
  CopyClearAttributes = 0x2,     // clear the attributes of an existing destination first
  CopySkipSame = 0x8,            // skip a destination with the same write time, attributes and size
  CopyForceInstall = 0x10,       // versioned install only
  CopyReplaceAtRestart = 0x20,   // treat an existing destination as in use
  CopyNoReplace = 0x200,         // tested by the path operations before the engine is called
  CopyAppend = 0x400,            // append to an existing destination (BlockCopy)
};

// A destination that begins with this mark is written without the CD-ROM and free-space tests.
constexpr char kUncheckedDestinationMark = '#';

// Error code -105: "Unable to open source file %s" (message 1005).
constexpr int32_t SourceNotOpened = -105;

// Copies every file of the source pattern (ordinary and read-only files; hidden and system ones
// too when the source names one file) to the destination.
bool Copy(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
          const NotificationSink& sink);

// Why a BlockCopy failed: a file error cause and the side it happened on.
struct BlockCopyFailure {
  int cause = 0;
  bool sourceSide = false;
};

// Appends the source to the destination (created when missing) in 4096-byte blocks. Refuses a
// destination on a CD-ROM drive and one whose drive has less free space than the source's size
// plus 100000 bytes. A failure once the destination is open leaves an existing destination at
// its old length and removes one it created.
bool BlockCopy(const std::string& source, const std::string& destination, BlockCopyFailure* failure);

}  // namespace agent
