// Reading station.ini and locating the station root.
#include "platform/station.h"

#include "platform/posix/host_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace win {

namespace {

// Turns the text of station.ini into a StationConfig, keeps the result for the process, and can
// write such a file from a configuration. Station hands out the cached object and calls
// ReloadStation when there is none; that reads the file and gives it to ParseStationIni, which
// sends each line to the function for its section. The first error ends the parse and travels back
// as text. Pointers from Station refer to the cached object, so they must not be used across a
// later ReloadStation, which resets it.
std::mutex g_stationLock;
std::optional<StationConfig> g_station;
std::string g_stationError;

// A text of blanks alone gives an empty string. The casts are needed because isspace is undefined
// for negative char values.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Empty pieces inside are kept, so positions hold: "a,,b" gives three. An empty text gives none,
// and a comma at the end adds none.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, ',')) out.push_back(Trim(cur));
  return out;
}

std::optional<DriveType> ParseDriveType(const std::string& word) {
  std::string w = Upper(word);
  if (w == "FIXED") return DriveType::Fixed;
  if (w == "REMOVABLE") return DriveType::Removable;
  if (w == "CDROM") return DriveType::CdRom;
  if (w == "REMOTE") return DriveType::Remote;
  if (w == "RAM") return DriveType::Ram;
  return std::nullopt;
}

// With root /st, "drives/C" becomes /st/drives/C, while a path that starts with a slash is kept as
// it is.
std::string AbsoluteUnder(const std::string& root, const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  return root + "/" + dir;
}

// Returns false so that a caller can report and leave in one statement; err may be null.
bool Bad(std::string* err, const std::string& section, const std::string& key, const std::string& why) {
  if (err) *err = "station.ini: [" + section + "] " + key + ": " + why;
  return false;
}

// Key names ignore case, and an unknown one is an error, so a misspelled setting does not pass
// unnoticed. Fields are set only after their own value has passed its checks.
bool ApplyStationKey(StationConfig* cfg, const std::string& key, const std::string& value, std::string* err) {
  std::string k = Upper(key);
  if (k == "FAMILY") {
    std::string v = Upper(value);
    if (v == "NT") cfg->family = Family::NT;
    else if (v == "95") cfg->family = Family::Win95;
    else return Bad(err, "Station", key, "must be NT or 95, not '" + value + "'");
  } else if (k == "VERSION") {
    int major = 0, minor = 0;
    char dot = 0;
    std::istringstream in(value);
    // "4.0" reads as 4, a dot and 0. A plain "4" fails because the dot and the minor number are
    // missing.
    if (!(in >> major >> dot >> minor) || dot != '.' || major < 0 || minor < 0)
      return Bad(err, "Station", key, "must be MAJOR.MINOR, not '" + value + "'");
    cfg->majorVersion = major;
    cfg->minorVersion = minor;
  } else if (k == "COMPUTERNAME") {
    if (value.empty()) return Bad(err, "Station", key, "must not be empty");
    cfg->computerName = value;
  } else if (k == "USERNAME") {
    if (value.empty()) return Bad(err, "Station", key, "must not be empty");
    cfg->userName = value;
  } else if (k == "WINDOWSDIR") {
    if (value.size() < 3 || value[1] != ':') return Bad(err, "Station", key, "must be a drive path");
    cfg->windowsDir = value;
  } else if (k == "RESTARTACTION") {
    if (value.empty()) return Bad(err, "Station", key, "must not be empty");
    cfg->restartAction = value;
  } else if (k == "MESSAGEBOXFILE") {
    // An empty value clears the file name instead of naming the root directory.
    cfg->messageBoxFile = value.empty() ? "" : AbsoluteUnder(cfg->root, value);
  } else if (k == "MESSAGEBOXANSWER") {
    // The empty first entry lets the key be present with no answer chosen.
    static const char* const kAnswers[] = {"", "IDOK", "IDCANCEL", "IDABORT", "IDRETRY", "IDIGNORE", "IDYES", "IDNO"};
    std::string v = Upper(value);
    bool known = false;
    for (const char* a : kAnswers) known = known || v == a;
    if (!known) return Bad(err, "Station", key, "must be IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES or IDNO");
    cfg->messageBoxAnswer = v;
  } else if (k == "ADMINISTRATORS") {
    // Makes the list exist even when the value is empty, so "Administrators=" differs from leaving
    // the key out. The writer below keeps that difference.
    cfg->administrators.emplace();
    for (const std::string& account : SplitComma(value))
      if (!account.empty()) cfg->administrators->push_back(account);
  } else if (k == "TESTFAULTS") {
    const std::string v = Upper(value);
    if (v != "YES" && v != "NO") return Bad(err, "Station", key, "must be yes or no, not '" + value + "'");
    cfg->testFaults = v == "YES";
  } else {
    return Bad(err, "Station", key, "unknown key");
  }
  return true;
}

