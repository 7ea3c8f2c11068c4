// CFileStatus: the 280-byte file status record that GetFileStatus leaves in m_reply.
#pragma once

#include <cstddef>
#include <cstdint>

// Times are seconds since 1970 (0: not known or "leave as is"), the size is cut to 2^31-1 for
// larger files, the attribute byte holds the DOS attribute bits (0x01 read-only, 0x02 hidden,
// 0x04 system, 0x10 directory, 0x20 archive), the full name is NUL-terminated.
struct CFileStatus {
  std::int32_t m_ctime = 0;
  std::int32_t m_mtime = 0;
  std::int32_t m_atime = 0;
  std::int32_t m_size = 0;
  std::uint8_t m_attribute = 0;
  std::uint8_t m_reserved = 0;
  char m_szFullName[260] = {};
  std::uint8_t m_padding[2] = {};
};
static_assert(sizeof(CFileStatus) == 280, "the record is exchanged as 280 bytes");

namespace transport {

enum : std::uint8_t {
  AttributeReadOnly = 0x01,
  AttributeHidden = 0x02,
  AttributeSystem = 0x04,
  AttributeDirectory = 0x10,
  AttributeArchive = 0x20,
};

}  // namespace transport
