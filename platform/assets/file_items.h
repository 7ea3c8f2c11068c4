// The files the inventory lists: every file that matches an item of `InventoryItems`.
//
// An item is a bare pattern ("*.EXE"), searched in every directory of every fixed (and RAM)
// drive, or a full path whose last name is a pattern ("C:\APPS\*.DLL"), searched in that
// directory and the ones below it. Items are separated by commas; blanks around them are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/assets/file_record.h"
#include "platform/assets/system_facts.h"

namespace assets {

// An item that lists nothing, and why.
struct RefusedItem {
  std::string item;
  std::string reason;
};

struct FileListing {
  std::vector<FileRecord> files;  // each file once, in the order found
  std::vector<RefusedItem> refused;
  bool truncated = false;  // the limits below cut the walk short
};

// Most files listed and directories visited by one inventory: a station whose drives hold more
// gives a listing marked truncated rather than an inventory that never ends.
constexpr size_t kMaxListedFiles = 20000;
constexpr size_t kMaxVisitedDirectories = 20000;
constexpr int kMaxDepth = 64;

// The items of a comma-separated list, blanks around each dropped, empty ones left out.
std::vector<std::string> SplitItems(const std::string& list);

FileListing ListInventoryFiles(const std::string& items, const std::vector<DriveFacts>& drives);

}  // namespace assets
