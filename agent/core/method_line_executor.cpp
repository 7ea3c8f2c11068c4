// Method lines of the manager's batch object.
#include "agent/core/method_line_executor.h"

#include <atomic>
#include <cstdlib>

#include "agent/log/agent_log.h"
#include "agent/script/script_line.h"
#include "platform/path.h"

namespace agent {

namespace {

std::atomic<MethodExecutorFactory> g_factory{nullptr};

void ReportFailure(const MethodLine& line, const std::string& why) {
  WriteLog(LogKind::Error, 2024 /* "Method Failed: %s" */, line.editor + ", " + line.method + ", Data-" + line.data,
           true);
  WriteLog(LogKind::Error, 2026 /* "%s" */, why, true);
}

}  // namespace

MethodLine MethodLine::Parse(const std::string& text) {
  MethodLine line;
  line.type = GetField(text, 1);
  line.editor = GetField(text, 2);
  line.method = GetField(text, 3);
  line.version = GetField(text, 4);
  line.length = GetField(text, 6);
  const size_t dash = text.find('-');
  if (dash != std::string::npos) {
    line.data = text.substr(dash + 1);
    while (!line.data.empty() && (line.data.back() == '\n' || line.data.back() == '\r')) line.data.pop_back();
  }
  return line;
}

ManagerMethodExecutor::~ManagerMethodExecutor() { DropManagerEndpoint(m_link, false); }

int ManagerMethodExecutor::Execute(const std::string& text) {
  const MethodLine line = MethodLine::Parse(text);
  if (!line.length.empty() && std::strtol(line.length.c_str(), nullptr, 10) != static_cast<long>(line.data.size())) {
    WriteLog(LogKind::Error, 3016 /* "The length specified does not match the length of the method data." */, nullptr,
             true);
    return MethodFailed;
  }
  const std::string progId = line.editor + ".NAS_Batch";
  if (!win::EqualNoCase(progId, kManagerBatchObject)) {
    WriteLog(LogKind::Error, 3013 /* "Unable to initialize the '%s' editor. ..." */, line.editor, true);
    return MethodFailed;
  }
  const std::uint16_t status = RunManagerMethod(m_link, kManagerBatchObject, line.method, line.data);
  if (status == transport::StatusOk) return MethodOk;
  const std::string reply = m_link.remote ? m_link.remote->m_reply : "";
  ReportFailure(line, reply);
  if (status == transport::StatusUnreachable || status == transport::StatusBusy || status == transport::StatusTryLater ||
      !m_link.remote || m_link.remote->m_partnerName[0] == '\0') {
    DropManagerEndpoint(m_link, false);
    return MethodStop;
  }
  m_link.remote->m_status = transport::StatusOk;
  return MethodFailed;
}

void SetMethodExecutorFactory(MethodExecutorFactory factory) { g_factory = factory; }

std::unique_ptr<MethodLineExecutor> MakeMethodExecutor() {
  if (MethodExecutorFactory factory = g_factory.load()) return factory();
  return std::make_unique<ManagerMethodExecutor>();
}

}  // namespace agent
