// Shared pieces of the script tests: a station with the shipped seal settings, sealed-line
// helpers and table-backed variable sources.
#pragma once

#include <string>
#include <vector>

#include "agent/script/line_reader.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "tests/script/table_variable_source.h"
#include "tests/support/station_test.h"

namespace scripttest {

class ScriptTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ASSERT_TRUE(agent::SetSealSettings(agent::ShippedSealSettings()));
  }
  void TearDown() override {
    agent::ClearSealSettings();
    StationTest::TearDown();
  }
};

// The line sealed with the current seed (no line end).
inline std::string Sealed(const std::string& text) {
  std::string line = text;
  EXPECT_TRUE(agent::SealLine(line)) << text;
  return line;
}

// A script file text from lines, each ended by CR/LF.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The texts of a file's lines as the reader cuts them.
inline std::vector<std::string> TextsOf(const std::string& content) {
  std::vector<std::string> texts;
  for (const agent::FileLine& line : agent::SplitLines(content)) texts.emplace_back(line.text);
  return texts;
}

// The texts after the seal (or the whole line) of every line of a file.
inline std::vector<std::string> UnsealedTextsOf(const std::string& content) {
  std::vector<std::string> texts;
  for (const agent::FileLine& line : agent::SplitLines(content)) {
    texts.emplace_back(agent::ScriptLine::Parse(line.text).text);
  }
  return texts;
}

// A table-backed source filled from name and value pairs.
inline testsupport::TableVariableSource SourceOf(
    std::initializer_list<std::pair<const std::string, std::string>> values) {
  testsupport::TableVariableSource source;
  for (const auto& [name, value] : values) source.Set(name, value);
  return source;
}

}  // namespace scripttest
