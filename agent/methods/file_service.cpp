// The FileService methods: the steps they share, their arguments and flags, and their table.
#include "agent/methods/file_service.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "agent/log/message_catalogue.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "agent/methods/method_executor.h"
#include "agent/methods/variable_table.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "platform/version.h"

namespace agent {

namespace {

// One method call: the expanded data, the run's error context and the path operations' call.
class FileServiceCall {
 public:
  FileServiceCall(MethodExecutor& executor, std::string data, std::string* message)
      : m_executor(executor),
        m_data(std::move(data)),
        m_message(message),
        m_path{TheManagerLink(),
               m_local,
               m_ctx,
               executor.LocalName(),
               executor.LockedDirectoryList(),
               NotifyTarget{executor.Sink().Target(), executor.Sink().Message()}} {}

  // Field n (1 = the first) of the data, read like a method line's fields.
  std::string Argument(int n) const { return MethodLineField(m_data, n); }

  // Argument n through the text functions; false (the message set) when one fails.
  bool Path(int n, char separator, std::string* path) {
    return ExpandTextFunctions(Argument(n), path, separator, m_message, m_executor.LocalName());
  }
  // The first argument, whose own separator its text functions use.
  bool SourcePath(std::string* path) { return Path(1, PathSeparatorOf(Argument(1)), path); }

  // A failed operation's message is its error (900 + |code|).
  int Finish(int result) {
    if (result == PathFailed) *m_message = m_ctx.ErrorMessage();
    return result;
  }

  // DeleteFile and RemoveDirectory: a missing or irremovable file is a warning with 0x100, and
  // nothing at all when neither 0x100 nor 0x80 is set; any error carries its text.
  int FinishDelete(int result, std::uint32_t flags) {
    const std::int32_t code = m_ctx.ErrorCode();
    if (code == FileNotLocated || code == CannotRemove) {
      if (flags & DeleteMissingIsWarning) {
        result = MethodWarning;
      } else if (!(flags & DeleteMissingIsError)) {
        result = MethodOk;
      }
    }
    if (code != 0) *m_message = m_ctx.ErrorMessage();
    return result;
  }

  PathCall& Call() { return m_path; }
  MethodExecutor& Executor() { return m_executor; }
  std::string* Message() { return m_message; }

