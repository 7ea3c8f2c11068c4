// `station regedit import FILE` and `station regedit export KEY [FILE]`.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/regedit.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

// Moves registry text between host files and the station's registry. RunRegedit() loads the
// station before it looks at the words, then Import() hands a whole file to the registry parser,
// or Export() writes a key's text to a file or to standard output.
int Import(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error(kFailed, file + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  std::string err;
  if (!win::RegImportText(text.str(), &err)) return Error(kFailed, file + ": " + err);
  return kOk;
}

int Export(const std::string& key, const std::string* file) {
  std::string text, err;
  // The text is complete before the output file is opened, so a key that cannot be exported leaves
  // an existing file as it was.
  if (!win::RegExportText(key, &text, &err)) return Error(kFailed, err);
  if (!file) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? kOk : kFailed;
  }
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushed before the stream is tested, because a full disk may show only when the buffered text
  // is written out.
  out.flush();
  return out ? kOk : Error(kFailed, *file + ": cannot be written");
}

int RunRegedit(const std::vector<std::string>& args) {
  if (!LoadStationOrComplain()) return kUsage;
  if (args.size() == 2 && args[0] == "import") return Import(args[1]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "export")
    return Export(args[1], args.size() == 3 ? &args[2] : nullptr);
  return Error(kUsage, "usage: station regedit import FILE | station regedit export KEY [FILE]");
}

StationCommand g_regedit({"regedit", "import FILE | export KEY [FILE]",
                          "imports a REGEDIT4 file, or exports a key tree as one (to standard output without FILE)",
                          RunRegedit});

}  // namespace

}  // namespace station
