// Shared pieces of the script tests: a station with the shipped seal settings, sealed-line
// helpers and a variable source backed by a table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/methods/variable_source.h"
#include "agent/script/line_reader.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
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

class TableSource : public agent::VariableSource {
 public:
  TableSource(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}
  bool GetVariable(const std::string& name, std::string* value) override {
    for (const auto& [key, v] : m_values) {
      if (agent::EqualsNoCase(key, name)) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  uint32_t GetVariableFlags(const std::string& name) override {
    std::string ignored;
    return GetVariable(name, &ignored) ? 3 : 0;
  }

 private:
  std::map<std::string, std::string> m_values;
};

}  // namespace scripttest
