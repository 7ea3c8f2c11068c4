// MessageBoxA on a station: a line on standard error and in the station's box file.
#include "platform/messagebox.h"

#include <unistd.h>

#include <vector>

#include "platform/posix/append_line.h"
#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win {

namespace {

// The buttons of each button set, left to right.
std::vector<int> Buttons(unsigned type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    // An unknown button set gives an empty list, which MessageBoxA turns into
    // ERROR_INVALID_PARAMETER and a result of 0 before it writes anything.
    default: return {};
  }
}

int AnswerId(const std::string& name) {
  static const struct {
    const char* name;
    int id;
  } kAnswers[] = {{"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
                  {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},       {"IDNO", IDNO}};
  for (const auto& a : kAnswers) {
    if (name == a.name) return a.id;
  }
  // 0 is no button's id, so an unknown or empty answer matches nothing in MessageBoxA and the
  // default button is used.
  return 0;
}

void WriteToStandardError(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so each pass goes on from the bytes already done. An
    // error ends the output, but the box is still answered.
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string MessageBoxLine(const std::string& text, const std::string& caption) {
  std::string line = "[" + caption + "] ";
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping the CR of a CR LF pair makes the pair one break: "a\r\nb" gives a, a literal \n,
    // then b. A lone CR or LF gives one as well.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') line += "\\n";
    else line += text[i];
  }
  return line;
}

int MessageBoxA(HWND owner, const std::string& text, const std::string& caption, unsigned type) {
  (void)owner;
  std::vector<int> buttons = Buttons(type);
  if (buttons.empty()) {
    detail::Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string line = MessageBoxLine(text, caption) + "\n";
  WriteToStandardError(line);
  const StationConfig* st = Station();
  if (st && !st->messageBoxFile.empty()) detail::AppendLineAtomically(st->messageBoxFile, line);
  int wanted = st ? AnswerId(st->messageBoxAnswer) : 0;
  // The station's answer counts only when this box has that button: IDYES is passed over on an
  // MB_OKCANCEL box.
  for (int b : buttons) {
    if (b == wanted) return b;
  }
  // The default-button bits become a zero-based index: MB_DEFBUTTON2 is 0x100, which shifts to 1,
  // so MB_YESNO answers IDNO. An index past the last button falls back to the first.
  size_t def = (type & MB_DEFMASK) >> 8;
  return def < buttons.size() ? buttons[def] : buttons[0];
}

}  // namespace win
