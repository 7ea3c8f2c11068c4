// LINETEST: the transport check program. It always ends with exit code 0; its boxes tell the outcome.
#include "platform/process.h"
#include "platform/usage.h"
#include "tools/linetest/core/line_test.h"

namespace {

constexpr const char* kUsage =
    "usage: LINETEST [-Q] [-A ADAPTER] [-SSOURCE -DDESTINATION] [MANAGER]\n"
    "Connects to the manager over the transport of WSAGENT.INI (then INST32.INI) in the program's\n"
    "directory; MANAGER defaults to ClientNetworkAddress of the transport's section there.\n"
    "  -Q            no success boxes\n"
    "  -A N          NetBIOS adapter\n"
    "  -SFILE -DNAME send the station file FILE to the manager as NAME\n"
    "Runs in the station named by DESKWARD_STATION; it always ends with exit code 0 (docs/linetest.md).\n";

}  // namespace

int main() {
  const std::string commandLine = win::CommandLineTail(win::GetCommandLine());
  if (win::IsHelpRequest(commandLine)) return win::PrintUsage(kUsage);
  // Its exit code is 0 on every path, also this one.
  if (win::RequireStation("linetest")) linetest::RunLineTest(commandLine);
  return 0;
}
