// FamilyTest: a StationTest that runs once per Windows family (NT and 95).
#pragma once

#include <gtest/gtest.h>

#include "tests/support/station_test.h"

namespace testsupport {

class FamilyTest : public StationTest, public ::testing::WithParamInterface<win::Family> {
 protected:
  void Configure(win::StationConfig& cfg) override { cfg.family = GetParam(); }
  bool IsNt() const { return GetParam() == win::Family::NT; }
};

inline std::string FamilyName(const ::testing::TestParamInfo<win::Family>& param) {
  return param.param == win::Family::NT ? "NT" : "Win95";
}

}  // namespace testsupport

// Runs every TEST_P of suite once per family.
#define DESKWARD_PER_FAMILY(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Families, suite, ::testing::Values(win::Family::NT, win::Family::Win95), \
                           ::testsupport::FamilyName)
