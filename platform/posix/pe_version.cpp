// PE headers, the resource directory and the VS_VERSIONINFO tree.
#include "platform/posix/pe_version.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"

namespace win::pe {

namespace {

constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr int kMaxSections = 96;       // the loader's own limit
constexpr uint32_t kMaxEntries = 4096;  // per resource directory, far past any real file
constexpr int kMaxNodeDepth = 8;       // VS_VERSIONINFO, StringFileInfo, a table, a string: 4
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The file offset of rva..rva+size inside one section's raw data.
bool MapRva(const std::vector<Section>& sections, uint64_t fileSize, uint32_t rva, uint32_t size, uint64_t* offset) {
  for (const Section& s : sections) {
    uint64_t start = s.virtualAddress;
    uint64_t span = s.rawSize;
    if (rva < start || rva - start >= span) continue;
    uint64_t inSection = rva - start;
    if (inSection + size > span) return false;
    uint64_t at = static_cast<uint64_t>(s.rawOffset) + inSection;
    if (at + size > fileSize) return false;
    *offset = at;
    return true;
  }
  return false;
}

// The resource section as one region of the file: the data directory's start and the rest of its
// section, so every directory offset can be checked against it.
struct Region {
  uint64_t fileOffset = 0;
  uint32_t size = 0;
};

class ResourceWalker {
 public:
  ResourceWalker(const ReadAt& read, Region region) : m_read(read), m_region(region) {}

  bool Read(uint32_t offset, void* out, uint32_t n) const {
    if (offset > m_region.size || n > m_region.size - offset) return false;
    return m_read(m_region.fileOffset + offset, out, n);
  }

  // The entry of a directory at offset: with id (or the first one when id is 0); *subdir tells
  // whether it points at another directory.
  bool Entry(uint32_t dirOffset, uint32_t id, uint32_t* target, bool* subdir) const {
    uint8_t header[16];
    if (!Read(dirOffset, header, sizeof header)) return false;
    uint32_t count = static_cast<uint32_t>(Le16(header + 12)) + Le16(header + 14);
    if (count > kMaxEntries) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t entry[8];
      if (!Read(dirOffset + 16 + i * 8, entry, sizeof entry)) return false;
      uint32_t name = Le32(entry);
      if (id != 0 && ((name & 0x80000000u) || name != id)) continue;
      uint32_t data = Le32(entry + 4);
      *subdir = (data & 0x80000000u) != 0;
      *target = data & 0x7FFFFFFFu;
      return true;
    }
    return false;
  }

