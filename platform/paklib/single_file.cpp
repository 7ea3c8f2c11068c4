// gzip through zlib, SZDD and KWAJ through libmspack, each bounded by the output limit.
#include "platform/paklib/single_file.h"

#include <mspack.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace paklib {

namespace {

// Compresses one file to gzip, or expands one by the form its first bytes show. Both directions
// write into a PendingFile and commit it only after the whole result is there, so a failure on the
// way leaves the old destination in place. ExpandSingle picks the reader and gives it a fresh
// budget, which the reader spends through PendingFile::Write. For SZDD and KWAJ, libmspack does
// the decoding and reaches files through the Ms callbacks, which lead its output into the same
// PendingFile.
constexpr int32_t kCompressError = -124;
constexpr int32_t kExpandError = -125;
constexpr size_t kBlock = 64 * 1024;

enum class Form { Gzip, Szdd, Kwaj, Plain };

Form DetectForm(const std::string& host) {
  unsigned char head[8] = {};
  FILE* in = std::fopen(host.c_str(), "rb");
  // A file that cannot be opened passes as plain; CopyPlain then fails to open it and reports the
  // error.
  if (!in) return Form::Plain;
  size_t n = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) return Form::Gzip;
  // The full eight bytes must have been read, so a shorter file that merely starts alike is
  // treated as plain.
  if (n == 8 && std::memcmp(head, "SZDD\x88\xf0\x27\x33", 8) == 0) return Form::Szdd;
  if (n == 8 && std::memcmp(head, "KWAJ\x88\xf0\x27\xd1", 8) == 0) return Form::Kwaj;
  return Form::Plain;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

bool ExpandGzip(const std::string& sourceHost, PendingFile* out, uint64_t* budget, Failure* failure) {
  gzFile in = gzopen(sourceHost.c_str(), "rb");
  if (!in) {
    *failure = {kExpandError, sourceHost, "The file could not be accessed."};
    return false;
  }
  std::vector<char> buffer(kBlock);
  int got;
  bool ok = true;
  // gzread gives 0 at the end and a negative number on an error, so the loop stops on both and the
  // check below tells them apart.
  while ((got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    if (!out->Write(buffer.data(), static_cast<size_t>(got), budget)) {
      ok = false;
      break;
    }
  }
  int err = Z_OK;
  // The message belongs to the gzFile, so it must be fetched and copied into the failure before
  // gzclose frees it.
  const char* why = gzerror(in, &err);
  // Here ok is false only if a write failed. The error code matters even when got is 0, because
  // zlib reports a stream that stops halfway as Z_BUF_ERROR after handing out the data it had.
  if (ok && (got < 0 || (err != Z_OK && err != Z_STREAM_END))) {
    *failure = {kExpandError, sourceHost, why && *why ? why : "The compressed data is damaged."};
    ok = false;
  } else if (!ok) {
    *failure = {kExpandError, sourceHost, out->OverBudget() ? "The expanded data exceeds the limit." : "The disk is full."};
  }
  gzclose(in);
  return ok;
}

// libmspack's file access: plain host files, and the destination through a PendingFile that
// counts what is written against the budget.
struct MsSystem {
  mspack_system base;  // first, so the library's pointer is ours
  PendingFile* out;
  uint64_t* budget;
  std::string outName;
  // Bytes delivered so far, compared by ExpandMs with the length in the header.
  uint64_t written = 0;
};

struct MsFile {
  FILE* file;
  MsSystem* output;  // set for the destination
};

mspack_file* MsOpen(mspack_system* sys, const char* name, int mode) {
  auto* self = reinterpret_cast<MsSystem*>(sys);
  // Writing is granted only for the agreed output name, which stands for the pending file's open
  // stream; no path is opened for writing here.
  if (mode == MSPACK_SYS_OPEN_WRITE && self->outName == name) {
    return reinterpret_cast<mspack_file*>(new MsFile{self->out->stream(), self});
  }
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;
  FILE* f = std::fopen(name, "rb");
  return f ? reinterpret_cast<mspack_file*>(new MsFile{f, nullptr}) : nullptr;
}

void MsClose(mspack_file* file) {
  auto* f = reinterpret_cast<MsFile*>(file);
  // The destination stream is only borrowed: PendingFile must still flush, close and rename it, so
  // closing it here would break Commit.
  if (!f->output) std::fclose(f->file);
  delete f;
}

int MsRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MsFile*>(file);
  if (bytes < 0) return -1;
  size_t n = std::fread(buffer, 1, static_cast<size_t>(bytes), f->file);
  // A short count at the end of the file is a normal answer; only a stream error gives -1.
  return std::ferror(f->file) ? -1 : static_cast<int>(n);
}

int MsWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MsFile*>(file);
  if (!f->output || bytes < 0) return -1;
  // A refused write returns -1, which libmspack sees as a plain write error; the reason stays in
  // the PendingFile as OverBudget.
  if (!f->output->out->Write(buffer, static_cast<size_t>(bytes), f->output->budget)) return -1;
  f->output->written += static_cast<uint64_t>(bytes);
  return bytes;
}

int MsSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<MsFile*>(file);
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return std::fseek(f->file, static_cast<long>(offset), whence) == 0 ? 0 : -1;
}

off_t MsTell(mspack_file* file) { return static_cast<off_t>(std::ftell(reinterpret_cast<MsFile*>(file)->file)); }

void MsMessage(mspack_file*, const char*, ...) {}
// Zeroed: libmspack frees header fields that a header cut short never set.
void* MsAlloc(mspack_system*, size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }
void MsFree(void* p) { std::free(p); }
// libmspack passes the source first, the reverse of memmove's order.
void MsCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

std::string MsError(int code) {
  switch (code) {
    case MSPACK_ERR_OPEN: return "The file could not be accessed.";
    case MSPACK_ERR_READ: return "The compressed data ends too early.";
    case MSPACK_ERR_WRITE: return "The expanded data could not be written.";
    case MSPACK_ERR_NOMEMORY: return "Not enough memory.";
    case MSPACK_ERR_SIGNATURE: return "The file is not compressed data.";
    case MSPACK_ERR_DATAFORMAT: return "The compressed data is damaged.";
    default: return "The compressed data is damaged.";
  }
}

bool ExpandMs(Form form, const std::string& sourceHost, PendingFile* out, uint64_t* budget, Failure* failure) {
  MsSystem sys{};
  sys.base.open = &MsOpen;
  sys.base.close = &MsClose;
  sys.base.read = &MsRead;
  sys.base.write = &MsWrite;
  sys.base.seek = &MsSeek;
  sys.base.tell = &MsTell;
  sys.base.message = &MsMessage;
  sys.base.alloc = &MsAlloc;
  sys.base.free = &MsFree;
  sys.base.copy = &MsCopy;
  sys.out = out;
  sys.budget = budget;
  // Just a key for MsOpen to compare; no file of this name is created.
  sys.outName = "\x01output";
  // The decompressors stop quietly where a short input ends, so the lengths the headers give are checked here.
  int result;
  const char* input = sourceHost.c_str();
  const char* output = sys.outName.c_str();
  if (form == Form::Szdd) {
    msszdd_decompressor* szdd = mspack_create_szdd_decompressor(&sys.base);
    msszddd_header* header = szdd ? szdd->open(szdd, input) : nullptr;
    // Without a decompressor memory is taken to have run out, without a header the library's last
    // error is used, and only with both does extraction run.
    result = !szdd ? MSPACK_ERR_NOMEMORY : !header ? szdd->last_error(szdd) : szdd->extract(szdd, header, output);
    // If the header promises 5000 bytes and 4200 were written, the result turns into a read error,
    // reported as data that ends too early.
    if (result == MSPACK_ERR_OK && sys.written != static_cast<uint64_t>(header->length)) {
      result = MSPACK_ERR_READ;
    }
    // The header was made by this decompressor, so it is closed before the decompressor is
    // destroyed.
    if (header) szdd->close(szdd, header);
    if (szdd) mspack_destroy_szdd_decompressor(szdd);
  } else {
    mskwaj_decompressor* kwaj = mspack_create_kwaj_decompressor(&sys.base);
    mskwajd_header* header = kwaj ? kwaj->open(kwaj, input) : nullptr;
    result = !kwaj ? MSPACK_ERR_NOMEMORY : !header ? kwaj->last_error(kwaj) : kwaj->extract(kwaj, header, output);
    // The length is optional in KWAJ. Without the flag there is nothing to compare, and the result
    // of the extraction stands.
    if (result == MSPACK_ERR_OK && (header->headers & MSKWAJ_HDR_HASLENGTH) &&
        sys.written != static_cast<uint64_t>(header->length)) {
      result = MSPACK_ERR_READ;
    }
    if (header) kwaj->close(kwaj, header);
    if (kwaj) mspack_destroy_kwaj_decompressor(kwaj);
  }
  if (result == MSPACK_ERR_OK) return true;
  *failure = {kExpandError, sourceHost, out->OverBudget() ? "The expanded data exceeds the limit." : MsError(result)};
  return false;
}

