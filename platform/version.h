// The version installer (VerFindFile, VerInstallFile), the version resources of PE files and the
// expanded names of compressed files.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

enum : DWORD { VFFF_ISSHAREDFILE = 0x0001 };

enum : DWORD {
  VFF_CURNEDEST = 0x0001,     // a current copy exists outside the recommended destination
  VFF_FILEINUSE = 0x0002,     // the current copy is in use and cannot be replaced now
  VFF_BUFFTOOSMALL = 0x0004,  // a directory did not fit in MAX_PATH; the text is cut
};

// Where the file fileName is installed now and where a new copy should go.
// A shared file (VFFF_ISSHAREDFILE) is looked for in the system directory, then the Windows
// directory, and belongs in the system directory. Any other file is looked for in appDir, then
// the Windows and system directories, and belongs in appDir. winDir empty means the station's
// Windows directory. *curDir receives the directory of the copy found (empty when none) and
// *destDir the recommended one, both full DOS paths without a final "\" except at a root.
// A copy is in use when opening it for writing, with every sharing allowed, fails with a sharing
// violation (another opener denies writes, or it is a running program).
// Returns the VFF_* bits.
DWORD VerFindFile(DWORD flags, const std::string& fileName, const std::string& winDir, const std::string& appDir,
                  std::string* curDir, std::string* destDir);

}  // namespace win

namespace win {

enum : DWORD { VIFF_FORCEINSTALL = 0x0001, VIFF_DONTDELETEOLD = 0x0002 };

// The version installer's answer bits.
enum : DWORD {
  VIF_TEMPFILE = 0x00000001,         // the temporary copy is left in the destination directory
  VIF_MISMATCH = 0x00000002,         // language, code page or type differ (see the three below)
  VIF_SRCOLD = 0x00000004,           // the source's file version is older than the installed one's
  VIF_DIFFLANG = 0x00000008,
  VIF_DIFFCODEPG = 0x00000010,
  VIF_DIFFTYPE = 0x00000020,
  VIF_WRITEPROT = 0x00000040,        // the installed file is read-only
  VIF_FILEINUSE = 0x00000080,        // the installed file is in use
  VIF_OUTOFSPACE = 0x00000100,
  VIF_ACCESSVIOLATION = 0x00000200,
  VIF_SHARINGVIOLATION = 0x00000400,
  VIF_CANNOTCREATE = 0x00000800,     // the temporary copy could not be made
  VIF_CANNOTDELETE = 0x00001000,
  VIF_CANNOTRENAME = 0x00002000,
  VIF_CANNOTDELETECUR = 0x00004000,  // installed, but the old copy elsewhere stays
  VIF_OUTOFMEMORY = 0x00008000,
  VIF_CANNOTREADSRC = 0x00010000,
  VIF_CANNOTREADDST = 0x00020000,
  VIF_BUFFTOOSMALL = 0x00040000,
};

// Installs srcDir\srcFileName as destDir\destFileName: the source is copied (an SZDD source
// expanded) to a temporary file in destDir, compared with the installed copy (curDir\destFileName,
// or the destination when curDir is empty) and renamed over the destination. Without
// VIFF_FORCEINSTALL an older file version (VIF_SRCOLD) or a different language, code page or
// file type (VIF_MISMATCH and the bit) installs nothing. A read-only or in-use destination
// (VIF_WRITEPROT, VIF_FILEINUSE) is never replaced. Whenever the temporary copy is left, the
// answer carries VIF_TEMPFILE and *tmpFile its name (in destDir); a *tmpFile given on entry that
// names an existing file there is used instead of a new copy. 0 means installed; the temporary
// file is then gone. With a curDir other than destDir, the old copy is deleted unless
// VIFF_DONTDELETEOLD (VIF_CANNOTDELETECUR when it stays).
DWORD VerInstallFile(DWORD flags, const std::string& srcFileName, const std::string& destFileName,
                     const std::string& srcDir, const std::string& destDir, const std::string& curDir,
                     std::string* tmpFile);

// The version resource of a PE file (32- or 64-bit). The size is that of the block that
// GetFileVersionInfo fills (0 on failure: 2 missing, 193 not a PE file or a damaged one, 1813 no
// version resource); *handle is set to 0. A buffer smaller than the size fails with 122 instead
// of being cut.
DWORD GetFileVersionInfoSize(const std::string& path, DWORD* handle);
bool GetFileVersionInfo(const std::string& path, DWORD handle, DWORD size, void* data);

// A value of a block filled by GetFileVersionInfo, found by its path without case:
// "\" the 52-byte VS_FIXEDFILEINFO; "\VarFileInfo\Translation" the array of language and code
// page pairs (two 16-bit words each); "\StringFileInfo\<lang><codepage>\<name>" a text in the
// station's code page, *length counting its terminating zero.
bool VerQueryValue(const void* block, const std::string& subBlock, const void** value, uint32_t* length);

// The fixed part of a version resource, as VerQueryValue(block, "\") gives it.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS, dwProductVersionMS, dwProductVersionLS,
      dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype, dwFileDateMS, dwFileDateLS;
};

}  // namespace win

namespace win {

// The name a compressed file expands to: for an SZDD file (the COMPRESS.EXE form) the source
// path with the last character of its name replaced by the one stored in the header; for any
// other file, or an SZDD header that stores no character, the source path itself. False (with
// *expanded the source path and the last error set) when the file cannot be read.
bool GetExpandedName(const std::string& source, std::string* expanded);

}  // namespace win
