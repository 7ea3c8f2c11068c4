// A pending method line that restarts the system counts as done before the restart (so the
// line does not ask again after it) and is put back when the system stays up.
#include <gtest/gtest.h>

#include <functional>

#include "agent/core/method_line_executor.h"
#include "agent/core/work_queue.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "tests/log/log_fixture.h"

namespace {

const char kPending[] = "C:\\AGENT\\WSAGENT.OEX";

// Each line "prepares" a restart; with `resume` the system then stays up.
class RestartingExecutor : public agent::MethodLineExecutor {
 public:
  int Execute(const std::string&) override {
    if (m_prepare) m_prepare();
    // What the file holds while the system goes down.
    Seen() = SeenFile();
    if (Resume() && m_resume) m_resume();
    return agent::MethodStop;
  }
  void SetRestartHooks(std::function<void()> prepare, std::function<void()> resume) override {
    m_prepare = std::move(prepare);
    m_resume = std::move(resume);
  }
  static std::string& Seen() {
    static std::string seen;
    return seen;
  }
  static bool& Resume() {
    static bool resume = false;
    return resume;
  }
  static std::function<std::string()> SeenFile;
  static std::unique_ptr<agent::MethodLineExecutor> Make() { return std::make_unique<RestartingExecutor>(); }

 private:
  std::function<void()> m_prepare, m_resume;
};
std::function<std::string()> RestartingExecutor::SeenFile;

class PendingRestartTest : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    ASSERT_TRUE(agent::SetSealSettings(agent::ShippedSealSettings()));
    RestartingExecutor::SeenFile = [this] { return ReadText(kPending); };
    agent::SetMethodExecutorFactory(RestartingExecutor::Make);
  }
  void TearDown() override {
    agent::SetMethodExecutorFactory(nullptr);
    agent::ClearSealSettings();
    LogFixture::TearDown();
  }
  static std::string Sealed(std::string text) {
    EXPECT_TRUE(agent::SealLine(text));
    return text;
  }
};

TEST_F(PendingRestartTest, TheRestartingLineIsMarkedBeforeTheRestartAndPutBackAfterNone) {
  const std::string restart = Sealed("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now");
  const std::string next = Sealed("OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 4, -next");
  WriteText(kPending, restart + "\r\n" + next + "\r\n");
  RestartingExecutor::Resume() = false;
  agent::RunPendingMethods(kPending);
  const std::string marked = ";" + restart.substr(1) + "\r\n" + next + "\r\n";
  EXPECT_EQ(RestartingExecutor::Seen(), marked);
  EXPECT_EQ(ReadText(kPending), marked);  // stopped: the next line waits for the next run

  WriteText(kPending, restart + "\r\n" + next + "\r\n");
  RestartingExecutor::Resume() = true;
  agent::RunPendingMethods(kPending);
  EXPECT_EQ(RestartingExecutor::Seen(), marked);
  EXPECT_EQ(ReadText(kPending), restart + "\r\n" + next + "\r\n");
}

}  // namespace
