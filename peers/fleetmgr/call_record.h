// CallRecord: fleetmgr's SQLite record of every call that reached it (methods and name requests),
// with the fields of status reports and the names it assigned. Every value goes in as a bound
// parameter; no text from the network is ever part of an SQL statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/fleetmgr/record_database.h"

namespace fleetmgr {

struct RecordedCall {
  int64_t id = 0;
  std::string at, partner, object, method, arguments;
  int status = 0;
  std::string reply;
};

// Refusals of one partner address and kind (a refused handshake, password, malformed request, a
// missed deadline), as the listener reported them; never a secret.
struct RecordedRefusal {
  std::string partner, what;
  int64_t count = 0;
  std::string first, last;  // UTC times
};

struct AssignedName {
  std::string name, node, install, meterDir;
  uint32_t classWord = 0;
};

// A file a station put on the manager, with the SHA-256 the transfer was verified against.
struct ReceivedFileRecord {
  std::string at, partner, path;
  uint64_t size = 0;
  std::string sha256;
};

class CallRecord : private RecordDatabase {
 public:
  CallRecord() : RecordDatabase("record") {}

  // Opens (creating) the database file; false with *err.
  bool Open(const std::string& path, std::string* err);

  // Records one call; statusFields (the split arguments of a StatusDatabase call) go into the
  // status report table in the same transaction. False with *err.
  bool Add(const RecordedCall& call, const std::vector<std::string>* statusFields, std::string* err);

  // Assigns name to node unless another node holds it; *assigned tells which. False on a database
  // error.
  bool AssignName(const AssignedName& name, bool* assigned, std::string* err);

  // Counts one refusal of partner (first and last time kept). False with *err.
  bool AddRefusal(const std::string& partner, const std::string& what, std::string* err);

  // What was recorded, oldest first; method empty: all.
  bool Calls(const std::string& method, std::vector<RecordedCall>* out, std::string* err);
  bool Names(std::vector<AssignedName>* out, std::string* err);
  bool Refusals(std::vector<RecordedRefusal>* out, std::string* err);

  // Received files, one row per transfer (at is set here), oldest first.
  bool AddReceived(const ReceivedFileRecord& file, std::string* err);
  bool Received(std::vector<ReceivedFileRecord>* out, std::string* err);

};

}  // namespace fleetmgr
