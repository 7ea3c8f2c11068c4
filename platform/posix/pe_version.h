// The version resource of a PE file (32- and 64-bit), read from untrusted bytes: every offset and
// size is checked against the input, and the resource tree is walked to a fixed depth.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace win::pe {

// Reads n bytes at offset; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t n)>;

// The raw VS_VERSIONINFO resource (first RT_VERSION entry) of a file of fileSize bytes.
// Returns ERROR_SUCCESS, ERROR_BAD_EXE_FORMAT (not a PE file, or a header or the resource
// directory points outside the file) or ERROR_RESOURCE_TYPE_NOT_FOUND (no version resource).
DWORD ReadVersionResource(const ReadAt& read, uint64_t fileSize, std::vector<uint8_t>* resource);

// The block GetFileVersionInfo hands out: the resource, then as many bytes again that hold each
// text value in the station's code page at the offset of its UTF-16 form. False when the
// resource's structure is damaged.
bool BuildVersionBlock(const std::vector<uint8_t>& resource, std::vector<uint8_t>* block);

// VerQueryValue over a block of blockSize bytes made by BuildVersionBlock.
bool QueryVersionBlock(const uint8_t* block, size_t blockSize, std::string_view subBlock, const void** value,
                       uint32_t* length);

}  // namespace win::pe
