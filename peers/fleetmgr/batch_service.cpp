// The batch methods and name requests fleetmgr serves.
#include "peers/fleetmgr/batch_service.h"

#include <fstream>
#include <vector>

#include "agent/link/admin_logon_wipe.h"
#include "agent/link/credential_scrambler.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"

namespace fleetmgr {

namespace {

constexpr const char* kBatchObject = "Vantorix.NAS_Batch";
constexpr size_t kStatusFieldCount = 8;
constexpr size_t kMaxReplyLength = 399;  // a reply text's cap on the wire

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    fields.push_back(Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    if (comma == std::string::npos) return fields;
    pos = comma + 1;
  }
}

transport::MethodAnswer Answer(std::uint8_t status, std::string reply) { return {status, std::move(reply)}; }

}  // namespace

BatchService::BatchService(CallRecord& record, MasterVariables& masters, const agent::SiteSettings& site,
                           std::optional<AdminLogin> admin, unsigned busyCalls)
    : m_record(record), m_masters(masters), m_site(site), m_admin(std::move(admin)), m_busyLeft(busyCalls) {}

bool BatchService::TakeBusy() {
  unsigned left = m_busyLeft.load();
  while (left > 0) {
    if (m_busyLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

transport::MethodAnswer BatchService::Record(const transport::MethodCall& call, transport::MethodAnswer answer,
                                             const std::vector<std::string>* statusFields,
                                             const std::string& recordedReply) {
  RecordedCall row{0, "", call.partner, call.object, call.method, call.arguments, answer.status, recordedReply};
  std::string err;
  if (!m_record.Add(row, statusFields, &err))
    return Answer(transport::StatusTryLater, "Manager cannot record the call now");
  return answer;
}

transport::MethodAnswer BatchService::AdminLoginAnswer(const transport::MethodCall& call) {
  // No account configured: an empty answer, which tells the agent there is nothing to log on.
  if (!m_admin) return Record(call, Answer(0, ""), nullptr, "(no administrator configured)");
  std::string user = m_admin->user, password = m_admin->password;
  const bool scrambled = agent::ScrambleCredential(user, m_site) && agent::ScrambleCredential(password, m_site);
  std::string answer = user + "|" + password;
  agent::WipeText(user);
  agent::WipeText(password);
  if (!scrambled) {
    std::string reply = "The administrator login cannot be scrambled with the site's keys";
    return Record(call, Answer(transport::StatusRefused, reply), nullptr, reply);
  }
  // The credentials are a secret: the record keeps that they were handed out, never them.
  transport::MethodAnswer sent = Record(call, Answer(0, answer), nullptr, "(credentials sent)");
  agent::WipeText(answer);
  return sent;
}

transport::MethodAnswer BatchService::Method(const transport::MethodCall& call) {
  // Every distribution asks for the administrator first; that call is answered at once, so that
  // --busy stays with the calls the tests are about.
  const bool batch = agent::EqualsNoCase(call.object, kBatchObject);
  if (batch && agent::EqualsNoCase(call.method, "GetAdminLogin")) return AdminLoginAnswer(call);
  if (TakeBusy()) return Record(call, Answer(transport::StatusBusy, "Manager is busy"), nullptr, "Manager is busy");
  if (!batch) {
    std::string reply = "Unknown object " + call.object;
    return Record(call, Answer(transport::StatusRefused, reply), nullptr, reply);
  }
  const std::string& m = call.method;
  if (agent::EqualsNoCase(m, "StatusDatabase")) {
    std::vector<std::string> fields = SplitFields(call.arguments);
    if (fields.size() != kStatusFieldCount) {
      std::string reply = "StatusDatabase needs 8 fields, got " + std::to_string(fields.size());
      return Record(call, Answer(transport::StatusRefused, reply), nullptr, reply);
    }
    return Record(call, Answer(0, "Status recorded"), &fields, "Status recorded");
  }
  if (agent::EqualsNoCase(m, "SetKeyName")) {
    // Written before the answer: the station fetches its master only after the answer came.
    transport::MethodAnswer kept = m_masters.Apply(call.arguments);
    return Record(call, kept, nullptr, kept.reply);
  }
  for (const char* known : {"ChangedPassword", "InstallServiceAgent", "Undo", "Reset"}) {
    if (agent::EqualsNoCase(m, known)) return Record(call, Answer(0, std::string(known) + " recorded"), nullptr, "");
  }
  std::string reply = "Unknown method " + m;
  return Record(call, Answer(transport::StatusRefused, reply), nullptr, reply);
}

transport::NameAnswer BatchService::Name(const transport::NameRequest& request) {
  transport::MethodCall asCall{kBatchObject, "GetName",
                               request.stationName + ", " + request.nodeName + ", " + request.installName + ", " +
                                   request.meterDir + ", " + std::to_string(request.classWord),
                               request.partner};
  transport::NameAnswer answer;
  if (TakeBusy()) {
    answer.status = transport::StatusBusy;
    answer.reply = "Manager is busy";
    Record(asCall, {answer.status, answer.reply}, nullptr, answer.reply);
    return answer;
  }
  bool assigned = false;
  std::string err;
  AssignedName wanted{request.stationName, request.nodeName, request.installName, request.meterDir, request.classWord};
  if (request.stationName.empty() || !m_record.AssignName(wanted, &assigned, &err)) {
    answer.status = request.stationName.empty() ? transport::StatusRefused : transport::StatusTryLater;
    answer.reply = request.stationName.empty() ? "No station name given" : "Manager cannot record the call now";
    Record(asCall, {answer.status, answer.reply}, nullptr, answer.reply);
    return answer;
  }
  if (assigned) {
    answer.name = request.stationName;
    // The new agent's default directory is where it lives; its transport password stays the
    // site's default seed, so no per-station secret is made or kept here.
    answer.secondText = request.meterDir;
    answer.password = agent::FormatSeed(m_site.defaultSeed);
  }
  Record(asCall, {0, ""}, nullptr, assigned ? "assigned " + answer.name : "name held by another node");
  return answer;
}

bool ReadAdminLogin(const std::string& hostPath, AdminLogin* out, std::string* err) {
  std::ifstream in(hostPath, std::ios::binary);
  AdminLogin login;
  if (!in || !std::getline(in, login.user)) {
    *err = hostPath + ": cannot read the administrator file";
    return false;
  }
  std::getline(in, login.password);
  for (std::string* s : {&login.user, &login.password}) {
    if (!s->empty() && s->back() == '\r') s->pop_back();
  }
  if (login.user.empty() || login.user.find('|') != std::string::npos) {
    // "|" separates user and password in the answer.
    *err = hostPath + ": the first line must hold the administrator's user name, without \"|\"";
    return false;
  }
  // The answer "USER|PASSWORD" must fit a reply text whole, or the agent would get a cut password.
  if (login.user.size() + 1 + login.password.size() > kMaxReplyLength) {
    *err = hostPath + ": user name and password together are longer than a reply can carry";
    return false;
  }
  *out = std::move(login);
  return true;
}

}  // namespace fleetmgr
