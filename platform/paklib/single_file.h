// Compressed single files: gzip written by CompressFile; gzip, SZDD and KWAJ read by ExpandFile.
#pragma once

#include <string>

#include "platform/paklib/paklib_internal.h"

namespace paklib {

// Both take host paths; the destination is replaced only when the whole result is written.
bool CompressGzip(const std::string& sourceHost, const std::string& destHost, Failure* failure);
// Detects the form by its signature; a file of no known form is copied unchanged.
bool ExpandSingle(const std::string& sourceHost, const std::string& destHost, Failure* failure);

}  // namespace paklib
