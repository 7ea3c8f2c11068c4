// The built-in FileService editor: CopyFile, VersionInstall, DeleteFile, MakeDirectory,
// RemoveDirectory, FileAttributes, ExpandArchive and StandAloneInstall as built-in methods of the
// executor. Each expands its data, reads its arguments and ends in one path operation
// (agent/link/path_operations.h): local paths through the agent's engines, paths at the manager
// over the link. docs/method-executor.md.
#pragma once

#include <string>

#include "agent/link/path_operations.h"
#include "agent/methods/file_op_context.h"
#include "agent/methods/method_executor_builtins.h"

namespace agent {

// The eight methods of editor "FileService" (every other FileService method is no built-in).
const BuiltinMethods& FileServiceMethods();
void RegisterFileServiceMethods(BuiltinMethods& table);

// The separator a path's function expansion uses: ':' for "::..." and for two or more ':',
// '\' for "\\..." and any other path with a '\', none ('\0') otherwise.
char PathSeparatorOf(const std::string& path);

// StandAloneInstall on a shared Windows installation installs nothing: true when the source's
// expanded name is already at the destination (a destination ending in "\" or naming a directory
// takes the name), or the source's expanded name cannot be read. Both paths are first mapped to
// drive letters for the station's network name.
bool StandAloneFilePresent(std::string source, std::string destination, const std::string& station);

// The workstation side of the path operations: the drive mapping's local test and the agent's
// local engines (copy, versioned install, delete, make directory, attributes, archives). Each
// engine runs on this object's own FileOpContext (which keeps the archive library loaded) and
// hands a failure on to the caller's sink.
class EngineLocalPaths : public LocalPathOperations {
 public:
  bool ResolveLocal(std::string* path, const std::string& localName) override;
  bool Copy(FileErrorSink& errors, const std::string& source, const std::string& destination, std::uint32_t flags,
            const NotifyTarget& notify) override;
  bool ExpandArchive(FileErrorSink& errors, const std::string& archive, const std::string& directory,
                     std::uint32_t flags, const NotifyTarget& notify) override;
  bool InstallVersion(FileErrorSink& errors, const std::string& source, const std::string& destination,
                      std::uint32_t flags, const NotifyTarget& notify) override;
  bool Delete(FileErrorSink& errors, const std::string& path, std::uint32_t flags, const LockedDirectoryList* locked,
              const NotifyTarget& notify) override;
  bool Status(const std::string& path, CFileStatus* status) override;
  bool MakeDirectory(FileErrorSink& errors, const std::string& path, const NotifyTarget& notify) override;
  bool SetAttributes(FileErrorSink& errors, const std::string& path, std::uint32_t set, std::uint32_t clear,
                     const NotifyTarget& notify) override;
  bool Compress(FileErrorSink& errors, const std::string& source, const std::string& destination,
                std::uint32_t flags) override;
  bool Expand(FileErrorSink& errors, const std::string& source, const std::string& destination,
              std::uint32_t flags) override;
  bool IsInUse(const std::string& path) override;
  std::int32_t Notify(const NotifyTarget& notify, std::int32_t code, const std::string& text) override;

 private:
  // The engine's answer; its error (also a warning set on success) goes to errors.
  bool Handed(FileErrorSink& errors, bool done);

  FileOpContext m_ctx;
};

}  // namespace agent
