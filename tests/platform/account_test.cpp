// The station's account store: salted hashes only, names without case, rights and groups, and
// concurrent writers that never lose each other's accounts.
#include "platform/account.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/station_test.h"

namespace {

using namespace win;

// Each test fills the account store through the public functions, then checks both their results
// and the error code left by GetLastError. The fixture brings a station of its own, so the counts
// of listed accounts start from none. Only the password test looks under the functions, reading
// the store's text from the host disk. Names are often given in another case than the one they
// were added with, to cover lookup in the same step.
class AccountTest : public testsupport::StationTest {
 protected:
  std::string StoreText() const {
    std::ifstream in(m_root + "/security/accounts.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Both accounts get the same password, so a difference in their last fields can come only from the
// salt or the name, not from the input.
TEST_F(AccountTest, PasswordsAreKeptAsSaltedDigestsOnly) {
  ASSERT_TRUE(AddStationAccount("anne", "Pa55word-anne", {"Administrators"}, {"SeServiceLogonRight"}));
  ASSERT_TRUE(AddStationAccount("bert", "Pa55word-anne", {}, {}));
  const std::string text = StoreText();
  EXPECT_EQ(text.find("Pa55word"), std::string::npos);
  // An empty or unreadable store would pass the check above, so the scheme's name must be present
  // too.
  EXPECT_NE(text.find("pbkdf2-sha256"), std::string::npos);
  // The same password under two accounts gives two digests: each has its own salt.
  std::istringstream lines(text);
  std::string anne, bert;
  std::getline(lines, anne);
  std::getline(lines, bert);
  // Only the part from the last tab on is compared, because the whole lines differ anyway by name,
  // groups and rights.
  EXPECT_NE(anne.substr(anne.rfind('\t')), bert.substr(bert.rfind('\t')));
  EXPECT_TRUE(CheckStationAccountPassword("ANNE", "Pa55word-anne"));
  EXPECT_TRUE(CheckStationAccountPassword("bert", "Pa55word-anne"));
}

TEST_F(AccountTest, WrongPasswordsAndUnknownAccountsFailAlike) {
  ASSERT_TRUE(AddStationAccount("anne", "right", {}, {}));
  struct Row {
    const char* name;
    const char* password;
  } rows[] = {{"anne", "Right"}, {"anne", ""}, {"anne", "right "}, {"nobody", "right"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "/" + row.password);
    EXPECT_FALSE(CheckStationAccountPassword(row.name, row.password));
    // One error code serves both cases, so a caller cannot learn from it whether a name exists.
    EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
  }
}

TEST_F(AccountTest, NamesAreUniqueWithoutCaseAndMustBeClean) {
  ASSERT_TRUE(AddStationAccount("Anne", "x", {}, {}));
  EXPECT_FALSE(AddStationAccount("ANNE", "y", {}, {}));
  EXPECT_EQ(GetLastError(), ERROR_USER_EXISTS);
  // A tab or a line feed inside a name would break the store's own layout of one line per account
  // with tabs between fields.
  for (const char* bad : {"", "a\tb", "dom\\anne", "a|b", "a,b", "a\nb"}) {
    EXPECT_FALSE(AddStationAccount(bad, "x", {}, {})) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  // The size is asserted first because the next line indexes the list; the spelling first added
  // stays.
  ASSERT_EQ(ListStationAccounts().size(), 1u);
  EXPECT_EQ(ListStationAccounts()[0].name, "Anne");
}

TEST_F(AccountTest, PasswordChangeAndRemoval) {
  ASSERT_TRUE(AddStationAccount("anne", "old", {}, {}));
  ASSERT_TRUE(SetStationAccountPassword("ANNE", "new"));
  EXPECT_FALSE(CheckStationAccountPassword("anne", "old"));
  EXPECT_TRUE(CheckStationAccountPassword("anne", "new"));
  EXPECT_FALSE(SetStationAccountPassword("nobody", "x"));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_USER);
  ASSERT_TRUE(RemoveStationAccount("Anne"));
  EXPECT_FALSE(RemoveStationAccount("anne"));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_USER);
  EXPECT_TRUE(ListStationAccounts().empty());
}

TEST_F(AccountTest, RightsAndGroups) {
  ASSERT_TRUE(AddStationAccount("anne", "x", {"Administrators", "Backup"}, {"SeTcbPrivilege"}));
  // The flag true adds and false takes away. The second right is already held in another case, so
  // just one is appended.
  ASSERT_TRUE(ChangeStationAccountRights("anne", {"SeServiceLogonRight", "setcbprivilege"}, true));
  StationAccount a;
  ASSERT_TRUE(FindStationAccount("ANNE", &a));
  EXPECT_EQ(a.rights, (std::vector<std::string>{"SeTcbPrivilege", "SeServiceLogonRight"}));
  ASSERT_TRUE(ChangeStationAccountRights("anne", {"SETCBPRIVILEGE"}, false));
  ASSERT_TRUE(FindStationAccount("anne", &a));
  EXPECT_EQ(a.rights, (std::vector<std::string>{"SeServiceLogonRight"}));
  EXPECT_TRUE(AccountIsOrBelongsTo("anne", "administrators"));
  // An account counts as belonging to itself, without any group of that name.
  EXPECT_TRUE(AccountIsOrBelongsTo("Anne", "ANNE"));
  EXPECT_FALSE(AccountIsOrBelongsTo("anne", "Guests"));
  EXPECT_FALSE(AccountIsOrBelongsTo("nobody", "Administrators"));
}

TEST_F(AccountTest, ConcurrentWritersKeepEveryAccount) {
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Names such as u0_0 and u3_4 never repeat across threads, so no add may fail as a
      // duplicate. Results are ignored here; a lost account shows in the final count of 4 * 5 =
      // 20.
      for (int i = 0; i < kEach; ++i) AddStationAccount("u" + std::to_string(t) + "_" + std::to_string(i), "pw", {}, {});
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ListStationAccounts().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
