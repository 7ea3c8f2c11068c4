// Small real inputs for the archive library's tests: archives written with libarchive, a CAB
// cabinet and SZDD/KWAJ files written by hand from their formats (literal-only compression).
#pragma once

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace archivetest {

struct Entry {
  enum Kind { File, Directory, Symlink, Hardlink };
  Entry(std::string n, std::string d = {}, Kind k = File, std::string link = {}, int64_t when = 1700000000)
      : name(std::move(n)), data(std::move(d)), kind(k), linkTarget(std::move(link)), mtime(when) {}
  std::string name;
  std::string data;
  Kind kind;
  std::string linkTarget;
  int64_t mtime;  // seconds since 1970
};

// Writes entries with libarchive in a format (ARCHIVE_FORMAT_*), optionally gzip-filtered.
inline bool WriteArchive(const std::string& host, int format, const std::vector<Entry>& entries, bool gzip = false) {
  struct archive* a = archive_write_new();
  archive_write_set_format(a, format);
  archive_write_set_options(a, "hdrcharset=UTF-8");  // zip: names beyond ASCII get the UTF-8 flag
  if (gzip) archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, host.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    return false;
  }
  bool ok = true;
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    // A name beyond ASCII is given as UTF-8, so the writer marks it as such (zip's UTF-8 flag).
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      archive_entry_set_pathname(entry, e.name.c_str());
    } else {
      archive_entry_set_pathname_utf8(entry, e.name.c_str());
    }
    archive_entry_set_mtime(entry, e.mtime, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.linkTarget.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, e.linkTarget.c_str());
        break;
    }
    ok = archive_write_header(a, entry) == ARCHIVE_OK && ok;
    if (e.kind == Entry::File && !e.data.empty()) {
      ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size()) && ok;
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

inline void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// A cabinet with one uncompressed folder holding the files (names with "\"), data blocks
// without checksums.
inline std::string MakeCabinet(const std::vector<Entry>& files) {
  std::string blob;
  for (const Entry& f : files) blob += f.data;
  std::string fileTable;
  uint32_t offset = 0;
  for (const Entry& f : files) {
    Put32(&fileTable, static_cast<uint32_t>(f.data.size()));
    Put32(&fileTable, offset);
    Put16(&fileTable, 0);                                // folder 0
    Put16(&fileTable, ((2023 - 1980) << 9) | (11 << 5) | 14);  // date
    Put16(&fileTable, (12 << 11) | (30 << 5));          // time
    Put16(&fileTable, 0x20);                             // archive attribute
    fileTable += f.name;
    fileTable.push_back('\0');
    offset += static_cast<uint32_t>(f.data.size());
  }
  std::string dataBlocks;
  uint16_t blocks = 0;
  for (size_t at = 0; at < blob.size() || blocks == 0; at += 32768) {
    std::string chunk = blob.substr(at, 32768);
    Put32(&dataBlocks, 0);
    Put16(&dataBlocks, static_cast<uint32_t>(chunk.size()));
    Put16(&dataBlocks, static_cast<uint32_t>(chunk.size()));
    dataBlocks += chunk;
    ++blocks;
    if (blob.empty()) break;
  }
  const uint32_t headerSize = 36, folderSize = 8;
  uint32_t filesAt = headerSize + folderSize;
  uint32_t dataAt = filesAt + static_cast<uint32_t>(fileTable.size());
  uint32_t total = dataAt + static_cast<uint32_t>(dataBlocks.size());
  std::string cab = "MSCF";
  Put32(&cab, 0);
  Put32(&cab, total);
  Put32(&cab, 0);
  Put32(&cab, filesAt);
  Put32(&cab, 0);
  cab.push_back(3);  // version 1.3
  cab.push_back(1);
  Put16(&cab, 1);    // folders
  Put16(&cab, static_cast<uint32_t>(files.size()));
  Put16(&cab, 0);    // flags
  Put16(&cab, 0x1234);
  Put16(&cab, 0);
  Put32(&cab, dataAt);
  Put16(&cab, blocks);
  Put16(&cab, 0);    // no compression
  return cab + fileTable + dataBlocks;
}

// LZSS as SZDD and KWAJ method 2 use it, with every byte a literal (control byte 0xFF).
inline std::string LiteralLzss(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 8) {
    out.push_back(static_cast<char>(0xff));
    out += data.substr(at, 8);
  }
  return out;
}

inline std::string MakeSzdd(const std::string& data, char missing = 'T') {
  std::string out("SZDD\x88\xf0\x27\x33", 8);
  out.push_back('A');
  out.push_back(missing);
  Put32(&out, static_cast<uint32_t>(data.size()));
  return out + LiteralLzss(data);
}

// KWAJ with method 0 (stored), 1 (XOR 0xFF) or 2 (LZSS); the header carries the length.
inline std::string MakeKwaj(const std::string& data, int method) {
  std::string out("KWAJ\x88\xf0\x27\xd1", 8);
  Put16(&out, static_cast<uint32_t>(method));
  Put16(&out, 18);     // data offset: 14 bytes of header and 4 of length
  Put16(&out, 0x01);   // the decompressed length follows
  Put32(&out, static_cast<uint32_t>(data.size()));
  std::string body = data;
  if (method == 1) for (char& c : body) c = static_cast<char>(~c);
  if (method == 2) body = LiteralLzss(data);
  return out + body;
}

inline std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline bool WriteBytes(const std::string& host, const std::string& bytes) {
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
  return out.good();
}

}  // namespace archivetest
