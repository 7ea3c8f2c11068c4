// `station init`: makes a fresh station, or completes an existing one without changing it.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "platform/station.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

struct InitOptions {
  win::StationConfig cfg;
  std::vector<std::pair<std::string, std::string>> given;  // station.ini key, value as given
};

bool ParseVersion(const std::string& text, int* major, int* minor) {
  char dot = 0, extra = 0;
  return std::sscanf(text.c_str(), "%d%c%d%c", major, &dot, minor, &extra) == 3 && dot == '.' && *major >= 0 &&
         *minor >= 0;
}

// Fills options from the command line; false after printing the error.
bool ParseOptions(const std::vector<std::string>& args, InitOptions* o) {
  static const char* const kOptions[] = {"--family", "--version", "--computer", "--user", "--messagebox-file",
                                         "--messagebox-answer"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(std::begin(kOptions), std::end(kOptions), a) == std::end(kOptions))
      return Error(kUsage, "init: unknown option '" + a + "' (see `station init --help`)"), false;
    if (i + 1 == args.size()) return Error(kUsage, a + " needs a value"), false;
    const std::string& v = args[++i];
    if (a == "--family") {
      if (v != "NT" && v != "nt" && v != "95") return Error(kUsage, "--family must be NT or 95, not '" + v + "'"), false;
      o->cfg.family = v == "95" ? win::Family::Win95 : win::Family::NT;
      o->given.emplace_back("Family", v == "95" ? "95" : "NT");
    } else if (a == "--version") {
      if (!ParseVersion(v, &o->cfg.majorVersion, &o->cfg.minorVersion))
        return Error(kUsage, "--version must be MAJOR.MINOR, not '" + v + "'"), false;
      o->given.emplace_back("Version", v);
    } else if (a == "--computer") {
      o->cfg.computerName = v;
      o->given.emplace_back("ComputerName", v);
    } else if (a == "--user") {
      o->cfg.userName = v;
      o->given.emplace_back("UserName", v);
    } else if (a == "--messagebox-file") {
      o->cfg.messageBoxFile = v;
      o->given.emplace_back("MessageBoxFile", v);
    } else if (a == "--messagebox-answer") {
      o->cfg.messageBoxAnswer = v;
      o->given.emplace_back("MessageBoxAnswer", v);
    }
    if (v.empty()) return Error(kUsage, a + " must not be empty"), false;
  }
  return true;
}

// The value a key has in a parsed station.ini, in the form the options give it.
std::string Current(const win::StationConfig& cfg, const std::string& key) {
  if (key == "Family") return cfg.family == win::Family::NT ? "NT" : "95";
  if (key == "Version") return std::to_string(cfg.majorVersion) + "." + std::to_string(cfg.minorVersion);
  if (key == "ComputerName") return cfg.computerName;
  if (key == "UserName") return cfg.userName;
  if (key == "MessageBoxFile") return cfg.messageBoxFile;
  return cfg.messageBoxAnswer;
}

// An existing station.ini is kept; options that would change it are refused, naming the key.
bool MatchesExisting(const std::string& root, const InitOptions& o) {
  std::ifstream in(root + "/station.ini", std::ios::binary);
  if (!in) return true;
  std::stringstream text;
  text << in.rdbuf();
  // Left empty by an init that was killed: init writes it anew.
  if (text.str().find_first_not_of(" \t\r\n") == std::string::npos) return true;
  win::StationConfig existing;
  std::string err;
  if (!win::ParseStationIni(text.str(), root, &existing, &err)) return Error(kUsage, root + "/" + err), false;
  win::StationConfig wanted = o.cfg;
  wanted.root = root;
  for (const auto& [key, value] : o.given) {
    std::string want = key == "MessageBoxFile" ? (value[0] == '/' ? value : root + "/" + value) : value;
    std::string have = Current(existing, key);
    bool same = key == "MessageBoxFile" ? want == have : win::EqualNoCase(want, have);
    if (!same) {
      return Error(kUsage, root + "/station.ini: [Station] " + key + " is '" + have + "', not '" + value +
                               "'; remove station.ini to make the station anew"),
             false;
    }
  }
  return true;
}

int RunInit(const std::vector<std::string>& args) {
  InitOptions o;
  if (!ParseOptions(args, &o)) return kUsage;
  const std::string root = win::StationRoot();
  if (!MatchesExisting(root, o)) return kUsage;
  o.cfg.root = root;
  std::string err;
  if (!win::InitStation(root, o.cfg, &err)) return Error(kFailed, err);
  std::printf("station: %s ready\n", root.c_str());
  return kOk;
}

StationCommand g_init({"init",
                       "[--family NT|95] [--version X.Y] [--computer NAME] [--user NAME] [--messagebox-file FILE] "
                       "[--messagebox-answer IDYES|IDNO|...]",
                       "makes the station (station.ini, drive C:, the Windows directory, default registry keys)",
                       RunInit});

}  // namespace

}  // namespace station
