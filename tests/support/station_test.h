// StationTest: a fresh station in its own temporary directory for every test. A failed test
// leaves its station in place and prints where it is.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/station.h"

namespace testsupport {

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Override to change the station before it is made (family, drives, shares, ...).
  virtual void Configure(win::StationConfig& cfg) { (void)cfg; }

  // Host path of a DOS path in this station (the path need not exist).
  std::string Host(const std::string& dosPath) const;
  // Writes bytes to a DOS path, creating parent directories on the host.
  void WriteText(const std::string& dosPath, const std::string& bytes) const;
  // The whole content of a DOS path; empty when it cannot be read.
  std::string ReadText(const std::string& dosPath) const;
  bool Exists(const std::string& dosPath) const;

  std::string m_root;  // host directory of the station
};

// A new empty temporary directory (removed by the caller or left for inspection on failure).
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& hostPath);

// A fresh station in a new temporary directory with a fixed drive C (drives/C), for programs
// that are no tests (benchmarks); its root, or empty with the reason in err.
std::string MakeStation(const std::string& prefix, std::string* err);

// Directory of the built programs (deskward, station, fleetmgr, ...).
std::string BinaryDir();

}  // namespace testsupport
