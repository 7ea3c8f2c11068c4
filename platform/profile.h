// Profile (INI file) functions with the behaviour Windows shows on these files.
//
// Buffers: Windows fills a caller buffer of `size` bytes; here *returned receives exactly the bytes
// Windows would place there before its final terminator, so returned->size() always equals the
// return value. A single value is cut to size-1 bytes. A list (section names, key names, or
// "key=value" entries) is every entry followed by '\0' ("ab\0cd\0" for two entries, 6 returned);
// when the whole list and its closing '\0' do not fit, it is cut to size-2 bytes and size-2 is
// returned. size 0 returns 0 and an empty string.
//
// File names: a name without '\', '/' or ':' lives in the Windows directory; any other name is a DOS
// path (relative ones against the current directory). A null file name means WIN.INI. Nothing is
// cached: every call reads the file, so all processes of the station see each write at once.
// Details and the decisions taken where Windows leaves room: docs/profile.md.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace win {

using UINT = std::uint32_t;

// The value of key in section, with blanks around it removed and one pair of matching quotes
// (" or ') around it removed. A missing file, section or key gives defaultValue with its trailing
// blanks removed (null: ""). A null key lists the key names of the section (lines with '='); a
// null section lists the section names. Returns the bytes placed in *returned. Last error:
// ERROR_FILE_NOT_FOUND when the file does not exist, otherwise ERROR_SUCCESS or the open failure.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              std::string* returned, DWORD size, const char* fileName);

// The value read as GetPrivateProfileString reads it, as a decimal number: an optional sign, then
// digits up to the first non-digit ("0x10" is 0, "12ab" is 12, "abc" is 0). A negative number is
// returned as its unsigned 32-bit form. A missing key, an empty value or a null section or key
// gives defaultValue.
UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName);

// Sets key=value in section, creating the file and the section when missing (a new section is
// appended as "[section]\r\nkey=value\r\n"; a new key follows the last line of its section). An
// existing key keeps its spelling. A null value deletes the key; a null key deletes the section;
// all three null only flush (nothing is cached: true on NT, false on the 95 family as Windows
// documents). A null section with a key or value fails with ERROR_FILE_NOT_FOUND. The file is
// replaced whole (temporary file renamed over it) so a failure leaves the old file intact.
// Fails with ERROR_ACCESS_DENIED (read-only file, directory), ERROR_SHARING_VIOLATION (another
// open denies or holds write access), ERROR_PATH_NOT_FOUND (no such directory), disk errors.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName);

// The "key=value" entries of section (blanks around key and value removed, quotes kept; a line
// without '=' is returned as it stands; comments and blank lines are skipped), as a list. A
// missing file or section gives an empty list; a null section 0 with ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileSection(const char* section, std::string* returned, DWORD size, const char* fileName);

// Replaces every line of section with the entries of keysAndValues ("k=v\0k2=v2\0\0", each written
// as given), creating the section (and file) when missing. A null keysAndValues deletes the section;
// both null only flush. Errors as WritePrivateProfileString.
bool WritePrivateProfileSection(const char* section, const char* keysAndValues, const char* fileName);

// The section names of the file, as a list.
DWORD GetPrivateProfileSectionNames(std::string* returned, DWORD size, const char* fileName);

// The same on WIN.INI in the Windows directory.
DWORD GetProfileString(const char* section, const char* key, const char* defaultValue, std::string* returned,
                       DWORD size);
UINT GetProfileInt(const char* section, const char* key, int defaultValue);
bool WriteProfileString(const char* section, const char* key, const char* value);

}  // namespace win
