// Short texts of the Windows error numbers, for what the programs tell their user.
#include <algorithm>
#include <iterator>

#include "platform/error.h"

namespace win {

namespace {

// Finds a short English text for a Windows error number and builds the message to show for it. The
// entries sit in one constant table ordered by code, which ErrorText searches by halving, and
// DescribeError joins the text it finds with the number. A new entry has to go in at its numeric
// place, since one out of order can make itself or its neighbours impossible to find.
struct ErrorEntry {
  DWORD code;
  const char* text;
};

// Sorted by number.
constexpr ErrorEntry kTexts[] = {
    {0, "the operation completed"},
    {1, "function not supported"},
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid handle"},
    {8, "not enough memory"},
    {15, "no such drive"},
    {16, "the current directory cannot be removed"},
    {17, "not on the same device"},
    {18, "no more files"},
    {19, "the medium is write-protected"},
    {21, "the device is not ready"},
    {25, "seek failed"},
    {29, "write fault"},
    {30, "read fault"},
    {31, "the device does not work"},
    {32, "the file is in use by another process"},
    {33, "a part of the file is locked"},
    {38, "end of file"},
    {39, "the disk is full"},
    {50, "not supported"},
    {53, "network path not found"},
    {65, "network access denied"},
    {67, "network name not found"},
    {80, "the file exists"},
    {85, "the local device name is already in use"},
    {86, "wrong password"},
    {87, "invalid parameter"},
    {109, "the pipe has been ended"},
    {112, "not enough space on the disk"},
    {122, "buffer too small"},
    {123, "invalid file name"},
    {126, "module not found"},
    {127, "procedure not found"},
    {145, "directory not empty"},
    {161, "invalid path name"},
    {170, "resource busy"},
    {183, "already exists"},
    {203, "no such environment variable"},
    {206, "file name too long"},
    {230, "the pipe state is invalid"},
    {231, "all pipe instances are busy"},
    {232, "the pipe is being closed"},
    {233, "no process is on the other end of the pipe"},
    {234, "more data is available"},
    {259, "no more items"},
    {267, "not a directory"},
    {288, "not the owner of the mutex"},
    {535, "a process is already on the other end of the pipe"},
    {998, "invalid access to memory"},
    {1010, "invalid registry key"},
    {1011, "the registry key cannot be opened"},
    {1012, "the registry key cannot be read"},
    {1013, "the registry key cannot be written"},
    {1018, "the registry key is marked for deletion"},
    {1051, "other running services depend on this service"},
    {1052, "the control is not valid for this service"},
    {1053, "the service did not answer in time"},
    {1056, "the service is already running"},
    {1058, "the service is disabled"},
    {1060, "no such service is installed"},
    {1061, "the service cannot accept the control now"},
    {1062, "the service has not been started"},
    {1063, "not started by the service control manager"},
    {1067, "the process ended unexpectedly"},
    {1072, "the service is marked for deletion"},
    {1073, "the service already exists"},
    {1200, "invalid device name"},
    {1202, "the device is already remembered"},
    {1203, "no network provider accepted the path"},
    {1313, "no such privilege"},
    {1314, "a required privilege is not held"},
    {1316, "the account already exists"},
    {1317, "no such user"},
    {1326, "unknown user name or bad password"},
    {1332, "no mapping between account names and security IDs was done"},
    {1355, "the specified domain does not exist"},
    {1368, "cannot impersonate"},
    {1385, "the user has not been granted the requested logon type at this computer"},
    {1812, "no such resource"},
    {1813, "no such resource type"},
    {2250, "not connected"},
};

}  // namespace

// The result is never null: a number without an entry gives an empty string. The text is a literal
// that lives as long as the program, so the caller must not free it.
const char* ErrorText(DWORD code) {
  // Stops at the first entry whose code is not below the wanted one: 5 lands on its own entry, 7
  // lands on 8, and 3000 runs past the last entry, 2250, to the end.
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                             [](const ErrorEntry& e, DWORD c) { return e.code < c; });
  // The end test must come before the comparison, because the end position may not be read. The
  // comparison then turns away numbers that fall in a gap, such as 7.
  return it != std::end(kTexts) && it->code == code ? it->text : "";
}

// 5 gives "access denied (error 5)"; 7, which has no text, gives just "error 7". The number is
// therefore present in either case.
std::string DescribeError(DWORD code) {
  const std::string number = "error " + std::to_string(code);
  const char* text = ErrorText(code);
  return *text ? std::string(text) + " (" + number + ")" : number;
}

}  // namespace win
