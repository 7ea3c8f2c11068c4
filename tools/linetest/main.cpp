// LINETEST: the transport check program. It always ends with exit code 0; its boxes tell the outcome.
#include <string>

#include "tools/linetest/core/line_test.h"

int main(int argc, char** argv) {
  // The text after the program name, as WinMain would get it: the host arguments joined by one
  // blank each. A caller that needs exact blanks in the manager name passes the line as one argument.
  std::string tail;
  for (int i = 1; i < argc; ++i) tail += (i > 1 ? " " : "") + std::string(argv[i]);
  linetest::RunLineTest(tail);
  return 0;
}
