// ExpandArchive: libarchive reads the formats; the library itself decides what may be written.
#include "platform/paklib/archive_expand.h"

#include <locale.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/paklib/paklib.h"

namespace paklib {

namespace fs = std::filesystem;

namespace {

// An archive read through the station's file layer, so sharing rules and path checks hold.
class ArchiveSource {
 public:
  // The result of get() after a failure tells OpenSource where it went wrong: null means the file
  // could not be opened or no reader could be made, non-null means libarchive has its own error
  // text. The file is opened first because the callbacks read through m_file.
  bool Open(const std::string& dosPath) {
    m_file = win::CreateFile(dosPath, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!m_file) return false;
    m_archive.reset(archive_read_new());
    if (!m_archive) return false;
    struct archive* a = m_archive.get();
    // Formats read from the archive alone: mtree is left out since its entries name host files.
    archive_read_support_format_zip(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_ar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_filter_compress(a);
    // archive_read_open2 has no parameter for a seek callback, so it is registered beforehand.
    // Formats that keep their directory at the end, such as 7-Zip, need it.
    archive_read_set_seek_callback(a, &Seek);
    // The callbacks get this object as their client data, so it must stay at its address while the
    // reader is open. A warning on opening counts as failure too.
    return archive_read_open2(a, this, nullptr, &Read, &Skip, nullptr) == ARCHIVE_OK;
  }
  struct archive* get() { return m_archive.get(); }

 private:
  struct Closer {
    void operator()(struct archive* a) const { archive_read_free(a); }
  };

  // Lends libarchive the object's own buffer, up to 64 KiB a call, which the next call overwrites.
  // Zero bytes mean the end of the file, -1 a read error.
  static la_ssize_t Read(struct archive*, void* self, const void** buffer) {
    auto* source = static_cast<ArchiveSource*>(self);
    size_t done = 0;
    if (!win::ReadFile(source->m_file, source->m_buffer.data(), source->m_buffer.size(), &done)) return -1;
    *buffer = source->m_buffer.data();
    return static_cast<la_ssize_t>(done);
  }
  static la_int64_t Seek(struct archive*, void* self, la_int64_t offset, int whence) {
    auto* source = static_cast<ArchiveSource*>(self);
    win::DWORD method = whence == SEEK_SET ? win::FILE_BEGIN : whence == SEEK_CUR ? win::FILE_CURRENT : win::FILE_END;
    int64_t pos = 0;
    if (!win::SetFilePointer(source->m_file, offset, method, &pos)) return ARCHIVE_FATAL;
    return pos;
  }
  // Returns how far the file pointer moved: from 1000 with a request of 500 it ends at 1500 and
  // gives 500. A failed seek gives 0, which makes libarchive read through the bytes instead.
  static la_int64_t Skip(struct archive* a, void* self, la_int64_t request) {
    la_int64_t before = Seek(a, self, 0, SEEK_CUR);
    if (before < 0) return 0;
    la_int64_t after = Seek(a, self, request, SEEK_CUR);
    return after < 0 ? 0 : after - before;
  }

  win::FileHandle m_file;
  std::vector<char> m_buffer = std::vector<char>(64 * 1024);
  // Declared last so that it is destroyed first: the reader is freed while the file and buffer its
  // callbacks use still exist.
  std::unique_ptr<struct archive, Closer> m_archive;
};

// libarchive may have set no message, and a std::string must not be built from a null pointer,
// hence the fixed text.
std::string LibraryError(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "The archive is damaged.";
}

// Appends the first count components to dir, which must not be empty. The separator is added where
// it is missing, so a drive root works as well: "C:\" with {"A", "B"} gives "C:\A" for count 1 and
// "C:\A\B" for count 2.
std::string JoinDos(const std::string& dir, const std::vector<std::string>& components, size_t count) {
  std::string path = dir;
  for (size_t i = 0; i < count; ++i) {
    if (path.back() != '\\') path += '\\';
    path += components[i];
  }
  return path;
}

// Names stored as UTF-8 (zip's flag, pax) reach us only when the reading thread's character set
// is UTF-8; other names come as their raw bytes either way.
class Utf8Names {
 public:
  // uselocale changes the calling thread alone. When the locale cannot be made, m_locale stays
  // null and the thread keeps the one it had.
  Utf8Names() : m_locale(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (m_locale) m_previous = ::uselocale(m_locale);
  }
  // The previous locale goes back before the new one is freed, since a locale still in use must
  // not be freed.
  ~Utf8Names() {
    if (!m_locale) return;
    ::uselocale(m_previous);
    ::freelocale(m_locale);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t m_locale;
  locale_t m_previous = nullptr;
};

// The entry's name in the station's code page: a name that is well-formed UTF-8 beyond ASCII is
// converted, and refused only when the code page lacks one of its characters; any other name is
// taken as bytes of the code page already.
std::string EntryName(struct archive_entry* entry, std::string* name) {
  const char* raw = archive_entry_pathname(entry);
  if (!raw) return "An entry has no name.";
  std::string text = raw;
  if (!win::IsUtf8(text)) {
    *name = text;
    return {};
  }
  if (!win::Utf8ToAnsi(text, name)) {
    // An empty name makes Validate report the archive's path in place of a name that could not be
    // converted.
    name->clear();
    return "An entry's name has a character the station's code page lacks.";
  }
  return {};
}

// A plain file or directory whose name stays inside the destination; otherwise the reason.
std::string EntryProblem(struct archive_entry* entry, std::string* name, std::vector<std::string>* components) {
  if (std::string problem = EntryName(entry, name); !problem.empty()) return problem;
  if (!SplitEntryName(*name, components)) return "An entry leaves the destination directory.";
  // A hard link can carry the type of a regular file, so the type test below would not catch it.
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return "An entry is a link.";
  mode_t type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR) return "An entry is not a file or directory.";
  return {};
}

// Runs one expansion in two passes over the archive, a checking one and a writing one, each with
// its own ArchiveSource. The notifier, lastPath and failure belong to the caller and must outlive
// the object.
class Expander {
 public:
  Expander(const std::string& archiveDos, const std::string& destDos, uint32_t flags, const Notifier& notifier,
           std::string* lastPath, Failure* failure)
      : m_archive(archiveDos), m_dest(destDos), m_flags(flags), m_notifier(notifier), m_lastPath(lastPath),
        m_failure(failure), m_budget(MaxOutputBytes()) {}

