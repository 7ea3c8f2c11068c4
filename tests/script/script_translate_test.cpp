// Variable references of script lines, the method data length, and new scripts from templates.
#include <gtest/gtest.h>

#include "agent/log/agent_log.h"
#include "agent/script/instantiate_template.h"
#include "agent/script/translate_line.h"
#include "tests/script/script_test_support.h"

namespace {

using agent::TranslateLine;
using agent::TranslateMode;
using scripttest::Lines;
using scripttest::Sealed;
using scripttest::SourceOf;
using testsupport::TableVariableSource;

// Runs TranslateLine over script lines that hold %[NAME] references, and InstantiateTemplate over
// whole template files. TranslateLine edits the string it is given and reports success separately,
// so the tests look at both the return value and the text left behind. Values come from the
// fixture's in-memory table or from small tables made in a test. The seal seed, the install
// rewrite switch and the default source live outside the fixture: a test that changes the seed
// puts it back itself, and TearDown resets the other two.
class ScriptTranslateTest : public scripttest::ScriptTest {
 protected:
  void TearDown() override {
    // Both settings outlive the fixture, so a value left here would reach the next test. The
    // default source would also point at m_source after it is destroyed.
    agent::SetInstallRewrite(false);
    agent::SetDefaultVariableSource(nullptr);
    ScriptTest::TearDown();
  }
  // The table looks names up without regard to case. LOOP1 and LOOP2 refer to each other, A leads
  // on to B, and the lengths 300 and 259 lie beyond and exactly at the limit for one value.
  TableVariableSource m_source =
      SourceOf({{"SRC", "C:\\DIR\\"}, {"DST", "D:\\X"}, {"SELF", "%[SELF]"}, {"A", "%[B]x"}, {"B", "y"},
                {"LOOP1", "%[LOOP2]"}, {"LOOP2", "%[LOOP1]"}, {"AGENTTYPE", "USER"}, {"WORD", "Hello12"},
                {"LONG", std::string(300, 'v')}, {"HALF", std::string(259, 'h')}});
};

// A failure can leave the line whole or half done: row 2 meets the unknown name first and keeps
// even %[SRC], while row 3 has replaced %[SRC] before it reaches the unclosed reference. In row 1
// the value ends in a backslash and the text after it starts with one, yet only one remains.
TEST_F(ScriptTranslateTest, ReferencesInPlainLines) {
  struct Row {
    int n;
    std::string line;
    TranslateMode mode;
    bool ok;
    // An empty result means that only the return value is checked, as for the endless chain in row
    // 6.
    std::string result;
  } rows[] = {
      {1, "COPYFILE, %[SRC]\\a.txt, %[dst]", TranslateMode::Resolve, true, "COPYFILE, C:\\DIR\\a.txt, D:\\X"},
      {2, "X %[NOPE] %[SRC]", TranslateMode::Resolve, false, "X %[NOPE] %[SRC]"},
      {3, "X %[SRC] %[NOPE", TranslateMode::Resolve, false, "X C:\\DIR\\ %[NOPE"},
      {4, "X %[SELF] %[B]", TranslateMode::Resolve, true, "X %[SELF] y"},       // its own reference stays
      {5, "X %[A]", TranslateMode::Resolve, true, "X yx"},                     // values are translated too
      {6, "X %[LOOP1]", TranslateMode::Resolve, false, ""},                    // a chain that never ends stops
      {7, "T=%[AgentType] %[B]", TranslateMode::KeepAgentType, false, "T=%[AgentType] %[B]"},
      {8, "T=%[AgentType]", TranslateMode::Resolve, true, "T=USER"},
      {9, "%[LONG]", TranslateMode::Resolve, true, std::string(259, 'v')},     // values are cut to 259
      {10, "%[B]\n", TranslateMode::Resolve, true, "y\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string line = row.line;
    EXPECT_EQ(TranslateLine(line, &m_source, row.mode), row.ok);
    if (!row.result.empty()) {
      EXPECT_EQ(line, row.result);
    }
  }
}

TEST_F(ScriptTranslateTest, AResultBeyondTheBufferIsRefused) {
  std::string line;
  // Each value has 259 characters and is not cut, so twenty of them would make 5180.
  for (int i = 0; i < 20; ++i) line += "%[HALF]";
  EXPECT_FALSE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  EXPECT_LE(line.size(), agent::kMaxLineLength);
}

TEST_F(ScriptTranslateTest, SealedMethodLinesGetTheirLengthFieldBack) {
  // The sixth field holds 5, which fits neither the reference nor its value. Resealing must set it
  // to 7, the length of Hello12 without the dash.
  const std::string method = "OLE_OA1, SystemEditor, MessageBox, 1.00.00, 0, 5, -%[WORD]";
  std::string line = Sealed(method);
  ASSERT_TRUE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  std::string text;
  ASSERT_TRUE(agent::VerifySeal(line, &text));
  EXPECT_EQ(text, "OLE_OA1, SystemEditor, MessageBox, 1.00.00, 0, 7, -Hello12");
  // An unsealed line keeps its length field.
  line = method;
  ASSERT_TRUE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  EXPECT_EQ(line, "OLE_OA1, SystemEditor, MessageBox, 1.00.00, 0, 5, -Hello12");
  // A sealed plain line is sealed again and keeps its line feed.
  line = Sealed("COPYFILE, %[SRC]\\x, y\n");
  ASSERT_TRUE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  ASSERT_TRUE(agent::VerifySeal(line, &text));
  EXPECT_EQ(text, "COPYFILE, C:\\DIR\\x, y");
  // VerifySeal returns the text without the line feed, so the end of the raw line is checked
  // separately.
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(ScriptTranslateTest, InvalidSealedLinesAreLeftForTheInterpreter) {
  // The leading fields do not form a valid seal. Such a line comes back untouched and with true,
  // although %[NOPE] in a plain line makes the call fail.
  std::string line = "2, 0, COPYFILE, %[SRC], %[NOPE]";
  EXPECT_TRUE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  EXPECT_EQ(line, "2, 0, COPYFILE, %[SRC], %[NOPE]");
}

TEST_F(ScriptTranslateTest, InstallRewriteOnlyWhenSwitchedOn) {
  const std::string method = "OLE_OA1, FileService, StandAloneInstall, 1.00.00, 0, 3, -abc";
  std::string line = Sealed(method);
  ASSERT_TRUE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  std::string text;
  ASSERT_TRUE(agent::VerifySeal(line, &text));
  EXPECT_EQ(text, method);
  agent::SetInstallRewrite(true);
  // The line from the first pass is still sealed and serves as input again. Only the method name
  // changes, so the length stays 3 for abc, and VerifySeal passes because the line was sealed
  // anew.
  ASSERT_TRUE(TranslateLine(line, &m_source, TranslateMode::Resolve));
  ASSERT_TRUE(agent::VerifySeal(line, &text));
  EXPECT_EQ(text, "OLE_OA1, FileService, VersionInstall, 1.00.00, 0, 3, -abc");
}

TEST_F(ScriptTranslateTest, TheDefaultSourceStandsInForNone) {
  std::string line = "%[B]";
  // With neither an argument nor a default there is nothing to look B up in. The failed call
  // leaves the reference in place, which lets the second call resolve the same string.
  EXPECT_FALSE(TranslateLine(line, nullptr, TranslateMode::Resolve));
  agent::SetDefaultVariableSource(&m_source);
  EXPECT_TRUE(TranslateLine(line, nullptr, TranslateMode::Resolve));
  EXPECT_EQ(line, "y");
}

class ScriptTemplateTest : public ScriptTranslateTest {
 protected:
  void SetUp() override {
    ScriptTranslateTest::SetUp();
    // The agent directory decides where the log goes, and Log() reads it from this same path.
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\WSAGENT.LOG", "");
  }
  std::string Log() { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }
};

TEST_F(ScriptTemplateTest, NewScriptFromATemplate) {
  // The two commands are sealed under 500 and 600, then the running seed is put back.
  // InstantiateTemplate therefore has to take the seeds from the Password line: dw is 13 * 36 + 32
  // = 500 and go is 16 * 36 + 24 = 600.
  const uint32_t start = agent::CurrentSealSeed();
  agent::SetSealSeed(500);
  std::string commandA = Sealed("COPYFILE, %[SRC]f, x");
  agent::SetSealSeed(600);
  std::string commandB = Sealed("DELETE, %[AGENTTYPE]");
  agent::SetSealSeed(start);
  // The reference under [Control] is resolved, but the one under [Variables] stays as written, and
  // KEEP being unknown to both sources does no harm there.
  WriteText("C:\\T\\USER.TPL", Lines({"[Control]", "Password=dw,go", "AgentType=%[AGENTTYPE]", "[Variables]", "OWN=1",
                                      "UserDir=%[KEEP]", "[Commands]", commandA, commandB}));
  // Only the variables section is carried over, and its header matches in lower case. OWN=no loses
  // to the template's own OWN, and the blank before the equals sign of CARRIED is dropped while
  // the one after it stays.
  WriteText("C:\\T\\SOURCE.INI", Lines({"[variables]", "CARRIED = yes", "OWN=no", "[Other]", "NOT=this"}));
  TableVariableSource first = SourceOf({{"SRC", "C:\\S\\"}});
  // SRC is in both sources and the first one wins, giving C:\S\f. AGENTTYPE is only here, so the
  // lookup must go on to the second source.
  TableVariableSource second = SourceOf({{"AGENTTYPE", "USER"}, {"SRC", "second"}});
  agent::FileOpContext ctx;
  ASSERT_TRUE(agent::InstantiateTemplate(ctx, "C:\\T\\USER.TPL", "C:\\T\\NEW.INI", {"C:\\T\\SOURCE.INI", &first},
                                         {"", &second}));
  std::vector<std::string> out = scripttest::TextsOf(ReadText("C:\\T\\NEW.INI"));
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 8),
            (std::vector<std::string>{"[Control]", "Password=dw,go", "AgentType=USER", "[Variables]", "CARRIED= yes",
                                      "OWN=1", "UserDir=%[KEEP]", "[Commands]"}));
  // Each command line was validated with its own seed from the list and sealed again with it.
  std::string text;
  agent::SetSealSeed(500);  // "dw" in radix 36
  EXPECT_TRUE(agent::VerifySeal(out[8], &text));
  EXPECT_EQ(text, "COPYFILE, C:\\S\\f, x");
  agent::SetSealSeed(600);  // "go"
  EXPECT_TRUE(agent::VerifySeal(out[9], &text));
  EXPECT_EQ(text, "DELETE, USER");
  agent::SetSealSeed(start);
  EXPECT_EQ(agent::CurrentSealSeed(), start);
}

TEST_F(ScriptTemplateTest, FailuresAreLogged) {
  TableVariableSource source = SourceOf({{"X", "1"}});
  agent::FileOpContext ctx;
  EXPECT_FALSE(agent::InstantiateTemplate(ctx, "C:\\T\\MISSING.TPL", "C:\\T\\NEW.INI", {"", &source}, {"", &source}));
  EXPECT_NE(Log().find("Unable to find source file C:\\T\\MISSING.TPL"), std::string::npos);
  // X is known and UNKNOWN is not. The logged line shows 1 in place of %[X], so it is the partly
  // translated text that gets reported.
  WriteText("C:\\T\\USER.TPL", Lines({"[Commands]", "COPYFILE, %[X], %[UNKNOWN]"}));
  EXPECT_FALSE(agent::InstantiateTemplate(ctx, "C:\\T\\USER.TPL", "C:\\T\\NEW.INI", {"", &source}, {"", nullptr}));
  EXPECT_NE(Log().find("Variable ( COPYFILE, 1, %[UNKNOWN] ) is undefined"), std::string::npos) << Log();
  EXPECT_FALSE(Exists("C:\\T\\NEW.INI"));
  // This template has no references, so only the missing directory of the destination can make the
  // call fail.
  WriteText("C:\\T\\USER.TPL", Lines({"[Commands]", "SECURITY"}));
  EXPECT_FALSE(agent::InstantiateTemplate(ctx, "C:\\T\\USER.TPL", "C:\\NODIR\\NEW.INI", {"", &source}, {"", &source}));
  EXPECT_NE(Log().find("Unable to create destination file C:\\NODIR\\NEW.INI"), std::string::npos);
}

}  // namespace
