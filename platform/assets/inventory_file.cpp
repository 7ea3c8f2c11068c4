// The inventory's sections put together, and the file written in one step.
#include "platform/assets/inventory_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>

#include "platform/assets/extended_files.h"
#include "platform/assets/file_items.h"
#include "platform/assets/file_record.h"
#include "platform/assets/ini_writer.h"
#include "platform/assets/software_entries.h"
#include "platform/assets/system_facts.h"
#include "platform/sysinfo.h"
#include "platform/systime.h"

namespace assets {

namespace {

constexpr const char* kFormat = "1";

std::string NowText() {
  win::SYSTEMTIME st;
  win::GetSystemTime(&st);
  return DateText(st);
}

// Found files and refused patterns are numbered separately, each from 1, so the Files and Refused
// counts in the head tell a reader which section names to expect.
void WriteFiles(IniWriter& ini, const FileListing& listing) {
  for (size_t i = 0; i < listing.files.size(); ++i) {
    ini.Section("File " + std::to_string(i + 1));
    WriteFileRecord(ini, listing.files[i]);
  }
  for (size_t i = 0; i < listing.refused.size(); ++i) {
    ini.Section("Refused " + std::to_string(i + 1));
    ini.Value("Item", listing.refused[i].item);
    ini.Value("Reason", listing.refused[i].reason);
  }
}

}  // namespace

std::string InventoryText(const std::string& items, const std::string& extendedFiles) {
  std::vector<DriveFacts> drives = StationDrives();
  std::vector<SoftwareEntry> software = RegisteredSoftware();
  FileListing listing = ListInventoryFiles(items, drives);

  // The body is built before the head because the Extended count exists only once
  // WriteExtendedFiles has returned; the head still comes first in the text.
  IniWriter body;
  WriteSystem(body, drives);
  WriteSoftware(body, software);
  WriteFiles(body, listing);
  size_t extended = WriteExtendedFiles(body, extendedFiles);

  IniWriter head;
  head.Section("Inventory");
  head.Value("Format", kFormat);
  head.Value("Written", NowText());
  std::string computer;
  head.Value("ComputerName", win::GetComputerName(&computer) ? computer : std::string());
  head.Value("Items", items);
  head.Value("Drives", drives.size());
  head.Value("Software", software.size());
  head.Value("Files", listing.files.size());
  head.Value("Refused", listing.refused.size());
  head.Value("Extended", extended);
  head.Value("Truncated", listing.truncated ? "1" : "0");
  return head.Text() + "\r\n" + body.Text();
}

bool ReplaceFile(const std::string& hostTarget, const std::string& text) {
  // The file lies beside the target so that the rename stays within one file system; the process
  // id keeps two processes apart, as in X.INI.~812 for process 812.
  std::string temp = hostTarget + ".~" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take only part of the text, so the rest is offered again; an error or a zero count
  // leaves done short, which the test after the loop turns into failure.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the target's name is not given to data still only in memory.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), hostTarget.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace assets