  // Everything is checked before the first directory is made, so a refused archive leaves the
  // disk and the undo record as they were.
  bool Run() {
    // Held over both passes, so that Extract sees the names exactly as Validate checked them.
    Utf8Names utf8;
    return ResolveDestination() && Validate() && PrepareDestination() && Extract();
  }

 private:
  // Returns false so that a step can record its reason and stop in one statement; the && chain in
  // Run then skips the steps that follow.
  bool Fail(int32_t code, const std::string& text, const std::string& detail) {
    *m_failure = {code, text, detail};
    return false;
  }

  bool OpenSource(ArchiveSource* source) {
    if (source->Open(m_archive)) return true;
    if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND || win::GetLastError() == win::ERROR_PATH_NOT_FOUND) {
      return Fail(kNotFoundError, m_archive, "The file could not be located.");
    }
    return Fail(kArchiveError, m_archive, source->get() ? LibraryError(source->get()) : "The file could not be accessed.");
  }

  bool ResolveDestination() {
    if (!win::ResolvePath(m_dest, &m_resolved)) return Fail(kArchiveError, m_dest, "All or part of the path is invalid.");
    // From here on m_dest is the resolved DOS form, so the path lengths Validate measures are
    // those of the paths Extract writes.
    m_dest = m_resolved.dos;
    return true;
  }

  // Walks down from the drive root and makes each missing level: for "C:\GAMES\NEW" first
  // "C:\GAMES", then "C:\GAMES\NEW". A file standing in the place of the last level passes the
  // exists test and is caught by the is_directory test after the loop.
  bool PrepareDestination() {
    const win::ResolvedPath& resolved = m_resolved;
    std::vector<std::string> parts = win::SplitDosComponents(m_dest.substr(resolved.rootDos.size()));
    std::string dir = resolved.rootDos;
    for (const std::string& part : parts) {
      dir = JoinDos(dir, {part}, 1);
      std::string host;
      if (!HostPath(dir, &host, m_failure, kArchiveError)) return false;
      std::error_code ec;
      if (!fs::exists(host, ec) && !MakeDirectory(dir)) return false;
    }
    std::error_code ec;
    if (!fs::is_directory(resolved.host, ec)) return Fail(kArchiveError, m_dest, "The destination is not a directory.");
    // Taken once the directory exists, because canonical needs an existing path. It resolves
    // links, which gives InsideDestination a fixed form to compare with.
    m_destCanonical = fs::canonical(resolved.host, ec).string();
    return !ec || Fail(kArchiveError, m_dest, "The destination could not be accessed.");
  }

