// PtySession: one program on a pseudo-terminal of its own, for whole-process tests of what a
// program asks at the terminal: what it printed, keys typed at it, the terminal's echo flag while
// it waits, and how it ended. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct PtyExit {
  bool ended = false;  // false: still running when the wait ran out
  int code = -1;       // the exit code when it ended normally
  int signal = 0;      // the signal that ended it, else 0
};

class PtySession {
 public:
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();  // a program still running is killed with its process group

  // Starts argv[0] (a host path) in a session of its own whose controlling terminal, standard
  // input, output and error are the terminal; env is set in it. False when the terminal or the
  // process could not be made. The test keeps the terminal's other end open too, so what the
  // program printed and the terminal's modes can still be read after it ended.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {});

  // Reads what the program prints until text appears at or after offset from of the output, or
  // timeoutMs passed; whether it appeared.
  bool WaitFor(const std::string& text, int timeoutMs, size_t from = 0);
  // Types keys at the terminal ("\r" is Enter, "\x03" Ctrl-C, "\x04" Ctrl-D).
  bool Send(const std::string& keys);
  // The terminal's ECHO flag now.
  bool EchoOn() const;
  // Everything the program printed so far, as the terminal shows it.
  const std::string& Output();

  // Waits (bounded) until the program has ended, reads the rest of its output and reaps it.
  PtyExit WaitExit(int timeoutMs);
  pid_t Pid() const { return m_pid; }

 private:
  // Appends what the terminal has to give within waitMs (0: only what is there now); false when
  // nothing came.
  bool ReadOutput(int waitMs);

  int m_master = -1, m_slave = -1;
  pid_t m_pid = -1;
  bool m_reaped = false;
  std::string m_output;
};

}  // namespace testsupport
