// Texts as values of a condition: numbers, comparisons, upper case and CHR$( calls.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

// Space, tab and the line-end characters separate the tokens of a condition.
bool IsExpressionBlank(char c);

// ASCII letters to upper case, in place.
void UpperCaseText(std::string* text);

// An optional minus sign followed by one or more decimal digits: an operand of arithmetic.
bool IsSignedNumber(const std::string& text);

// Decimal digits only; the empty text counts as digits only. Such texts compare as numbers.
bool IsDigitsOnly(const std::string& text);

// The value of a signed number taken modulo 2^32, as 32-bit arithmetic wraps.
int32_t NumberValue(const std::string& text);

// Compares two texts: as decimal numbers of any length when both are digits only, else byte by
// byte (unsigned). Negative, zero or positive.
int CompareTexts(const std::string& left, const std::string& right);

// True when both texts are non-empty and right occurs in left.
bool TextContains(const std::string& left, const std::string& right);

// Replaces every "CHR$(" n ")" with n a decimal number from 0 to 255 by the character of that
// code. A call without a following ")" or with another argument stays as written.
void ExpandChrCalls(std::string* text);

}  // namespace agent
