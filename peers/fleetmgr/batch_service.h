// BatchService: fleetmgr's answers to the batch object "Vantorix.NAS_Batch" and to name requests,
// each call recorded. Handlers run on the listener's connection threads, concurrently.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "agent/link/site_settings.h"
#include "peers/fleetmgr/call_record.h"
#include "peers/fleetmgr/master_variables.h"
#include "transport/remote.h"

namespace fleetmgr {

// The administrator account handed out by "GetAdminLogin" (scrambled on the way).
struct AdminLogin {
  std::string user;  // "DOMAIN\user" or "user"
  std::string password;
};

class BatchService {
 public:
  // busyCalls: the first so many calls (methods and name requests) are answered busy (2).
  BatchService(CallRecord& record, MasterVariables& masters, const agent::SiteSettings& site,
               std::optional<AdminLogin> admin, unsigned busyCalls);

  // "StatusDatabase" (eight fields, else 4), "ChangedPassword", "GetAdminLogin" (an empty text
  // without an administrator; never answered busy), "InstallServiceAgent", "Undo", "Reset": 0 and
  // the method's text. "SetKeyName": the key goes into the station's master copies first
  // (MasterVariables::Apply gives the answer). Another object or method: 4. A call that cannot be
  // recorded: 9, so that the caller keeps it and sends it again.
  transport::MethodAnswer Method(const transport::MethodCall& call);
  // Assigns the station name unless another node holds it (then an empty name: the agent exists).
  transport::NameAnswer Name(const transport::NameRequest& request);

 private:
  bool TakeBusy();
  transport::MethodAnswer AdminLoginAnswer(const transport::MethodCall& call);
  transport::MethodAnswer Record(const transport::MethodCall& call, transport::MethodAnswer answer,
                                 const std::vector<std::string>* statusFields, const std::string& recordedReply);

  CallRecord& m_record;
  MasterVariables& m_masters;
  const agent::SiteSettings& m_site;
  std::optional<AdminLogin> m_admin;
  std::atomic<unsigned> m_busyLeft;
};

// Reads an administrator file: the user on its first line, the password on its second.
bool ReadAdminLogin(const std::string& hostPath, AdminLogin* out, std::string* err);

}  // namespace fleetmgr
