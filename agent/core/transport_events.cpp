// The manager's events.
#include "agent/core/transport_events.h"

#include <ctime>
#include <string>

#include "agent/core/listener.h"
#include "agent/core/work_seams.h"
#include "agent/core/work_state.h"
#include "agent/link/manager_method.h"
#include "agent/methods/file_op_context.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "transport/remote.h"

namespace agent {

namespace {

// Turns the events of the manager's connection into agent work. The undo events carry text and
// return the recorder's answer; the others carry the endpoint, return 0 and report through its
// status. Connections and run requests start the work thread, while enquiries and purges first
// look at the busy counters in TheWorkState().
std::uint32_t Now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int RestartReplace(const std::string& text) {
  const size_t equals = text.find('=');
  // Text without "=" names no pair and is refused with 1.
  if (equals == std::string::npos) return 1;
  // Only the first "=" divides, so later ones stay in the source. The mask keeps the low 16 bits:
  // -1 becomes 65535, still a refusal.
  return TheUndoRecorder().ScheduleRestartReplace(text.substr(0, equals), text.substr(equals + 1)) & 0xFFFF;
}

// The listener's name is in use: listeners under unique names until one is kept. It gets no
// event callback.
void ReplaceListenerUnderUniqueName() {
  const AgentSettings& s = Settings();
  WorkState& work = TheWorkState();
  TheListener().Reset();
  for (unsigned tries = 0; tries < kMaxListenerNameTries; ++tries) {
    // The counter lives in the work state, so a later call goes on with new numbers; from 0 the
    // first name gets 1. When the limit or the tries run out, the holder stays empty.
    if (work.uniqueNameCounter.load() >= kMaxUniqueNameCounter) return;
    const std::string name = UniqueListenerName(s.networkName, ++work.uniqueNameCounter);
    std::shared_ptr<CRemote> listener = MakeListener(s.transportType, name, nullptr);
    // Any other status is kept, not just StatusOk; only a name clash leads to another try.
    if (listener->m_status != transport::StatusNameInUse) {
      TheListener().Set(std::move(listener));
      return;
    }
  }
}

void PartnerConnected(CRemote& endpoint) {
  const AgentSettings& s = Settings();
  if (endpoint.m_status == transport::StatusOk) {
    // The check keeps the write from creating a machine file where none is installed. The "0"
    // takes back the "1" that StartupAgent wrote.
    if (win::GetFileAttributes(s.machineFile) != win::INVALID_FILE_ATTRIBUTES) {
      FileOpContext ctx;
      WriteProfileValue(ctx, s.machineFile, "Variables", "ReInstall", "0");
    }
    // While work is running, a new connection starts no second thread and leaves the signal alone.
    if (TheWorkState().workBusy.load() == 0) {
      endpoint.m_signal = 0;
      StartWorkThread(1);
    }
    return;
  }
  if (endpoint.m_status == transport::StatusNameInUse && !s.batchMode &&
      TheWorkState().uniqueNameCounter.load() < kMaxUniqueNameCounter)
    ReplaceListenerUnderUniqueName();
}

}  // namespace

int OnTransportEvent(std::uint32_t event, void* pointer) {
  // These three must be handled before the cast below, because their pointer is text and not an
  // endpoint.
  switch (event) {
    case 128: return TheUndoRecorder().RecordBackups(static_cast<const char*>(pointer));
    case 130: return TheUndoRecorder().AppendUndoScript(static_cast<const char*>(pointer));
    case 133: return RestartReplace(static_cast<const char*>(pointer));
    default: break;
  }
  auto* endpoint = static_cast<CRemote*>(pointer);
  if (!endpoint) return 0;
  // The event's endpoint is the listener that received it; the holder already has it.
  WorkState& work = TheWorkState();
  switch (event) {
    case 1: PartnerConnected(*endpoint); break;
    case 38:
    case 59:
      if (endpoint->m_status != transport::StatusOk) break;
      work.lastEnquiry = 0;
      EndRetryWait();
      // The event number is passed on as the request, which keeps 38 and 59 distinct for the work.
      StartWorkThread(event);
      break;
    case 41:
      if (work.exchangeBusy.load() != 0 || SoftwareSearchBusy()) {
        // The refusal travels back in the endpoint's status; the enquiry time stays unchanged.
        endpoint->m_status = transport::StatusEventRefused;
      } else {
        work.lastEnquiry = Now();
        NoteManagerEvent41();
      }
      break;
    case 43:
      if (work.workBusy.load() != 0) {
        // Running work is not disturbed: only a request is left in the work state. When idle, the
        // purge runs right here, inside the callback.
        work.purgeRequest = 1;
      } else {
        TheDistributionRunner().Purge();
      }
      break;
    default: break;
  }
  return 0;
}

}  // namespace agent
