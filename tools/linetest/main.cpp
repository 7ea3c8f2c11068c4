// LINETEST: the transport check program. It always ends with exit code 0; its boxes tell the outcome.
#include "platform/process.h"
#include "tools/linetest/core/line_test.h"

int main() {
  linetest::RunLineTest(win::CommandLineTail(win::GetCommandLine()));
  return 0;
}