  // First pass: names, kinds and count, before anything is written.
  bool Validate() {
    ArchiveSource source;
    if (!OpenSource(&source)) return false;
    struct archive_entry* entry = nullptr;
    uint64_t count = 0;
    int status;
    // ARCHIVE_WARN still delivers a usable header, so the entry is checked like any other. Every
    // other status ends the loop, and the test after it tells the regular end from damage.
    while ((status = archive_read_next_header(source.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
      std::vector<std::string> components;
      std::string name;
      std::string problem = EntryProblem(entry, &name, &components);
      if (!problem.empty()) return Fail(kArchiveError, name.empty() ? m_archive : name, problem);
      // The longest path let through has MAX_PATH - 1 characters, which leaves room for the
      // terminating null of a Windows path.
      if (JoinDos(m_dest, components, components.size()).size() >= win::MAX_PATH) {
        return Fail(kArchiveError, name, "An entry's path is too long.");
      }
      // Counts before comparing, so an archive of exactly kMaxEntries entries is accepted and the
      // next one is refused.
      if (++count > kMaxEntries) return Fail(kArchiveError, m_archive, "The archive holds too many entries.");
    }
    if (status != ARCHIVE_EOF) return Fail(kArchiveError, m_archive, LibraryError(source.get()));
    // An empty file, or blocks of zeros, reads as an empty archive: nothing to expand is a failure.
    if (count == 0) return Fail(kArchiveError, m_archive, "The archive holds no files.");
    return true;
  }

  bool Extract() {
    // The reader of the first pass has run to the end of the archive, so the file is opened
    // afresh. Since it may differ by now, each entry goes through EntryProblem again.
    ArchiveSource source;
    if (!OpenSource(&source)) return false;
    struct archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(source.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
      std::vector<std::string> components;
      std::string name;
      if (!EntryProblem(entry, &name, &components).empty()) return Fail(kArchiveError, m_archive, "The archive changed while it was read.");
      // A name such as "./" has no components and stands for the destination itself, which exists
      // already. Skipping it also keeps size() - 1 below from wrapping round at zero.
      if (components.empty()) continue;
      bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
      // A directory entry "a/b" makes both a and b; a file entry "a/b" makes a alone. Parents are
      // made even when the archive has no entries for them.
      if (!MakeParents(components, isDir ? components.size() : components.size() - 1)) return false;
      if (!isDir && !WriteEntry(source.get(), entry, JoinDos(m_dest, components, components.size()))) return false;
    }
    if (status != ARCHIVE_EOF) return Fail(kArchiveError, m_archive, LibraryError(source.get()));
    return true;
  }

  // Goes from the outermost level inwards, because MakeDirectory creates a single level and needs
  // its parent to exist.
  bool MakeParents(const std::vector<std::string>& components, size_t count) {
    for (size_t i = 1; i <= count; ++i) {
      std::string dir = JoinDos(m_dest, components, i);
      std::string host;
      if (!HostPath(dir, &host, m_failure, kCreateError)) return false;
      std::error_code ec;
      if (fs::is_directory(host, ec)) continue;
      if (fs::exists(host, ec)) return Fail(kCreateError, dir, "A file has the name of a directory.");
      if (!MakeDirectory(dir)) return false;
    }
    return true;
  }

  // The notification comes before the directory is made, so a refusal leaves nothing behind; the
  // trailing "\" marks the path as a directory. create_directory also returns false for one that
  // exists, so callers test for that first.
  bool MakeDirectory(const std::string& dirDos) {
    if (m_notifier.Notify(kNotifyBackupFiles, dirDos + "\\") != 0) return Fail(kCreateError, dirDos, "Refused by the notification target.");
    std::string host;
    if (!HostPath(dirDos, &host, m_failure, kCreateError)) return false;
    std::error_code ec;
    if (!fs::create_directory(host, ec)) return Fail(kCreateError, dirDos, "The directory could not be created.");
    return true;
  }

  static const char* WriteProblem(const PendingFile& out) {
    return out.OverBudget() ? "The expanded data exceeds the limit." : "The disk is full.";
  }

  // An existing target under PAKLIB_VERSION is kept unless the entry is newer.
  bool KeepsNewerTarget(struct archive_entry* entry, const std::string& host) {
    // Without the flag, or without a time in the entry, there is nothing to compare and the target
    // is replaced. A target that does not exist sets ec below and is written as well.
    if (!(m_flags & PAKLIB_VERSION) || !archive_entry_mtime_is_set(entry)) return false;
    std::error_code ec;
    auto when = fs::last_write_time(host, ec);
    if (ec) return false;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
    // Whole seconds are compared and a tie keeps the target: with a target at 1000, an entry of
    // 1000 is skipped and one of 1001 replaces it.
    return seconds >= archive_entry_mtime(entry);
  }

  bool InsideDestination(const std::string& host) {
    std::error_code ec;
    // The parent is resolved rather than the file, which may not exist yet. The "/" in the prefix
    // test keeps siblings out: for "/d/out", "/d/out/sub" passes and "/d/out2" does not.
    std::string parent = fs::canonical(fs::path(host).parent_path(), ec).string();
    return !ec && (parent == m_destCanonical || parent.rfind(m_destCanonical + "/", 0) == 0);
  }

  bool WriteEntry(struct archive* a, struct archive_entry* entry, const std::string& dos) {
    std::string host;
    if (!HostPath(dos, &host, m_failure, kCreateError)) return false;
    if (!InsideDestination(host)) return Fail(kArchiveError, dos, "An entry leaves the destination directory.");
    // Keeping the target counts as success, but leaves *m_lastPath as it was. The unread data is
    // passed over by the next header read.
    if (KeepsNewerTarget(entry, host)) return true;
    std::string problem = ReplaceProblem(dos, (m_flags & PAKLIB_CLEAR_READONLY) != 0);
    if (!problem.empty()) return Fail(kCreateError, dos, problem);
    if (m_notifier.Notify(kNotifyBackupFiles, dos) != 0) return Fail(kCreateError, dos, "Refused by the notification target.");
    // Built while the old target is still in place; Restore follows once Commit has succeeded.
    KeptAttributes kept(dos);
    PendingFile out;
    if (!out.Open(host)) return Fail(kCreateError, dos, "The file could not be created.");
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status;
    // A sparse member comes as blocks at their offsets; the holes between them and at the end
    // are left as holes of the file.
    while ((status = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
      if (!out.WriteAt(offset, block, size, &m_budget)) return Fail(kArchiveError, dos, WriteProblem(out));
    }
    if (status != ARCHIVE_EOF) return Fail(kArchiveError, dos, LibraryError(a));
    // Covers a hole at the end, which no block reports: a member of 4096 bytes whose last block
    // ends at 1000 still has to reach 4096.
    if (archive_entry_size_is_set(entry) && !out.Extend(archive_entry_size(entry), &m_budget)) {
      return Fail(kArchiveError, dos, WriteProblem(out));
    }
    if (!out.Commit()) return Fail(kCreateError, dos, "The file could not be created.");
    kept.Restore();
    // Set after the last write, which would otherwise change the time again. An error is ignored,
    // since the contents are already in place. KeepsNewerTarget compares this time in a later
    // expansion.
    if (archive_entry_mtime_is_set(entry)) {
      std::error_code ec;
      auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(archive_entry_mtime(entry)));
      fs::last_write_time(host, when, ec);
    }
    *m_lastPath = dos;
    return true;
  }

  std::string m_archive;
  std::string m_dest;
  std::string m_destCanonical;
  win::ResolvedPath m_resolved;
  uint32_t m_flags;
  const Notifier& m_notifier;
  std::string* m_lastPath;
  Failure* m_failure;
  // Bytes the whole run may still write. All files draw on the same amount, so many small members
  // are limited just as one large one is.
  uint64_t m_budget;
};

}  // namespace

// Splits at both "/" and "\" and drops empty and "." parts: "a/./b\c" gives a, b, c, and "docs/"
// gives docs. A leading separator, a colon or a ".." part is refused, even where ".." would stay
// inside, as in "a/../b". After a refusal the components may hold the parts already split.
bool SplitEntryName(const std::string& name, std::vector<std::string>* components) {
  components->clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string::npos) return false;
  size_t start = 0;
  // The bound includes size() so that a name ending in a separator takes one more turn with an
  // empty part; start then passes the end and the loop stops.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") components->push_back(part);
    start = end + 1;
  }
  return true;
}

bool ExpandArchiveInto(const std::string& archiveDos, const std::string& destDos, uint32_t flags,
                       const Notifier& notifier, std::string* lastPath, Failure* failure) {
  // *failure is filled in when a step fails, and *lastPath holds the last file written, so it can
  // be set even when a later entry fails.
  Expander expander(archiveDos, destDos, flags, notifier, lastPath, failure);
  return expander.Run();
}

}  // namespace paklib
