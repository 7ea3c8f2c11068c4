// VerInstallFile: a temporary copy beside the destination, the version checks, then a rename.
#include <mspack.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/version.h"

namespace win {

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Nothing is put after a colon, so "C:" stays relative to that drive's current directory:
  // "C:name", not "C:\name".
  return dir.back() == '\\' || dir.back() == ':' ? dir + name : dir + "\\" + name;
}

bool IsSzdd(const std::string& path) {
  FileHandle file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  unsigned char magic[8] = {};
  size_t done = 0;
  static const unsigned char kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
  // A file that cannot be opened or is shorter than the signature counts as not compressed, and
  // goes the way of a plain copy.
  return file && ReadFile(file, magic, sizeof magic, &done) && done == sizeof magic &&
         std::memcmp(magic, kMagic, sizeof magic) == 0;
}

// The SZDD source expanded into temp (which does not exist yet); the length in the header is
// checked, since the decompressor stops quietly where a short input ends.
DWORD ExpandSzdd(const std::string& source, const std::string& temp) {
  std::string hostSource, hostTemp;
  // The decompressor opens files by host name, so both DOS paths are translated first.
  if (!ToHostPath(source, &hostSource) || !ToHostPath(temp, &hostTemp)) return VIF_CANNOTREADSRC;
  msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
  if (!d) return VIF_OUTOFMEMORY;
  DWORD answer = 0;
  msszddd_header* header = d->open(d, const_cast<char*>(hostSource.c_str()));
  if (!header) {
    answer = VIF_CANNOTREADSRC;
  } else {
    if (d->extract(d, header, const_cast<char*>(hostTemp.c_str())) != MSPACK_ERR_OK) answer = VIF_CANNOTCREATE;
    // Checked only after an extraction that reported success, so the earlier cause is not
    // overwritten.
    if (answer == 0 && GetFileSize(temp) != static_cast<int64_t>(header->length)) answer = VIF_CANNOTREADSRC;
    d->close(d, header);
  }
  mspack_destroy_szdd_decompressor(d);
  // A partial expansion must not stay behind: on this failure VerInstallFile reports no temporary
  // name, so the caller could not find it.
  if (answer != 0) DeleteFile(temp);
  return answer;
}

DWORD CopyCause(DWORD error) { return error == ERROR_HANDLE_DISK_FULL ? VIF_OUTOFSPACE : VIF_CANNOTCREATE; }

// A new temporary copy of the source in destDir; its name in *name.
DWORD MakeTemporaryCopy(const std::string& source, const std::string& destDir, std::string* name) {
  // Shared by the calls and threads of the process, and atomic, so two installs at once start from
  // different names.
  static std::atomic<unsigned> counter{0};
  DWORD attributes = GetFileAttributes(source);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return VIF_CANNOTREADSRC;
  bool compressed = IsSzdd(source);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char candidate[16];
    // Process id 0x1234 with counter 0 gives VER1234.TMP, with counter 1 VER1235.TMP. The mask
    // keeps four hex digits, so the name is 11 characters and fits the buffer.
    std::snprintf(candidate, sizeof candidate, "VER%04X.TMP", (counter++ ^ static_cast<unsigned>(::getpid())) & 0xFFFF);
    std::string temp = Join(destDir, candidate);
    if (GetFileAttributes(temp) != INVALID_FILE_ATTRIBUTES) continue;
    if (compressed) {
      DWORD answer = ExpandSzdd(source, temp);
      if (answer == 0) {
        FILETIME written;
        // Expansion creates a new file with the current time, so the source's write time is
        // carried over. Failing to do so does not fail the install.
        if (GetFileTime(source, nullptr, nullptr, &written)) SetFileTime(temp, nullptr, nullptr, &written);
        *name = candidate;
      }
      return answer;
    }
    // The last argument refuses an existing target. It catches a file that appeared after the
    // check above, and the loop then goes on to the next name.
    if (CopyFile(source, temp, true)) {
      // A read-only source would otherwise make the installed file read-only, and the next install
      // over it would stop with VIF_WRITEPROT.
      SetFileAttributes(temp, GetFileAttributes(temp) & ~FILE_ATTRIBUTE_READONLY);
      *name = candidate;
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return CopyCause(GetLastError());
  }
  return VIF_CANNOTCREATE;
}

// What a file's version resource tells the installer; has is false without one.
struct VersionFacts {
  bool has = false;
  uint64_t version = 0;
  DWORD fileType = 0;
  bool hasTranslation = false;
  uint16_t language = 0, codePage = 0;
};

// A missing file, one without a version resource and an unreadable one all come back with has
// false; callers cannot tell them apart.
VersionFacts ReadFacts(const std::string& path) {
  VersionFacts facts;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSize(path, &handle);
  if (size == 0) return facts;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfo(path, handle, size, block.data())) return facts;
  const void* value = nullptr;
  uint32_t length = 0;
  // The length is checked before the copy so that a short value is not read past its end; memcpy
  // also avoids relying on its alignment.
  if (VerQueryValue(block.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    facts.has = true;
    facts.version = (static_cast<uint64_t>(info.dwFileVersionMS) << 32) | info.dwFileVersionLS;
    facts.fileType = info.dwFileType;
  }
  // Only the first translation is used. Its bytes are low first: 09 04 E4 04 hex mean language
  // 0x0409 and code page 0x04E4 (1252).
  if (VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const auto* pair = static_cast<const uint8_t*>(value);
    facts.hasTranslation = true;
    facts.language = static_cast<uint16_t>(pair[0] | (pair[1] << 8));
    facts.codePage = static_cast<uint16_t>(pair[2] | (pair[3] << 8));
  }
  return facts;
}

