// Reported variables kept in the stations' master copies.
#include "peers/fleetmgr/master_variables.h"

#include "agent/methods/file_op_context.h"
#include "agent/script/profile_operations.h"
#include "peers/fleetmgr/master_copies.h"
#include "peers/fleetmgr/master_lock.h"

namespace fleetmgr {

namespace {

// Takes a reported STATION,NAME,VALUE text and writes the value into each master copy of that
// station. Apply parses and checks the report before it asks for the lock, so a malformed one is
// refused without waiting. It then holds the lock across the search and the writes, and the
// answer's status tells the station how the report fared.
constexpr const char* kMethod = "SetKeyName";
constexpr size_t kMaxReplyLength = 399;  // a reply text's cap on the wire

std::string TrimBlanks(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  // The last search cannot fail, since begin has already found a character that is not blank.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Why text cannot stand on one line of a script; empty when it can.
std::string LineBreakIn(const std::string& text, const char* what) {
  // The length 3 is given because the literal holds a zero; without it the set would end after CR
  // and LF.
  if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return "";
  return std::string("the ") + what + " holds a line break or a zero character";
}

transport::MethodAnswer Refused(const std::string& why) {
  return {transport::StatusRefused, std::string(kMethod) + " refused: " + why + "; nothing written"};
}

std::string Cut(std::string reply) {
  if (reply.size() > kMaxReplyLength) reply.resize(kMaxReplyLength);
  return reply;
}

}  // namespace

bool ParseKeyReport(const std::string& arguments, KeyReport* out, std::string* why) {
  const size_t first = arguments.find(',');
  // Without a first comma this is npos too, so one test covers both. "WS17,Path,a,b" gives station
  // WS17, name Path and value "a,b".
  const size_t second = first == std::string::npos ? first : arguments.find(',', first + 1);
  if (second == std::string::npos) {
    *why = "the arguments must be STATION,NAME,VALUE";
    return false;
  }
  out->station = TrimBlanks(arguments.substr(0, first));
  // Name and value keep their blanks; only the station is trimmed.
  out->name = arguments.substr(first + 1, second - first - 1);
  out->value = arguments.substr(second + 1);
  if (out->station.empty()) {
    *why = "no station named";
    return false;
  }
  return true;
}

bool KeyFitsScript(const KeyReport& report, std::string* why) {
  const std::string& name = report.name;
  *why = LineBreakIn(name, "name");
  if (why->empty()) *why = LineBreakIn(report.value, "value");
  if (why->empty() && name.empty()) *why = "the name is empty";
  // "=" would end the name early; "[" or "]" in front makes a section header of the line and ";"
  // a comment: the variable could never be read back.
  if (why->empty() && name.find('=') != std::string::npos) *why = "the name holds \"=\"";
  // name[0] is read only while *why is empty, which rules out an empty name.
  if (why->empty() && (name[0] == '[' || name[0] == ']' || name[0] == ';'))
    *why = std::string("the name begins with \"") + name[0] + "\"";
  return why->empty();
}

transport::MethodAnswer MasterVariables::Apply(const std::string& arguments) {
  KeyReport report;
  std::string why;
  if (!ParseKeyReport(arguments, &report, &why) || !KeyFitsScript(report, &why)) return Refused(why);
  // Held until Apply returns, on whichever path.
  MasterLock turn(m_root);
  if (!turn) return {transport::StatusTryLater, "Manager cannot write the master copies now"};
  const std::vector<MasterCopy> copies = FindMasterCopies(m_filesDir, report.station);
  if (copies.empty())
    return {0, Cut(std::string(kMethod) + " recorded; no master copy of station " + report.station + " was found")};
  std::string written;
  for (const MasterCopy& copy : copies) {
    agent::FileOpContext ctx;
    // The first failure ends the loop. Copies written before it keep the new value, and a repeated
    // report simply writes it there again.
    if (!agent::WriteProfileValue(ctx, copy.station, "Variables", report.name, report.value))
      return {transport::StatusTryLater,
              Cut("Manager cannot write the master copy " + copy.served + " now: " + ctx.ErrorMessage())};
    written += (written.empty() ? "" : ", ") + copy.served;
  }
  return {0, Cut(std::string(kMethod) + " recorded; " + report.name + " written into " + written)};
}

}  // namespace fleetmgr
