// Reading the shared site file.
#include "agent/link/site_settings.h"

#include <cerrno>
#include <cstdlib>

#include "platform/filesys.h"
#include "platform/profile.h"
#include "platform/station.h"

namespace agent {

namespace {

constexpr win::DWORD kValueSize = 4096;

// Reads one key of [Site] per call. A getter that fails has already put the path, key and reason
// in *m_err, so getters joined with && stop at the first bad key and the message names that one.
// The value read is not put in the message, since several are secrets.
class SiteReader {
 public:
  SiteReader(const std::string& path, std::string* err) : m_path(path), m_err(err) {}

  bool Text(const char* key, std::string* out) {
    win::GetPrivateProfileString("Site", key, "", out, kValueSize, m_path.c_str());
    // With "" as the default, an absent key and a key without a value look the same and are both
    // reported as missing.
    if (!out->empty()) return true;
    return Fail(key, "is missing");
  }

  bool Number(const char* key, uint32_t* out, uint32_t max = 0xffffffffu) {
    std::string text;
    if (!Text(key, &text)) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // fail a good number.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Base 0 also takes hex and octal: "0x10" is 16 and "010" is 8. Text without digits leaves end
    // at its first character and fails here. A minus sign is tested because strtoull accepts it
    // and wraps the value.
    if (errno != 0 || *end != '\0' || value > max || text[0] == '-') return Fail(key, "is not a number in range");
    *out = static_cast<uint32_t>(value);
    return true;
  }

  bool Bytes(const char* key, std::vector<uint8_t>* out) {
    std::string text;
    if (!Text(key, &text)) return false;
    out->clear();
    size_t pos = 0;
    // The <= gives a trailing comma one more round: "1,2," ends with an empty item and is refused,
    // while "1,0x20,255" gives 1, 32 and 255.
    while (pos <= text.size()) {
      size_t comma = text.find(',', pos);
      std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      char* end = nullptr;
      unsigned long value = std::strtoul(item.c_str(), &end, 0);
      if (item.empty() || *end != '\0' || value > 255) return Fail(key, "must be a comma-separated list of bytes");
      out->push_back(static_cast<uint8_t>(value));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    return true;
  }

  bool Fail(const char* key, const char* why) {
    if (m_err) *m_err = m_path + ": [Site] " + key + " " + why;
    return false;
  }

 private:
  std::string m_path;
  std::string* m_err;
};

}  // namespace

std::string SiteSettingsPath() {
  const win::StationConfig* station = win::Station();
  std::string dir = station ? station->windowsDir : "C:\\WINDOWS";
  return dir + "\\" + kSiteFileName;
}

bool ReadSiteSettings(const std::string& dosPath, SiteSettings* out, std::string* err) {
  // The profile functions read a missing file as empty: without this every key would be "missing".
  win::DWORD attributes = win::GetFileAttributes(dosPath);
  if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
    // A directory in the file's place set no last error, so it is given the "not found" code and
    // reported as missing.
    win::DWORD code = attributes == win::INVALID_FILE_ATTRIBUTES ? win::GetLastError() : win::ERROR_FILE_NOT_FOUND;
    if (err) {
      bool missing = code == win::ERROR_FILE_NOT_FOUND || code == win::ERROR_PATH_NOT_FOUND;
      *err = dosPath + (missing ? ": the site file is missing" : ": the site file cannot be read (error " +
                                                                      std::to_string(code) + ")");
    }
    return false;
  }
  SiteReader reader(dosPath, err);
  // Filled locally, so *out stays untouched unless every key passes.
  SiteSettings s;
  uint32_t radix = 0;
  bool ok = reader.Text("SiteKey", &s.siteKey) && reader.Number("ConnectionPassword", &s.connectionPassword) &&
            reader.Number("LinkPassword", &s.linkPassword) && reader.Number("SealRadix", &radix, 36) &&
            reader.Number("DefaultSeed", &s.defaultSeed) && reader.Bytes("ScramblerKeys", &s.scramblerKeys) &&
            reader.Number("ScramblerWrap", &s.scramblerWrap) &&
            reader.Number("ScramblerMultiplier", &s.scramblerMultiplier) &&
            reader.Number("ScramblerAddend", &s.scramblerAddend);
  if (!ok) return false;
  // Number checks only an upper limit, so the lower one is tested here.
  if (radix < 10) return reader.Fail("SealRadix", "must be from 10 to 36");
  if (s.siteKey.size() < 16) return reader.Fail("SiteKey", "must be at least 16 characters");
  s.sealRadix = static_cast<int>(radix);
  *out = std::move(s);
  return true;
}

}  // namespace agent