// The checks a forced install passes over.
DWORD Differences(const std::string& temp, const std::string& installed) {
  VersionFacts source = ReadFacts(temp);
  VersionFacts current = ReadFacts(installed);
  // Without version facts on both sides there is nothing to compare, and 0 lets the install go on.
  if (!source.has || !current.has) return 0;
  DWORD answer = 0;
  // An equal version passes. An older source sets this flag alone, while the differences below
  // also set VIF_MISMATCH.
  if (source.version < current.version) answer |= VIF_SRCOLD;
  if (source.fileType != current.fileType) answer |= VIF_DIFFTYPE | VIF_MISMATCH;
  if (source.hasTranslation && current.hasTranslation) {
    if (source.language != current.language) answer |= VIF_DIFFLANG | VIF_MISMATCH;
    if (source.codePage != current.codePage) answer |= VIF_DIFFCODEPG | VIF_MISMATCH;
  }
  return answer;
}

bool InUse(const std::string& path) {
  FileHandle probe = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Names the two causes a caller can act on; everything else becomes a plain rename failure.
DWORD ReplaceCause(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return VIF_ACCESSVIOLATION;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return VIF_SHARINGVIOLATION;
    default:
      return VIF_CANNOTRENAME;
  }
}

// The checks and the rename, once the temporary copy exists.
DWORD Install(DWORD flags, const std::string& temp, const std::string& dest, const std::string& current) {
  bool force = (flags & VIFF_FORCEINSTALL) != 0;
  DWORD existing = GetFileAttributes(current);
  // The comparison is with the file in the current directory, which may differ from the
  // destination. With none there, or when forced, it is skipped.
  if (!force && existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) return VIF_CANNOTREADDST;
    if (DWORD differences = Differences(temp, current)) return differences;
  }
  DWORD destAttributes = GetFileAttributes(dest);
  // These checks apply to a forced install too: force passes over version differences, not a
  // directory, a read-only file or one in use.
  if (destAttributes != INVALID_FILE_ATTRIBUTES) {
    if (destAttributes & FILE_ATTRIBUTE_DIRECTORY) return VIF_CANNOTDELETE;
    if (destAttributes & FILE_ATTRIBUTE_READONLY) return VIF_WRITEPROT;
    if (InUse(dest)) return VIF_FILEINUSE;
  }
  // One rename replaces the old file: there is no moment without a destination.
  if (!MoveFileEx(temp, dest, MOVEFILE_REPLACE_EXISTING)) return ReplaceCause(GetLastError());
  return 0;
}

}  // namespace

// *tmpFile goes both ways. After a refusal it holds the temporary copy's name, and passing it
// back, say with VIFF_FORCEINSTALL, retries from that copy without reading the source again.
DWORD VerInstallFile(DWORD flags, const std::string& srcFileName, const std::string& destFileName,
                     const std::string& srcDir, const std::string& destDir, const std::string& curDir,
                     std::string* tmpFile) {
  std::string dest = Join(destDir, destFileName);
  std::string current = curDir.empty() ? dest : Join(curDir, destFileName);
  std::string name = *tmpFile;
  // A name whose file is gone is treated like no name, and a fresh copy is made.
  if (name.empty() || GetFileAttributes(Join(destDir, name)) == INVALID_FILE_ATTRIBUTES) {
    name.clear();
    if (DWORD answer = MakeTemporaryCopy(Join(srcDir, srcFileName), destDir, &name)) {
      tmpFile->clear();
      return answer;
    }
  }
  std::string temp = Join(destDir, name);
  DWORD answer = Install(flags, temp, dest, current);
  if (answer != 0) {
    *tmpFile = name;
    // VIF_TEMPFILE tells the caller that the copy is still in the destination directory under
    // *tmpFile, to be reused or deleted.
    return answer | VIF_TEMPFILE;
  }
  tmpFile->clear();
  std::string full, fullCurrent;
  // Full paths are compared so that two spellings of one directory count as the same; otherwise
  // the file just installed would be deleted as the old one.
  bool elsewhere = !curDir.empty() && GetFullPathName(current, &full) && GetFullPathName(dest, &fullCurrent) &&
                   !EqualNoCase(full, fullCurrent);
  if (elsewhere && !(flags & VIFF_DONTDELETEOLD) && GetFileAttributes(current) != INVALID_FILE_ATTRIBUTES &&
      !DeleteFile(current)) {
    // The new file is already in place at this point; only the old copy in the current directory
    // remains.
    return VIF_CANNOTDELETECUR;
  }
  return 0;
}

}  // namespace win
