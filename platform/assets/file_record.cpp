// One file of the inventory.
#include "platform/assets/file_record.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/version.h"

namespace assets {

namespace {

std::string Hex(const unsigned char* bytes, unsigned int size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// The digest covers the whole file, while head, which may be null, receives at most its first
// headLimit bytes. On failure digest is left as it was and error is set, but head may already hold
// text from the reads that succeeded.
bool DigestFile(const std::string& dosPath, std::string* digest, std::string* error, std::string* head,
                size_t headLimit) {
  // Sharing for writing lets a file be read that another program holds open for writing.
  win::FileHandle file =
      win::CreateFile(dosPath, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!file) {
    *error = "cannot be opened (error " + std::to_string(win::GetLastError()) + ")";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    *error = "no SHA-256 digest";
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  size_t done = 0;
  for (;;) {
    if (!win::ReadFile(file, buffer.data(), buffer.size(), &done)) {
      *error = "cannot be read (error " + std::to_string(win::GetLastError()) + ")";
      return false;
    }
    // A successful read of zero bytes is the end of the file; a failure was handled above.
    if (done == 0) break;
    EVP_DigestUpdate(md.get(), buffer.data(), done);
    // The copy is capped at the room left: with a limit of 65537 and full reads of 65536 bytes,
    // the second read adds one byte and later ones add none.
    if (head && head->size() < headLimit)
      head->append(reinterpret_cast<const char*>(buffer.data()), std::min(done, headLimit - head->size()));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(md.get(), out, &size) != 1) {
    *error = "no SHA-256 digest";
    return false;
  }
  *digest = Hex(out, size);
  return true;
}

namespace {

std::string FixedVersion(const void* block) {
  const void* value = nullptr;
  uint32_t length = 0;
  // The length is checked before the cast, so a block too short for the structure is not read past
  // its end.
  if (!win::VerQueryValue(block, "\\", &value, &length) || length < sizeof(win::VS_FIXEDFILEINFO)) return "";
  const auto* fixed = static_cast<const win::VS_FIXEDFILEINFO*>(value);
  // Each 32-bit half packs two numbers, the high word first: MS 0x0004000A and LS 0x00000BB8 give
  // "4.10.0.3000".
  return std::to_string(fixed->dwFileVersionMS >> 16) + "." + std::to_string(fixed->dwFileVersionMS & 0xFFFF) + "." +
         std::to_string(fixed->dwFileVersionLS >> 16) + "." + std::to_string(fixed->dwFileVersionLS & 0xFFFF);
}

}  // namespace

std::string DateText(const win::FILETIME& time) {
  win::SYSTEMTIME st;
  // A time that cannot be converted gives an empty date, not an error.
  return win::FileTimeToSystemTime(time, &st) ? DateText(st) : std::string();
}

std::string DateText(const win::SYSTEMTIME& st) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return text;
}

// The version string is preferred and the numeric version is the fallback; a file without version
// information gives an empty text.
std::string FileVersionText(const std::string& dosPath) {
  win::DWORD handle = 0;
  win::DWORD size = win::GetFileVersionInfoSize(dosPath, &handle);
  if (size == 0) return "";
  std::vector<unsigned char> block(size);
  if (!win::GetFileVersionInfo(dosPath, handle, size, block.data())) return "";
  const void* value = nullptr;
  uint32_t length = 0;
  // Only the first translation entry is used. It is two 16-bit words, language then code page,
  // hence the minimum of 4 bytes; 0x0409 and 0x04B0 lead to
  // "\StringFileInfo\040904B0\FileVersion".
  if (win::VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const auto* pair = static_cast<const uint16_t*>(value);
    char path[64];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\FileVersion", pair[0], pair[1]);
    // The length includes the closing null, so 1 means an empty string and falls through to the
    // numeric version.
    if (win::VerQueryValue(block.data(), path, &value, &length) && length > 1)
      return std::string(static_cast<const char*>(value), length - 1);
  }
  return FixedVersion(block.data());
}

FileRecord ReadFileRecord(const std::string& dosPath, const win::FindData& data) {
  FileRecord record;
  record.path = dosPath;
  record.size = data.FileSize();
  record.date = DateText(data.ftLastWriteTime);
  // The version is looked up only when the file could be read; otherwise the record carries the
  // error, with version and digest left empty.
  if (DigestFile(dosPath, &record.sha256, &record.error)) record.version = FileVersionText(dosPath);
  return record;
}

void WriteFileRecord(IniWriter& ini, const FileRecord& record) {
  ini.Value("Path", record.path);
  ini.Value("Size", record.size);
  ini.Value("Date", record.date);
  // Written even when empty, as it is for extended files, whose version is not looked up; only
  // Error is left out when there is none.
  ini.Value("Version", record.version);
  ini.Value("SHA256", record.sha256);
  if (!record.error.empty()) ini.Value("Error", record.error);
}

}  // namespace assets
