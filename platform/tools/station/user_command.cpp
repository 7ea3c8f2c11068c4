// `station user`: the station's accounts. Passwords come from a file (or "-", standard input) or
// from the terminal with echo off, never from the command line.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/account.h"
#include "platform/error.h"
#include "platform/security.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

constexpr const char* kUsageText =
    "usage: station user add NAME [--password-file FILE|-] [--groups G1,G2] [--rights R1,R2]\n"
    "       station user passwd NAME [--password-file FILE|-]\n"
    "       station user remove NAME | station user list\n"
    "       station user grant NAME RIGHT | station user revoke NAME RIGHT";

struct Options {
  std::string name, passwordFile;
  std::vector<std::string> groups, rights;
  bool passwordFileGiven = false;
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

// NAME and the options after it; false for anything else.
bool ParseOptions(const std::vector<std::string>& args, bool accountOptions, Options* o) {
  if (args.size() < 2 || args[1].rfind("--", 0) == 0) return false;
  o->name = args[1];
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string& key = args[i];
    if (key == "--password-file") {
      o->passwordFile = args[i + 1];
      o->passwordFileGiven = true;
    } else if (accountOptions && key == "--groups") {
      o->groups = SplitCommaList(args[i + 1]);
    } else if (accountOptions && key == "--rights") {
      o->rights = SplitCommaList(args[i + 1]);
    } else {
      return false;
    }
  }
  return true;
}

void StripLineEnd(std::string* line) {
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
}

// The first line of the file, or of standard input for "-".
bool ReadPasswordFile(const std::string& file, std::string* password) {
  if (file == "-") return static_cast<bool>(std::getline(std::cin, *password)) && (StripLineEnd(password), true);
  std::ifstream in(file);
  if (!in || !std::getline(in, *password)) return false;
  StripLineEnd(password);
  return true;
}

// The terminal's modes while echo is off, for the signal handler; -1 when echo is not off.
volatile sig_atomic_t g_quietTerminal = -1;
termios g_savedModes{};
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// A signal that ends the tool while it asks puts echo back before the tool ends as it would have.
void RestoreEchoAndEnd(int signal) {
  if (g_quietTerminal >= 0) ::tcsetattr(g_quietTerminal, TCSANOW, &g_savedModes);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Echo off on the terminal for its lifetime, also when a signal ends the tool meanwhile.
class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    if (::tcgetattr(fd, &g_savedModes) != 0) return;
    struct sigaction restore {};
    restore.sa_handler = RestoreEchoAndEnd;
    ::sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &m_previous[i]);
      if (m_previous[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &restore, nullptr);
    }
    g_quietTerminal = fd;
    termios quiet = g_savedModes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (g_quietTerminal < 0) return;
    ::tcsetattr(m_fd, TCSAFLUSH, &g_savedModes);
    g_quietTerminal = -1;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &m_previous[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int m_fd;
  struct sigaction m_previous[std::size(kEndingSignals)] {};
};

// One answer from the terminal; false at the end of input.
bool Ask(FILE* tty, const char* prompt, std::string* out) {
  std::fputs(prompt, tty);
  std::fflush(tty);
  char buf[512];
  const bool ok = std::fgets(buf, sizeof buf, tty) != nullptr;
  std::fputs("\n", tty);
  if (ok) *out = buf;
  StripLineEnd(out);
  std::fill(std::begin(buf), std::end(buf), '\0');
  return ok;
}

// Asked on the terminal, twice, with echo off; empty when it was read, else why not.
std::string ReadPasswordFromTerminal(std::string* password) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return "no terminal to ask at";
  std::string again, refused;
  {
    EchoOff quiet(::fileno(tty));
    if (!Ask(tty, "Password: ", password) || !Ask(tty, "Password again: ", &again)) refused = "no password was read";
  }
  std::fclose(tty);
  if (refused.empty() && again != *password) refused = "the two entries differ";
  std::fill(again.begin(), again.end(), '\0');
  if (!refused.empty()) std::fill(password->begin(), password->end(), '\0');
  return refused;
}

// The password from the file or the terminal; empty when it was read, else why not. An empty
// password is refused from every source: an account that anybody can log on to is no account.
std::string ReadPassword(const Options& o, std::string* password) {
  std::string refused;
  if (!o.passwordFileGiven) refused = ReadPasswordFromTerminal(password);
  else if (!ReadPasswordFile(o.passwordFile, password)) refused = "no password was read";
  if (refused.empty() && password->empty()) refused = "an empty password is not taken";
  return refused;
}

int Failed(const std::string& what, const std::string& name) {
  return Error(kFailed, what + " " + name + ": " + win::DescribeError(win::GetLastError()));
}

int Add(const Options& o) {
  std::string password;
  if (const std::string refused = ReadPassword(o, &password); !refused.empty())
    return Error(kFailed, refused + " for " + o.name);
  const bool ok = win::AddStationAccount(o.name, password, o.groups, o.rights);
  std::fill(password.begin(), password.end(), '\0');
  return ok ? kOk : Failed("cannot add", o.name);
}

int Passwd(const Options& o) {
  std::string password;
  if (const std::string refused = ReadPassword(o, &password); !refused.empty())
    return Error(kFailed, refused + " for " + o.name);
  const bool ok = win::SetStationAccountPassword(o.name, password);
  std::fill(password.begin(), password.end(), '\0');
  return ok ? kOk : Failed("cannot change the password of", o.name);
}

int List() {
  const std::vector<win::StationAccount> accounts = win::ListStationAccounts();
  if (accounts.empty()) std::printf("no accounts\n");
  for (const win::StationAccount& a : accounts)
    std::printf("%s\tgroups=%s\trights=%s%s\n", a.name.c_str(), Join(a.groups).c_str(), Join(a.rights).c_str(),
                a.hasPassword ? "" : "\t(no password)");
  return kOk;
}

int RunUser(const std::vector<std::string>& args) {
  if (args.empty()) return Error(kUsage, kUsageText);
  if (!LoadStationOrComplain()) return kUsage;
  const std::string& verb = args[0];
  if (verb == "list") return args.size() == 1 ? List() : Error(kUsage, kUsageText);
  Options o;
  if (verb == "add" || verb == "passwd") {
    if (!ParseOptions(args, verb == "add", &o)) return Error(kUsage, kUsageText);
    return verb == "add" ? Add(o) : Passwd(o);
  }
  if (verb == "remove" && args.size() == 2)
    return win::RemoveStationAccount(args[1]) ? kOk : Failed("cannot remove", args[1]);
  if ((verb == "grant" || verb == "revoke") && args.size() == 3)
    return win::ChangeStationAccountRights(args[1], {args[2]}, verb == "grant") ? kOk : Failed("cannot change", args[1]);
  return Error(kUsage, kUsageText);
}

StationCommand g_user({"user", "add|passwd|remove|list|grant|revoke ...",
                       "manages the station's accounts (passwords from a file or the terminal)", RunUser});

}  // namespace

}  // namespace station
