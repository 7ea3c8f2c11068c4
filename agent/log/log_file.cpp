// Text-mode bytes, the waiting open and appends.
#include "agent/log/log_file.h"

#include <chrono>
#include <thread>

namespace agent::logfile {

namespace {

// 200 tries 5 ms apart: about a second, far longer than any writer holds the file for one line.
constexpr int kOpenAttempts = 200;
constexpr auto kOpenPause = std::chrono::milliseconds(5);

}  // namespace

void AppendTextMode(std::string_view text, std::string* out) {
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out->append(text.substr(start));
      return;
    }
    out->append(text.substr(start, end - start));
    out->append("\r\n");
    start = end + 1;
  }
}

win::FileHandle OpenWaiting(const std::string& dosPath, win::DWORD access, win::DWORD share, win::DWORD disposition) {
  for (int attempt = 1;; ++attempt) {
    win::FileHandle file = win::CreateFile(dosPath, access, share, disposition);
    if (file || win::GetLastError() != win::ERROR_SHARING_VIOLATION || attempt >= kOpenAttempts) return file;
    std::this_thread::sleep_for(kOpenPause);
  }
}

bool AppendBytes(win::FileHandle& file, std::string_view bytes, int64_t* newSize) {
  return win::AppendFile(file, bytes.data(), bytes.size(), newSize);
}

}  // namespace agent::logfile
