// The agent switch parser: a character walk that treats "-" or "/" before a letter as a switch.
#include "agent/core/agent_switches.h"

#include <cctype>
#include <set>


namespace agent {

namespace {

// Turns the command line into AgentSwitches in one forward walk. Run looks for switch letters,
// Apply picks the handler, and the handlers read their operands from the same text through the
// shared position m_pos. A file named by -L adds its text to the end of what is being walked, so
// the text can grow while Run is still going through it.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

class SwitchWalker {
 public:
  SwitchWalker(std::string text, const CommandLineReader& reader, const ShortPathConverter& shortPath)
      : m_text(std::move(text)), m_reader(reader), m_shortPath(shortPath) {}

  AgentSwitches Run() {
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if ((c == '-' || c == '/') && m_pos + 1 < m_text.size() && IsLetter(m_text[m_pos + 1])) {
        // Steps past the letter before Apply, so operand readers start right behind it: -A0 and -A
        // 0 both give 0.
        m_pos += 2;
        Apply(Upper(m_text[m_pos - 1]));
      } else {
        ++m_pos;
      }
    }
    // Decided after the walk, so -O may stand before or after -I.
    if (!m_out.scriptFileGiven) m_out.overwrite = false;
    return m_out;
  }

 private:
  void SkipSpaces() {
    while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
  }

  // Up to the first space outside double quotes; the quotes toggle and are dropped.
  std::string Word() {
    // Quotes may open in the middle of a word: "C:\My Files"\x gives C:\My Files\x.
    SkipSpaces();
    std::string out;
    bool quoted = false;
    for (; m_pos < m_text.size(); ++m_pos) {
      char c = m_text[m_pos];
      if (c == '"') quoted = !quoted;
      else if (c == ' ' && !quoted) break;
      else out += c;
    }
    return out;
  }

  // Up to a space directly followed by "-" or "/", trailing spaces removed.
  std::string Phrase() {
    // Blanks inside the phrase are kept: -N Mary-Ann Smith -F gives Mary-Ann Smith, since the
    // hyphen in the name does not follow a blank.
    SkipSpaces();
    size_t start = m_pos;
    while (m_pos < m_text.size()) {
      if (m_text[m_pos] == ' ' && m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == '-' || m_text[m_pos + 1] == '/'))
        break;
      ++m_pos;
    }
    std::string out = m_text.substr(start, m_pos - start);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  int Digit() {
    SkipSpaces();
    if (m_pos >= m_text.size()) return -1;
    return static_cast<unsigned char>(m_text[m_pos++]) - '0';
  }

  char NextChar() { return m_pos < m_text.size() ? m_text[m_pos++] : '\0'; }

  std::string FileWord() { return m_shortPath ? m_shortPath(Word()) : Word(); }

  std::string SettingsFileIn(const std::string& dir) {
    if (dir.empty() || dir.back() == '\\') return dir + "WSAGENT.INI";
    return dir + "\\WSAGENT.INI";
  }

  void ApplyTwoLetter(char first) {
    if (m_pos >= m_text.size()) return;
    char second = Upper(m_text[m_pos]);
    if (second != 'C' && second != 'U') return;  // M or P before another letter is ignored
    ++m_pos;
    std::string dir = FileWord();
    if (first == 'M') (second == 'C' ? m_out.machineSettings : m_out.userSettings) = SettingsFileIn(dir);
    else (second == 'C' ? m_out.computerProfileDir : m_out.userProfileDir) = dir;
  }

  void ExpandCommandFile() {
    // Drops one character unseen, so -L:A.INI and -L A.INI both read the word A.INI.
    NextChar();
    std::string file = FileWord();
    std::string key;
    // Raised to capitals so that two spellings of one file name count as the same file.
    for (char ch : file) key += Upper(ch);
    if (!m_reader || !m_expanded.insert(key).second) return;
    std::string more = m_reader(file);
    if (more.size() > kMaxCommandLine) more.resize(kMaxCommandLine);
    // Added behind the rest of the command line, so a value from the file replaces one given
    // earlier. The blank keeps it apart from the last word.
    if (!more.empty()) m_text += " " + more;
  }

  void Apply(char letter) {
    switch (letter) {
      case 'A': m_out.netbiosAdapter = Digit(); break;
      case 'C': m_out.computerName = Phrase(); break;
      case 'F': m_out.force = true; break;
      case 'G': m_out.installName = Phrase(); break;
      case 'I':
        m_out.scriptFile = FileWord();
        m_out.scriptFileGiven = true;
        break;
      case 'L': ExpandCommandFile(); break;
      case 'M':
      case 'P': ApplyTwoLetter(letter); break;
      case 'N': m_out.userName = Phrase(); break;
      case 'O': m_out.overwrite = true; break;
      case 'S': m_out.readSecurityTwice = true; break;
      case 'U': m_out.stopAtOnce = true; break;
      case 'Q': m_out.quiet = true; break;
      case 'H':
        NextChar();
        Word();  // a hexadecimal number, accepted without effect
        break;
      default: break;  // D, E, R, V are accepted without effect; others are ignored
    }
  }

  std::string m_text;
  size_t m_pos = 0;
  // References to the caller's functions: a walker must not outlive the call that made it.
  const CommandLineReader& m_reader;
  const ShortPathConverter& m_shortPath;
  std::set<std::string> m_expanded;
  AgentSwitches m_out;
};

}  // namespace

AgentSwitches ParseAgentSwitches(const std::string& commandLine, const CommandLineReader& readCommandLine,
                                 const ShortPathConverter& toShortPath) {
  return SwitchWalker(commandLine, readCommandLine, toShortPath).Run();
}

}  // namespace agent
