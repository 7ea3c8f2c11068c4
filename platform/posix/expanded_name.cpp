// GetExpandedName: SZDD files keep the last character of their original name in the header.
#include <cstring>

#include "platform/file.h"
#include "platform/version.h"

namespace win {

bool GetExpandedName(const std::string& source, std::string* expanded) {
  *expanded = source;
  FileHandle file = CreateFile(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file) return false;
  // "SZDD", 88 F0 27 33, the method 'A', then the missing character.
  unsigned char header[10] = {};
  size_t done = 0;
  if (!ReadFile(file, header, sizeof header, &done)) return false;
  static const unsigned char kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
  size_t nameStart = source.find_last_of("\\/:") == std::string::npos ? 0 : source.find_last_of("\\/:") + 1;
  if (done == sizeof header && std::memcmp(header, kMagic, sizeof kMagic) == 0 && header[9] != 0 &&
      source.size() > nameStart) {
    expanded->back() = static_cast<char>(header[9]);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace win
