// DOS wildcard matching: the pattern becomes a token list that a set of states runs over, so
// every pattern matches in O(pattern x name) without recursion.
#include "platform/wildcard.h"

#include <cctype>
#include <vector>

namespace win {

namespace {

// Compares a file name with a DOS pattern without regard to letter case. Compile picks a token for
// each pattern character by looking one character ahead, and MatchWildcard keeps a flag per step
// plus one for the finished pattern. For each name character Close first spreads the flags over
// steps that may match nothing, then the switch moves them by consuming the character. The name
// matches if the last flag is set after a final Close.
enum class Token { Literal, Star, DosStar, DosQm, DosDot };

struct Step {
  Token token;
  char c;
};

bool SameChar(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

std::vector<Step> Compile(const std::string& pattern) {
  std::vector<Step> steps;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // The zero stands for the end of the pattern, so a final dot becomes DosDot and "a." matches
    // the name "a".
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '*') steps.push_back({next == '.' ? Token::DosStar : Token::Star, c});
    else if (c == '?') steps.push_back({Token::DosQm, c});
    else if (c == '.' && (next == '*' || next == '?' || next == '\0')) steps.push_back({Token::DosDot, c});
    else steps.push_back({Token::Literal, c});
  }
  return steps;
}

// Adds the steps reachable without consuming a character at name position pos.
void Close(const std::vector<Step>& steps, const std::string& name, size_t pos, std::vector<char>& active) {
  bool atEnd = pos == name.size();
  bool atDot = !atEnd && name[pos] == '.';
  // Ascending order lets a flag set at k + 1 spread further in the same pass.
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!active[k]) continue;
    Token t = steps[k].token;
    bool skips = t == Token::Star || t == Token::DosStar || (t == Token::DosQm && (atEnd || atDot)) ||
                 (t == Token::DosDot && atEnd);
    if (skips) active[k + 1] = 1;
  }
}

}  // namespace

bool MatchWildcard(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  std::vector<Step> steps = Compile(pattern);
  size_t lastDot = name.rfind('.');
  std::vector<char> active(steps.size() + 1, 0), next(steps.size() + 1, 0);
  active[0] = 1;
  for (size_t pos = 0; pos < name.size(); ++pos) {
    Close(steps, name, pos, active);
    std::fill(next.begin(), next.end(), 0);
    char c = name[pos];
    for (size_t k = 0; k < steps.size(); ++k) {
      if (!active[k]) continue;
      switch (steps[k].token) {
        case Token::Literal: if (SameChar(steps[k].c, c)) next[k + 1] = 1; break;
        case Token::Star: next[k] = 1; break;
        // For "*.txt" and "a.b.txt", lastDot is 3, so the star takes positions 0 to 2 and leaves
        // the last dot to the literal.
        case Token::DosStar: if (lastDot == std::string::npos || pos < lastDot) next[k] = 1; break;
        case Token::DosQm: if (c != '.') next[k + 1] = 1; break;
        case Token::DosDot: if (c == '.') next[k + 1] = 1; break;
      }
    }
    active.swap(next);
  }
  Close(steps, name, name.size(), active);
  return active[steps.size()] != 0;
}

}  // namespace win