bool CopyPlain(const std::string& sourceHost, PendingFile* out, uint64_t* budget, Failure* failure) {
  UniqueFile in(std::fopen(sourceHost.c_str(), "rb"));
  if (!in) {
    *failure = {kExpandError, sourceHost, "The file could not be accessed."};
    return false;
  }
  std::vector<char> buffer(kBlock);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    if (!out->Write(buffer.data(), n, budget)) {
      *failure = {kExpandError, sourceHost, out->OverBudget() ? "The expanded data exceeds the limit." : "The disk is full."};
      return false;
    }
  }
  // fread returns 0 both at the end and on an error, so the stream has to be asked which it was.
  if (std::ferror(in.get())) {
    *failure = {kExpandError, sourceHost, "The file could not be read."};
    return false;
  }
  return true;
}

}  // namespace

bool CompressGzip(const std::string& sourceHost, const std::string& destHost, Failure* failure) {
  UniqueFile in(std::fopen(sourceHost.c_str(), "rb"));
  if (!in) {
    *failure = {kCompressError, sourceHost, "The file could not be accessed."};
    return false;
  }
  PendingFile out;
  if (!out.Open(destHost)) {
    *failure = {kCompressError, sourceHost, "The destination could not be created."};
    return false;
  }
  // gzdopen would take over the descriptor; the pending file keeps it, so deflate by hand.
  z_stream z{};
  // 15 asks for the largest window, adding 16 makes zlib write a gzip header and trailer, and 9 is
  // the highest memory level.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    *failure = {kCompressError, sourceHost, "Not enough memory."};
    return false;
  }
  std::vector<unsigned char> inBuf(kBlock), outBuf(kBlock);
  // Write needs a budget, but the output limit is meant for expansion, so compression gets one
  // that cannot run out in practice.
  uint64_t unlimited = UINT64_MAX;
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    size_t n = std::fread(inBuf.data(), 1, inBuf.size(), in.get());
    if (std::ferror(in.get())) ok = false;
    // The end shows only once a read comes up short. A source of exactly 65536 bytes needs a
    // second pass that reads 0 bytes and finishes the stream; an empty source finishes in its
    // first pass and still yields a valid gzip file.
    flush = std::feof(in.get()) ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = inBuf.data();
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer may mean deflate holds more, so it is called again until
    // space is left over. By then it has used up the input block, and inBuf can be refilled.
    do {
      z.next_out = outBuf.data();
      z.avail_out = static_cast<uInt>(outBuf.size());
      // Only Z_STREAM_ERROR is fatal. Z_BUF_ERROR can come up when the previous call filled the
      // buffer exactly and nothing was left to do.
      if (deflate(&z, flush) == Z_STREAM_ERROR) ok = false;
      size_t have = outBuf.size() - z.avail_out;
      if (ok && !out.Write(outBuf.data(), have, &unlimited)) ok = false;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  // Commit is not reached after an error, and the destructor of out then removes the temporary
  // file.
  if (!ok || !out.Commit()) {
    *failure = {kCompressError, sourceHost, "The compressed file could not be written."};
    return false;
  }
  return true;
}

bool ExpandSingle(const std::string& sourceHost, const std::string& destHost, Failure* failure) {
  Form form = DetectForm(sourceHost);
  PendingFile out;
  if (!out.Open(destHost)) {
    *failure = {kExpandError, sourceHost, "The destination could not be created."};
    return false;
  }
  uint64_t budget = MaxOutputBytes();
  // The limit holds for a plain copy as well, so an uncompressed source larger than the budget is
  // refused too.
  bool ok = form == Form::Gzip    ? ExpandGzip(sourceHost, &out, &budget, failure)
            : form == Form::Plain ? CopyPlain(sourceHost, &out, &budget, failure)
                                  : ExpandMs(form, sourceHost, &out, &budget, failure);
  if (ok && !out.Commit()) {
    *failure = {kExpandError, sourceHost, "The expanded file could not be written."};
    ok = false;
  }
  return ok;
}

}  // namespace paklib
