// Dial-up line state against the station's phone book.
#include "transport/remote_dial.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/station.h"

namespace {

// Orders names without case, as the phone book lookup compares them, so a line dialed as "Office"
// is found again by a Hangup of "OFFICE".
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct DialState {
  std::mutex lock;
  std::string book = "VANTORIX";
  // An entry exists only while its count is above zero, so IsLineUp tests presence alone.
  std::map<std::string, int, CaseLess> users;  // lines that are up, with their users
};

DialState& State() {
  static DialState s;
  return s;
}

bool IsAnyLine(const std::string& c) { return c.empty() || c == "*"; }

// The carriage return is stripped too, so a book with CRLF line ends matches the same names.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The file is read anew on each call, so an edited book counts from the next Dial. A missing file
// yields no lines and so no match.
bool InPhoneBook(const std::string& book, const std::string& connection) {
  std::string root = win::StationRoot();
  if (root.empty()) return false;
  std::ifstream in(root + "/phonebook/" + book + ".pbk");
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    // Without "=" find gives npos and the whole line is the name; "Office = 12" gives "Office".
    std::string name = Trim(line.substr(0, line.find('=')));
    if (::strcasecmp(name.c_str(), connection.c_str()) == 0) return true;
  }
  return false;
}

void Message(char* out, const std::string& text) {
  if (!out) return;
  std::size_t n = text.size() < 259 ? text.size() : 259;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

int CRemoteDial::Dial(const char* connection, char* message) {
  std::string name = connection ? connection : "";
  if (IsAnyLine(name)) {
    Message(message, "");
    return 0;
  }
  std::lock_guard<std::mutex> l(State().lock);
  if (!InPhoneBook(State().book, name)) {
    Message(message, "Unable to dial " + name + ": no such connection in phone book " + State().book);
    return 1;
  }
  // A new entry starts at 0, so the first Dial makes it 1. After two Dials the line stays up until
  // the second Release.
  ++State().users[name];
  Message(message, "");
  return 0;
}

int CRemoteDial::Hangup(const char* connection) {
  std::lock_guard<std::mutex> l(State().lock);
  // Drops the entry whatever its count; a later Release finds nothing and still returns 0.
  State().users.erase(connection ? connection : "");
  return 0;
}

int CRemoteDial::Release(const char* connection) {
  std::lock_guard<std::mutex> l(State().lock);
  auto it = State().users.find(connection ? connection : "");
  if (it != State().users.end() && --it->second <= 0) State().users.erase(it);
  return 0;
}

// Null or empty selects the default book. A refused name returns 1 and leaves the current book;
// lines already up are unaffected.
int CRemoteDial::SetPhoneBook(const char* book) {
  std::string name = book && *book ? book : "VANTORIX";
  // The book names a file in the station; it may not lead elsewhere.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 32) return 1;
  std::lock_guard<std::mutex> l(State().lock);
  State().book = name;
  return 0;
}

bool CRemoteDial::IsLineUp(const std::string& connection) {
  if (IsAnyLine(connection)) return true;
  std::lock_guard<std::mutex> l(State().lock);
  return State().users.count(connection) != 0;
}
