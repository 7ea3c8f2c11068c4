// fleetmgr seal and insert: scripts authored with the agent's own script code.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "agent/methods/file_op_context.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "peers/fleetmgr/commands.h"
#include "peers/fleetmgr/manager_station.h"
#include "peers/fleetmgr/master_lock.h"

namespace fleetmgr {

namespace {

// Seals the lines of a text, or inserts a distribution into a master script. Both commands check
// their options, open the manager station and only then choose the seed, since ChooseSeed takes
// the default seed from the context that OpenManagerStation fills. The seed is not handed on as an
// argument: it is set process-wide for the sealing that follows. An unknown option returns 2,
// other failures 1.
int Fail(const char* command, const std::string& what) {
  std::fprintf(stderr, "fleetmgr %s: %s\n", command, what.c_str());
  return 1;
}

// The seed lines are sealed with: --seed in the site's radix, else the site's default seed.
bool ChooseSeed(const FleetOptions& o, const ManagerContext& ctx, std::string* err) {
  uint32_t seed = ctx.site.defaultSeed;
  // A bad --seed stops the command instead of falling back on the default: the meter, for one,
  // refuses a user line whose seed is not in its script's Password.
  if (o.Has("seed") && !agent::ParseSeed(o.Text("seed"), &seed)) {
    *err = "--seed must be a number in the site's radix " + std::to_string(ctx.site.sealRadix);
    return false;
  }
  agent::SetSealSeed(seed);
  return true;
}

bool ReadAll(const std::string& path, std::string* text) {
  std::stringstream s;
  if (path == "-") {
    s << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    s << in.rdbuf();
  }
  *text = s.str();
  return true;
}

}  // namespace

int RunSeal(const FleetOptions& o) {
  if (!OnlyKnownOptions(o, {"root", "site", "in", "out", "seed"})) return 2;
  ManagerContext ctx;
  std::string err, text;
  if (!OpenManagerStation(o.Text("root"), o.Text("site"), &ctx, &err) || !ChooseSeed(o, ctx, &err))
    return Fail("seal", err);
  const std::string in = o.Text("in", "-"), outPath = o.Text("out", "-");
  // The input is read whole and sealed in memory before the output is opened, so --in and --out
  // may name the same file, and a line too long to seal leaves the old output untouched.
  if (!ReadAll(in, &text)) return Fail("seal", in + ": cannot be read");
  std::string sealed;
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    // Without this the carriage return of a CRLF input would be sealed as part of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line stays empty: sealed it would be no valid line at all.
    if (!line.empty() && !agent::SealLine(line))
      return Fail("seal", in + ": line " + std::to_string(n) + " is too long to seal");
    // Every line gets CRLF, also a last one that had no newline: "A\n\nB" becomes sealed A, an
    // empty line and sealed B, each ended alike.
    sealed += line + "\r\n";
  }
  if (outPath == "-") {
    std::fwrite(sealed.data(), 1, sealed.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out << sealed;
  out.flush();
  // Tested after the flush, so a file that could not be opened and a write that failed late are
  // both reported.
  return out ? 0 : Fail("seal", outPath + ": cannot be written");
}

int RunInsert(const FleetOptions& o) {
  if (!OnlyKnownOptions(o,
                        {"root", "site", "script", "lines", "id", "name", "time", "field3", "field4", "flags", "seed"}))
    return 2;
  ManagerContext ctx;
  std::string err, script, lines;
  if (!OpenManagerStation(o.Text("root"), o.Text("site"), &ctx, &err) || !ChooseSeed(o, ctx, &err))
    return Fail("insert", err);
  if (!FilesDosPath(o.Text("script"), &script, &err) || !FilesDosPath(o.Text("lines"), &lines, &err))
    return Fail("insert", err);
  if (o.Text("id").empty() || o.Text("name").empty()) return Fail("insert", "--id and --name are required");
  // An absent --flags means 0, while one that is given but cannot be read leaves the optional
  // empty and is refused below.
  auto flags = o.Has("flags") ? o.Number("flags") : std::optional<unsigned long long>(0);
  // The upper bound keeps the later cast to 32 bits exact; 0x100000000 would otherwise turn into
  // 0.
  if (!flags || *flags > 0xFFFFFFFFull) return Fail("insert", "--flags takes a 32-bit number (0x.. for hexadecimal)");
  agent::DistributionHeader header{o.Text("id"), o.Text("field3"), o.Text("field4"), o.Text("name"), o.Text("time")};
  agent::FileOpContext fileOp;
  MasterLock turn(ctx.root);  // serve may be writing a reported variable into the same copy
  if (!turn) return Fail("insert", ctx.root + "/masters.lock: cannot be opened");
  if (!agent::InsertDistribution(fileOp, script, lines, header, static_cast<uint32_t>(*flags)))
    return Fail("insert", script + ": " + fileOp.ErrorMessage());
  std::printf("inserted distribution %s (%s) into %s\n", header.identifier.c_str(), header.name.c_str(),
              o.Text("script").c_str());
  return 0;
}

}  // namespace fleetmgr