 private:
  const ReadAt& m_read;
  Region m_region;
};

DWORD ReadSections(const ReadAt& read, uint64_t fileSize, uint32_t* resourceRva, uint32_t* resourceSize,
                   std::vector<Section>* sections) {
  uint8_t dos[64];
  if (fileSize < sizeof dos || !read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return ERROR_BAD_EXE_FORMAT;
  uint64_t peOffset = Le32(dos + 0x3C);
  uint8_t coff[24];
  if (peOffset + sizeof coff > fileSize || !read(peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) {
    return ERROR_BAD_EXE_FORMAT;
  }
  uint16_t sectionCount = Le16(coff + 6);
  uint16_t optionalSize = Le16(coff + 20);
  if (sectionCount > kMaxSections) return ERROR_BAD_EXE_FORMAT;
  std::vector<uint8_t> optional(optionalSize);
  uint64_t optionalOffset = peOffset + sizeof coff;
  if (optionalSize < 2 || optionalOffset + optionalSize > fileSize ||
      !read(optionalOffset, optional.data(), optional.size())) {
    return ERROR_BAD_EXE_FORMAT;
  }
  uint16_t magic = Le16(optional.data());
  size_t countAt = magic == 0x10b ? 92 : magic == 0x20b ? 108 : 0;
  if (countAt == 0) return ERROR_BAD_EXE_FORMAT;
  size_t resourceAt = countAt + 4 + 2 * 8;  // data directory 2, after export and import
  if (optional.size() < countAt + 4) return ERROR_BAD_EXE_FORMAT;
  if (Le32(optional.data() + countAt) < 3 || optional.size() < resourceAt + 8) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  *resourceRva = Le32(optional.data() + resourceAt);
  *resourceSize = Le32(optional.data() + resourceAt + 4);
  if (*resourceRva == 0 || *resourceSize == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;

  uint64_t tableOffset = optionalOffset + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    uint8_t s[40];
    if (tableOffset + (i + 1) * 40ull > fileSize || !read(tableOffset + i * 40ull, s, sizeof s)) {
      return ERROR_BAD_EXE_FORMAT;
    }
    sections->push_back({Le32(s + 12), Le32(s + 8), Le32(s + 16), Le32(s + 20)});
  }
  return ERROR_SUCCESS;
}

// The resource section's region: from the directory's start to the end of its section's data.
bool ResourceRegion(const std::vector<Section>& sections, uint64_t fileSize, uint32_t rva, Region* region) {
  for (const Section& s : sections) {
    if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
    uint64_t inSection = rva - s.virtualAddress;
    uint64_t offset = static_cast<uint64_t>(s.rawOffset) + inSection;
    if (offset >= fileSize) return false;
    uint64_t size = std::min<uint64_t>(s.rawSize - inSection, fileSize - offset);
    region->fileOffset = offset;
    region->size = static_cast<uint32_t>(size);
    return true;
  }
  return false;
}

// One node of the version tree: header, key, value and children, all inside [begin, end).
struct Node {
  size_t begin = 0, end = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t valueBegin = 0, valueBytes = 0;
  size_t childrenBegin = 0;
};

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

bool ParseNode(const uint8_t* data, size_t begin, size_t limit, Node* node) {
  if (begin + 6 > limit) return false;
  size_t length = Le16(data + begin);
  if (length < 6 || begin + length > limit) return false;
  node->begin = begin;
  node->end = begin + length;
  uint16_t valueLength = Le16(data + begin + 2);
  node->type = Le16(data + begin + 4);
  node->key.clear();
  size_t at = begin + 6;
  for (;; at += 2) {
    if (at + 2 > node->end) return false;
    char16_t c = Le16(data + at);
    if (c == 0) break;
    node->key.push_back(c);
  }
  node->valueBegin = std::min(Align4(at + 2), node->end);
  // Text lengths count characters; some writers count bytes, so the value is cut at the node.
  size_t bytes = node->type == 1 ? valueLength * size_t{2} : valueLength;
  node->valueBytes = std::min(bytes, node->end - node->valueBegin);
  node->childrenBegin = std::min(Align4(node->valueBegin + node->valueBytes), node->end);
  return true;
}

std::u16string ValueText(const uint8_t* data, const Node& node) {
  std::u16string text;
  for (size_t at = node.valueBegin; at + 2 <= node.valueBegin + node.valueBytes; at += 2) {
    char16_t c = Le16(data + at);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Checks the tree below node and writes each text value's code-page form beside the resource.
bool ConvertTree(const uint8_t* data, const Node& node, int depth, uint8_t* converted) {
  if (node.type == 1) {
    std::string text = Utf16ToAnsi(ValueText(data, node));
    // The UTF-16 form takes two bytes a character; one byte each and the zero fit in its place,
    // and an empty value's zero falls before the next node's value.
    std::memcpy(converted + node.valueBegin, text.c_str(), text.size() + 1);
  }
  if (depth >= kMaxNodeDepth) return node.childrenBegin == node.end;
  for (size_t at = node.childrenBegin; at < node.end;) {
    Node child;
    if (!ParseNode(data, at, node.end, &child) || !ConvertTree(data, child, depth + 1, converted)) return false;
    at = Align4(child.end);
  }
  return true;
}

bool EqualKey(const std::u16string& key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char b = name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char16_t>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != static_cast<unsigned char>(b)) return false;
  }
  return true;
}

}  // namespace

DWORD ReadVersionResource(const ReadAt& read, uint64_t fileSize, std::vector<uint8_t>* resource) {
  resource->clear();
  uint32_t rva = 0, size = 0;
  std::vector<Section> sections;
  if (DWORD error = ReadSections(read, fileSize, &rva, &size, &sections)) return error;
  Region region;
  if (!ResourceRegion(sections, fileSize, rva, &region)) return ERROR_BAD_EXE_FORMAT;
  ResourceWalker walker(read, region);
  // Type, name, language: three levels, the first two directories, the last a data entry.
  uint32_t offset = 0;
  bool subdir = true;
  const uint32_t ids[3] = {kVersionType, 0, 0};
  for (int level = 0; level < 3; ++level) {
    if (!subdir || !walker.Entry(offset, ids[level], &offset, &subdir)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  uint8_t entry[16];
  if (subdir || !walker.Read(offset, entry, sizeof entry)) return ERROR_BAD_EXE_FORMAT;
  uint32_t dataRva = Le32(entry);
  uint32_t dataSize = Le32(entry + 4);
  uint64_t dataOffset = 0;
  // A version resource's own length is 16 bits; anything larger is not one.
  if (dataSize < 6 || dataSize > 0xFFFF || !MapRva(sections, fileSize, dataRva, dataSize, &dataOffset)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  resource->resize(dataSize);
  if (!read(dataOffset, resource->data(), dataSize)) return ERROR_BAD_EXE_FORMAT;
  return ERROR_SUCCESS;
}

bool BuildVersionBlock(const std::vector<uint8_t>& resource, std::vector<uint8_t>* block) {
  Node root;
  if (!ParseNode(resource.data(), 0, resource.size(), &root) || !EqualKey(root.key, "VS_VERSION_INFO")) return false;
  // One byte more: an empty text value at the very end still gets its zero.
  block->assign(root.end * 2 + 1, 0);
  std::memcpy(block->data(), resource.data(), root.end);
  return ConvertTree(block->data(), root, 0, block->data() + root.end);
}

bool QueryVersionBlock(const uint8_t* block, size_t blockSize, std::string_view subBlock, const void** value,
                       uint32_t* length) {
  *value = nullptr;
  *length = 0;
  if (blockSize < 6) return false;
  size_t rawSize = Le16(block);
  if (rawSize * 2 + 1 > blockSize) return false;
  Node node;
  if (!ParseNode(block, 0, rawSize, &node)) return false;
  for (size_t start = 0; start <= subBlock.size();) {
    size_t stop = subBlock.find('\\', start);
    if (stop == std::string_view::npos) stop = subBlock.size();
    std::string_view name = subBlock.substr(start, stop - start);
    start = stop + 1;
    if (name.empty()) continue;
    bool found = false;
    for (size_t at = node.childrenBegin; at < node.end && !found;) {
      Node child;
      if (!ParseNode(block, at, node.end, &child)) return false;
      at = Align4(child.end);
      if (EqualKey(child.key, name)) {
        node = child;
        found = true;
      }
    }
    if (!found) return false;
  }
  if (node.begin == 0) {
    if (node.valueBytes < kFixedInfoSize || Le32(block + node.valueBegin) != kFixedInfoSignature) return false;
    *value = block + node.valueBegin;
    *length = kFixedInfoSize;
    return true;
  }
  if (node.type == 1) {
    const uint8_t* text = block + rawSize + node.valueBegin;
    const void* zero = std::memchr(text, 0, blockSize - rawSize - node.valueBegin);
    if (!zero) return false;
    *value = text;
    *length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - text + 1);
    return true;
  }
  if (node.valueBytes == 0) return false;
  *value = block + node.valueBegin;
  *length = static_cast<uint32_t>(node.valueBytes);
  return true;
}

}  // namespace win::pe
