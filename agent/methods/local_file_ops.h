// The local file operations that path operations end in for paths on the workstation: delete,
// make directory, set attributes, archives and compressed files, and the in-use test. Each one
// that changes something announces its undo information to the sink first and stops, before the
// change, when the sink refuses. Failures leave their code and text in the FileOpContext; the
// caller reports them (message 900 + |code|).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/methods/file_op_context.h"
#include "agent/methods/notification_sink.h"
#include "platform/error.h"

namespace agent {

enum DeleteFlags : uint32_t {
  DeleteRecurse = 0x1,           // into subdirectories
  DeleteClearReadOnly = 0x2,     // clear a read-only attribute before deleting or removing
  DeleteDirectoryItself = 0x4,   // remove the directory when its files are gone
  DeleteMissingIsError = 0x80,   // a missing or irremovable file is an error
  DeleteMissingIsWarning = 0x100,  // ... is a warning
  DeleteInnerCall = 0x8000,      // set on the operation's calls to itself
};

// Directories (full DOS paths) that no operation may change; null for none.
using LockedDirectories = std::vector<std::string>;

// Deletes a file, the files of a pattern, or a tree. Files in use are not deleted under a sink:
// they are announced as 133 "NUL=" + name and deleted at the next restart. The station's DOS
// system files (IO.SYS, MSDOS.SYS, COMMAND.COM beside COMSPEC) are passed over.
// Errors: -123 locked or not removable, -102 nothing found, -104 CD-ROM (32796) or refused.
bool DeleteLocal(FileOpContext& ctx, const std::string& path, uint32_t flags, const LockedDirectories* locked,
                 const NotificationSink& sink);

// Creates every missing directory of a path, announcing each (128, path + "\") first.
// Errors: -121 with 57369 (no ":", "\" or "%"), cause 3 (not created), cause 5 (a file of that
// name); -104 with cause 13 when refused.
bool MakeDirectoryLocal(FileOpContext& ctx, const std::string& path, const NotificationSink& sink);

// Sets and clears attributes (FILE_ATTRIBUTE_* bits) of the files of a pattern; a file whose
// attributes already equal `set` is left alone. Announces 130 with a FileAttributes line first.
// Errors: -103 nothing found or not changed, -104 with cause 13 when refused.
bool SetAttributesLocal(FileOpContext& ctx, const std::string& path, win::DWORD set, win::DWORD clear,
                        const NotificationSink& sink);

// Expands an archive into a directory through the archive library; flags go to the library
// (0x20 Version, 0x40 SharedApp) together with 0x800. Errors: -122 with 57370/57371, or the
// library's code, text and detail.
bool ExpandArchiveLocal(FileOpContext& ctx, const std::string& archive, const std::string& destination,
                        uint32_t flags, const NotificationSink& sink);

// Compress or expand one file through the archive library. Flag 2 clears the destination's
// read-only attribute first; missing directories of the destination are made; the source's
// time stamps go to the destination. Any failure: -124 or -125 with the source path.
bool CompressFileLocal(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags);
bool ExpandFileLocal(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags);

// True when the file is in use: the version installer reports it so in its own directory, or it
// cannot be opened for writing with every sharing allowed because of a sharing violation.
bool IsFileInUse(const std::string& path);

// The undo line that a file operation announces (130):
// "OLE_OA1, FileService, " + method + ", 1.00.00, 0, " + length + ", -" + data.
std::string FileServiceLine(const std::string& method, const std::string& data);

}  // namespace agent