bool ApplyDrive(StationConfig* cfg, const std::string& key, const std::string& value, std::string* err) {
  std::string k = Upper(key);
  if (k.size() != 1 || k[0] < 'A' || k[0] > 'Z') return Bad(err, "Drives", key, "must be one drive letter");
  auto parts = SplitComma(value);
  StationDrive d;
  d.letter = k[0];
  // "C=" has no parts at all, so the empty word stands in and fails as an unknown type.
  auto type = ParseDriveType(parts.empty() ? "" : parts[0]);
  if (!type) return Bad(err, "Drives", key, "type must be fixed, removable, cdrom, remote or ram");
  d.type = *type;
  // With root /st, "C=fixed" gets /st/drives/C. "D=cdrom,,TITLE" leaves the directory empty, so it
  // gets /st/drives/D and still takes its label.
  d.hostDir = AbsoluteUnder(cfg->root, parts.size() > 1 && !parts[1].empty() ? parts[1] : "drives/" + k);
  if (parts.size() > 2) d.label = parts[2];
  // A letter given twice keeps the later entry, unlike shares, which are appended.
  cfg->drives[d.letter] = d;
  return true;
}

bool ApplyShare(StationConfig* cfg, const std::string& key, const std::string& value, std::string* err) {
  // Five characters is the shortest form, as in \\A\B.
  if (key.size() < 5 || key[0] != '\\' || key[1] != '\\') return Bad(err, "Shares", key, "must be \\\\SERVER\\SHARE");
  auto parts = SplitComma(value);
  if (parts.empty() || parts[0].empty()) return Bad(err, "Shares", key, "needs a host directory");
  StationShare s;
  s.unc = key;
  s.hostDir = AbsoluteUnder(cfg->root, parts[0]);
  if (parts.size() > 1) s.user = parts[1];
  if (parts.size() > 2) s.password = parts[2];
  cfg->shares.push_back(s);
  return true;
}

}  // namespace

bool ParseStationIni(const std::string& text, const std::string& root, StationConfig* cfg, std::string* err) {
  *cfg = StationConfig{};
  // Set before any line is read, since relative directories are resolved against it as their keys
  // are applied.
  cfg->root = root;
  std::istringstream in(text);
  std::string line, section;
  bool sawStation = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      if (t.back() != ']') return Bad(err, section, t, "unterminated section header");
      section = Upper(Trim(t.substr(1, t.size() - 2)));
      if (section == "STATION") sawStation = true;
      continue;
    }
    // The first equals sign splits the line, so a value may contain more of them, as a shell
    // command in RestartAction can.
    size_t eq = t.find('=');
    if (eq == std::string::npos) return Bad(err, section, t, "line without '='");
    std::string key = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    bool ok = true;
    // A key before the first header has an empty section name and ends up as an unknown section.
    if (section == "STATION") ok = ApplyStationKey(cfg, key, value, err);
    else if (section == "DRIVES") ok = ApplyDrive(cfg, key, value, err);
    else if (section == "SHARES") ok = ApplyShare(cfg, key, value, err);
    else if (section == "APPTALLY") continue;  // the meter's own keys (docs/apptally.md)
    else return Bad(err, section, key, "unknown section");
    if (!ok) return false;
  }
  if (!sawStation) return Bad(err, "Station", "", "section missing");
  // Tested after the last line because [Drives] may follow [Station]. Clearing bit 0x20 makes the
  // letter upper case, as the map's keys are: c, 0x63, becomes C, 0x43.
  if (!cfg->drives.count(cfg->windowsDir[0] & ~0x20))
    return Bad(err, "Station", "WindowsDir", "names a drive that [Drives] does not list");
  return true;
}

