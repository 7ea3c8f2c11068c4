// The workstation side of the path operations as the distribution runner gives it: the drive
// mapping's local test and the local engines of agent/methods, with failures going to the run's
// FileOpContext (which is also the path operations' error sink).
#pragma once

#include "agent/link/path_operations.h"
#include "agent/methods/file_op_context.h"

namespace agent {

class RunnerLocalPaths : public LocalPathOperations {
 public:
  explicit RunnerLocalPaths(FileOpContext& ctx) : m_ctx(ctx) {}
  bool ResolveLocal(std::string* path, const std::string& localName) override;
  bool Copy(FileErrorSink&, const std::string& source, const std::string& destination, std::uint32_t flags,
            const NotifyTarget& notify) override;
  bool ExpandArchive(FileErrorSink&, const std::string& archive, const std::string& directory, std::uint32_t flags,
                     const NotifyTarget& notify) override;
  // No versioned install engine in the runner: -120 with the source.
  bool InstallVersion(FileErrorSink& errors, const std::string& source, const std::string& destination,
                      std::uint32_t flags, const NotifyTarget& notify) override;
  bool Delete(FileErrorSink&, const std::string& path, std::uint32_t flags, const LockedDirectoryList* locked,
              const NotifyTarget& notify) override;
  bool Status(const std::string& path, CFileStatus* status) override;
  bool MakeDirectory(FileErrorSink&, const std::string& path, const NotifyTarget& notify) override;
  bool SetAttributes(FileErrorSink&, const std::string& path, std::uint32_t set, std::uint32_t clear,
                     const NotifyTarget& notify) override;
  bool Compress(FileErrorSink&, const std::string& source, const std::string& destination,
                std::uint32_t flags) override;
  bool Expand(FileErrorSink&, const std::string& source, const std::string& destination, std::uint32_t flags) override;
  bool IsInUse(const std::string& path) override;
  std::int32_t Notify(const NotifyTarget& notify, std::int32_t code, const std::string& text) override;

 private:
  FileOpContext& m_ctx;
};

}  // namespace agent
