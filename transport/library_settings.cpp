// Storage of the process-wide library settings.
#include "transport/library_settings.h"

#include <mutex>

namespace transport::detail {

namespace {

// Keeps one set of values for the whole process behind plain functions, each of which takes the
// same mutex for its read or write and hands strings and numbers over by copy. Setters and readers
// may therefore run on different threads, but two calls in a row are not one atomic step.
struct Settings {
  std::mutex lock;
  std::string siteKey;
  std::optional<std::uint32_t> linkPassword;
  std::optional<std::uint32_t> current, previous;
  long adapter = 0;
  std::string dialUser, dialPassword;
};

Settings& Get() {
  static Settings s;
  return s;
}

}  // namespace

void SetSiteKey(const std::string& key) {
  std::lock_guard<std::mutex> l(Get().lock);
  Get().siteKey = key;
}

std::string SiteKey() {
  std::lock_guard<std::mutex> l(Get().lock);
  return Get().siteKey;
}

void SetLinkPassword(std::uint32_t value) {
  std::lock_guard<std::mutex> l(Get().lock);
  Get().linkPassword = value;
}

std::optional<std::uint32_t> LinkPassword() {
  std::lock_guard<std::mutex> l(Get().lock);
  return Get().linkPassword;
}

void SetGlobalPasswords(std::uint32_t current, std::uint32_t previous) {
  std::lock_guard<std::mutex> l(Get().lock);
  Get().current = current;
  Get().previous = previous;
}

bool IsGlobalPassword(std::uint32_t value) {
  std::lock_guard<std::mutex> l(Get().lock);
  // An unset optional equals no number, so nothing matches before SetGlobalPasswords; the test for
  // 0 covers a password stored as 0.
  return value != 0 && (Get().current == value || Get().previous == value);
}

void SetNetBiosAdapter(long adapter) {
  std::lock_guard<std::mutex> l(Get().lock);
  Get().adapter = adapter;
}

void SetDialCredential(bool user, const std::string& value) {
  std::lock_guard<std::mutex> l(Get().lock);
  (user ? Get().dialUser : Get().dialPassword) = value;
}

}  // namespace transport::detail