std::string StationRoot() {
  const char* env = std::getenv("DESKWARD_STATION");
  return env ? std::string(env) : std::string();
}

std::string StationPath(const std::string& relative) { return StationRoot() + "/" + relative; }

bool ReloadStation(std::string* err) {
  std::lock_guard<std::mutex> lock(g_stationLock);
  // Dropped before the read, so a failed reload leaves no configuration and the next Station call
  // tries again.
  g_station.reset();
  std::string root = StationRoot();
  if (root.empty()) {
    g_stationError = "DESKWARD_STATION is not set";
  } else {
    std::ifstream in(root + "/station.ini", std::ios::binary);
    if (!in) {
      g_stationError = root + "/station.ini: cannot be read";
    } else {
      std::stringstream text;
      text << in.rdbuf();
      // Parsed into a local object, so that a file with an error halfway never becomes the cached
      // configuration.
      StationConfig cfg;
      std::string why;
      if (ParseStationIni(text.str(), root, &cfg, &why)) g_station = std::move(cfg);
      else g_stationError = root + "/" + why;
    }
  }
  if (!g_station && err) *err = g_stationError;
  return g_station.has_value();
}

const StationConfig* Station(std::string* err) {
  {
    // The lock ends with this block, because ReloadStation takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_stationLock);
    if (g_station) return &*g_station;
  }
  if (ReloadStation(err)) return &*g_station;
  return nullptr;
}

bool WriteDefaultStationIni(const std::string& root, const StationConfig& cfg, std::string* err) {
  std::ostringstream out;
  out << "[Station]\n"
      << "Family=" << (cfg.family == Family::NT ? "NT" : "95") << "\n"
      << "Version=" << cfg.majorVersion << "." << cfg.minorVersion << "\n"
      << "ComputerName=" << cfg.computerName << "\n"
      << "UserName=" << cfg.userName << "\n"
      << "WindowsDir=" << cfg.windowsDir << "\n"
      << "RestartAction=" << cfg.restartAction << "\n";
  // Already absolute after a parse, so reading it back gives the same path whatever the root is.
  if (!cfg.messageBoxFile.empty()) out << "MessageBoxFile=" << cfg.messageBoxFile << "\n";
  if (!cfg.messageBoxAnswer.empty()) out << "MessageBoxAnswer=" << cfg.messageBoxAnswer << "\n";
  if (cfg.administrators) {
    out << "Administrators=";
    for (size_t i = 0; i < cfg.administrators->size(); ++i) out << (i ? "," : "") << (*cfg.administrators)[i];
    out << "\n";
  }
  if (cfg.testFaults) out << "TestFaults=yes\n";
  out << "\n[Drives]\n";
  // Without drives, a C entry is written; read back, it gets the default directory drives/C under
  // the root.
  if (cfg.drives.empty()) out << "C=fixed\n";
  for (const auto& [letter, d] : cfg.drives) {
    // The order must match the numeric values of DriveType, which index this array, and the words
    // must be ones that ParseDriveType accepts.
    static const char* names[] = {"fixed", "removable", "cdrom", "remote", "ram"};
    out << letter << "=" << names[static_cast<int>(d.type)] << "," << d.hostDir;
    if (!d.label.empty()) out << "," << d.label;
    out << "\n";
  }
  if (!cfg.shares.empty()) {
    out << "\n[Shares]\n";
    for (const auto& s : cfg.shares) {
      out << s.unc << "=" << s.hostDir;
      if (!s.user.empty()) out << "," << s.user << "," << s.password;
      out << "\n";
    }
  }
  // The whole text is built in memory first, so the file is replaced in one call.
  if (!detail::ReplaceHostFile(root + "/station.ini", out.str())) {
    if (err) *err = root + "/station.ini: cannot be written";
    return false;
  }
  return true;
}

}  // namespace win
