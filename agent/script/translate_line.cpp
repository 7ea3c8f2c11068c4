// Variable references of script lines, the method data length and the install rewrite.
#include "agent/script/translate_line.h"

#include <atomic>

#include "agent/script/script_line.h"

namespace agent {

namespace {

std::atomic<VariableSource*> g_defaultSource{nullptr};
std::atomic<bool> g_installRewrite{false};

constexpr size_t kMaxValueLength = 259;
// Values may hold references themselves; a chain that never ends is cut off here.
constexpr int kMaxSubstitutions = 4096;

// Index of the n-th comma (1-based) of text, or npos.
size_t NthComma(const std::string& text, int n) {
  size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) {
    at = text.find(',', at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) break;
  }
  return at;
}

// Step 3: resolves references in work; false when one could not be resolved.
bool ResolveReferences(std::string& work, VariableSource& source, TranslateMode mode) {
  size_t pos = 0;
  for (int substitutions = 0;; ++substitutions) {
    pos = work.find("%[", pos);
    if (pos == std::string::npos) return true;
    size_t close = work.find(']', pos + 2);
    if (close == std::string::npos || substitutions >= kMaxSubstitutions) return false;
    std::string name = work.substr(pos + 2, close - pos - 2);
    if (mode == TranslateMode::KeepAgentType && EqualsNoCase(name, "AGENTTYPE")) return false;
    std::string value;
    if (!source.GetVariable(name, &value)) return false;
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    size_t referenceSize = close - pos + 1;
    size_t after = close + 1;
    // "%[DIR]\file" with DIR ending in a backslash gives one backslash, not two.
    bool dropBackslash = !value.empty() && value.back() == '\\' && after < work.size() && work[after] == '\\';
    size_t newSize = work.size() - referenceSize - (dropBackslash ? 1 : 0) + value.size();
    if (newSize > kMaxLineLength) return false;
    bool same = value == work.substr(pos, referenceSize);
    work.replace(pos, referenceSize + (dropBackslash ? 1 : 0), value);
    // A variable whose value is its own reference would be found again at once.
    if (same) ++pos;
  }
}

}  // namespace

void SetDefaultVariableSource(VariableSource* source) { g_defaultSource = source; }
VariableSource* DefaultVariableSource() { return g_defaultSource; }
void SetInstallRewrite(bool on) { g_installRewrite = on; }

bool RewriteStandAloneInstall(std::string& text) {
  if (!EqualsNoCase(GetField(text, 2), "FileService") || !EqualsNoCase(GetField(text, 3), "StandAloneInstall")) {
    return false;
  }
  std::string rest;
  size_t third = NthComma(text, 3);
  if (third != std::string::npos) {
    size_t start = text.find_first_not_of(" \t", third + 1);
    if (start != std::string::npos) rest = text.substr(start);
  }
  text = GetField(text, 1) + ", " + GetField(text, 2) + ", VersionInstall, " + rest;
  return true;
}

bool FixMethodDataLength(std::string& text) {
  size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  size_t comma = text.rfind(',', dash - 1);
  if (comma == std::string::npos || comma == 0) return false;
  size_t before = text.rfind(',', comma - 1);
  if (before == std::string::npos) return false;
  size_t dataLength = text.size() - dash - 1;
  text = text.substr(0, before + 1) + " " + std::to_string(dataLength) + ", " + text.substr(dash);
  return true;
}

bool TranslateLine(std::string& line, VariableSource* source, TranslateMode mode) {
  if (!source) source = DefaultVariableSource();
  if (!source) return false;
  bool sealed = false;
  if (ScriptLine::Parse(line).sealedShape) {
    std::string text;
    // An invalid line is rejected by the interpreter; changing it would hide that.
    if (!VerifySeal(line, &text)) return true;
    sealed = true;
  }
  bool lineFeed = !line.empty() && line.back() == '\n';
  std::string work = line;
  bool resolved = ResolveReferences(work, *source, mode);
  // Even a partly resolved line is sealed again, so that a second pass (with another source)
  // still sees a valid line.
  if (!sealed) {
    std::string text = work.substr(0, work.size() - (lineFeed ? 1 : 0));
    if (g_installRewrite && RewriteStandAloneInstall(text)) work = text + (lineFeed ? "\n" : "");
    line = std::move(work);
    return resolved;
  }
  std::string text(ScriptLine::Parse(work).text);
  if (IsMethodLine(text)) {
    if (g_installRewrite) RewriteStandAloneInstall(text);
    FixMethodDataLength(text);
  }
  if (lineFeed) text += '\n';
  if (!SealLine(text)) return false;
  line = std::move(text);
  return resolved;
}

}  // namespace agent
