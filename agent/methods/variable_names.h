// Small text rules shared by the variable code: names without case, references, root form.
#pragma once

#include <cstddef>
#include <string>

namespace agent {

std::string UpperCased(std::string text);
// Position of needle in text without regard to case, from `from`; npos when absent.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t from = 0);

// Strips "%[" ... "]" from a reference; a bare name stays. False for "%[" without the final "]".
bool StripReference(const std::string& text, std::string* name);

// "C:" becomes "C:\"; any other value stays.
std::string RootForm(std::string value);
// Without one trailing "\" (a drive root keeps it through RootForm).
std::string WithoutTrailingSlash(std::string value);

}  // namespace agent