 private:
  MethodExecutor& m_executor;
  std::string m_data;
  std::string* m_message;
  FileOpContext m_ctx;  // also the path operations' error sink
  EngineLocalPaths m_local;
  PathCall m_path;
};

using Body = int (*)(FileServiceCall& call);

// The steps every method shares before its own: the data's variables, the user context, no
// editor library left holding files.
int RunMethod(MethodExecutor& executor, const MethodLine& line, std::string* message, std::uint32_t* commandType,
              Body body) {
  std::string data = line.data;
  if (!executor.ExpandVariables(&data, message, '\\', commandType)) return MethodFailed;
  if (!(*commandType & RunInAgent)) return MethodOk;
  executor.DestroyEditor();
  FileServiceCall call(executor, std::move(data), message);
  return body(call);
}

struct OptionFlag {
  const char* word;
  std::uint32_t flags;
};
std::uint32_t OptionFlags(const std::string& option, std::initializer_list<OptionFlag> words) {
  for (const OptionFlag& w : words) {
    if (win::EqualNoCase(option, w.word)) return w.flags;
  }
  return 0;
}

std::uint32_t CopyOptionFlags(const std::string& option) {
  return OptionFlags(option, {{"Add", 10}, {"Ignore", 2}, {"NoReplace", 0x200}});
}
std::uint32_t InstallOptionFlags(const std::string& option) {
  return OptionFlags(option, {{"Add", 10}, {"Ignore", 2}, {"Force", 0x12}});
}
// "Warning": a warning; "Ignore": nothing; anything else (also nothing): an error.
std::uint32_t WhenMissingFlags(const std::string& whenMissing) {
  if (win::EqualNoCase(whenMissing, "Warning")) return DeleteMissingIsWarning;
  if (win::EqualNoCase(whenMissing, "Ignore")) return 0;
  return DeleteMissingIsError;
}

std::uint32_t Decimal(const std::string& text) { return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

int CopyFileMethod(FileServiceCall& call) {
  std::string source, destination;
  if (!call.SourcePath(&source) || !call.Path(2, '\\', &destination)) return MethodFailed;
  return call.Finish(CopyPath(call.Call(), source, destination, CopyOptionFlags(call.Argument(3))));
}

int VersionInstallMethod(FileServiceCall& call) {
  std::string source, destination;
  if (!call.SourcePath(&source) || !call.Path(2, '\\', &destination)) return MethodFailed;
  return call.Finish(InstallVersionPath(call.Call(), source, destination, InstallOptionFlags(call.Argument(3))));
}

int ExpandArchiveMethod(FileServiceCall& call) {
  std::string archive, directory;
  if (!call.SourcePath(&archive) || !call.Path(2, '\\', &directory)) return MethodFailed;
  const std::uint32_t flags = OptionFlags(call.Argument(3), {{"Version", 0x20}, {"SharedApp", 0x40}});
  return call.Finish(ExpandArchivePath(call.Call(), archive, directory, flags));
}

int DeleteFileMethod(FileServiceCall& call) {
  std::string path;
  if (!call.Path(1, '\\', &path)) return MethodFailed;
  const std::uint32_t flags = OptionFlags(call.Argument(3), {{"Remove", DeleteDirectoryItself}, {"Ignore", 2}}) |
                              WhenMissingFlags(call.Argument(2));
  return call.FinishDelete(DeletePath(call.Call(), path, flags), flags);
}

// The third argument is a word, "=" and the delete flags in decimal ("Flags=1" recurses).
int RemoveDirectoryMethod(FileServiceCall& call) {
  std::string path;
  if (!call.Path(1, '\\', &path)) return MethodFailed;
  if (path.empty() || path.back() != '\\') path += '\\';
  const std::string word = call.Argument(3);
  const size_t equals = word.find('=');
  const std::uint32_t number = equals == std::string::npos ? 0 : Decimal(word.substr(equals + 1));
  const std::uint32_t flags = number | DeleteDirectoryItself | WhenMissingFlags(call.Argument(2));
  return call.FinishDelete(DeletePath(call.Call(), path, flags), flags);
}

int MakeDirectoryMethod(FileServiceCall& call) {
  std::string path;
  if (!call.Path(1, '\\', &path)) return MethodFailed;
  return call.Finish(MakeLocalDirectory(call.Call(), path));
}

int FileAttributesMethod(FileServiceCall& call) {
  std::string path;
  if (!call.Path(1, '\\', &path)) return MethodFailed;
  return call.Finish(SetPathAttributes(call.Call(), path, Decimal(call.Argument(2)), Decimal(call.Argument(3))));
}

// A shared Windows installation: the system directory does not lie in this station's Windows
// directory.
bool SharedWindows() {
  const std::string windows = win::GetWindowsDirectory() + "\\";
  std::string system = win::GetSystemDirectory();
  const size_t slash = system.find_last_of('\\');
  system = slash == std::string::npos ? std::string() : system.substr(0, slash + 1);
  return !win::EqualNoCase(windows, system);
}

// On a shared Windows installation nothing is installed: the file must already be there.
int StandAloneInstallMethod(FileServiceCall& call) {
  if (!SharedWindows()) return VersionInstallMethod(call);
  std::string source, destination;
  if (!call.SourcePath(&source) || !call.Path(2, '\\', &destination)) return MethodFailed;
  if (StandAloneFilePresent(source, destination, call.Executor().LocalName())) return MethodOk;
  *call.Message() = LoadMessage(3049);  // "In a shared Windows environment, the system directory must ..."
  return MethodFailed;
}

BuiltinMethod Method(Body body) {
  return [body](MethodExecutor& executor, const MethodLine& line, std::string* message, std::uint32_t* commandType) {
    return RunMethod(executor, line, message, commandType, body);
  };
}

}  // namespace

char PathSeparatorOf(const std::string& path) {
  if (path.compare(0, 2, "::") == 0) return ':';
  if (path.compare(0, 2, "\\\\") == 0) return '\\';
  if (std::count(path.begin(), path.end(), ':') >= 2) return ':';
  if (path.find('\\') != std::string::npos) return '\\';
  return '\0';
}

bool StandAloneFilePresent(std::string source, std::string destination, const std::string& station) {
  std::string mapped = source;
  if (TheDriveMapping().MapToLetter(&mapped, station, true)) source = mapped;
  mapped = destination;
  if (TheDriveMapping().MapToLetter(&mapped, station, true)) destination = mapped;
  std::string expanded, directory, name;
  if (!win::GetExpandedName(source, &expanded)) return true;
  localpath::SplitDirectory(expanded, &directory, &name);
  if (!destination.empty() && destination.back() == '\\') {
    destination += name;
  } else if (localpath::IsDirectory(destination)) {
    destination += "\\" + name;
  }
  return localpath::Exists(destination);
}

void RegisterFileServiceMethods(BuiltinMethods& table) {
  static const std::pair<const char*, Body> kMethods[] = {
      {"CopyFile", CopyFileMethod},           {"VersionInstall", VersionInstallMethod},
      {"DeleteFile", DeleteFileMethod},       {"MakeDirectory", MakeDirectoryMethod},
      {"RemoveDirectory", RemoveDirectoryMethod}, {"FileAttributes", FileAttributesMethod},
      {"ExpandArchive", ExpandArchiveMethod}, {"StandAloneInstall", StandAloneInstallMethod},
  };
  for (const auto& [name, body] : kMethods) table.Register("FileService", name, Method(body));
}

const BuiltinMethods& FileServiceMethods() {
  static const BuiltinMethods table = [] {
    BuiltinMethods t;
    RegisterFileServiceMethods(t);
    return t;
  }();
  return table;
}

}  // namespace agent
