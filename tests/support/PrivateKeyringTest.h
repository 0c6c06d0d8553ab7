// The GoogleTest fixture for tests against a private GNOME Keyring
// (support/PrivateKeyring.h). Each test body starts with
// "if (outerRun()) return;": the outer run only starts the inner one and
// checks that its one test passed.
//
// Threading: the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/PrivateKeyring.h"

namespace wztest {

class PrivateKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = PrivateKeyring::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (PrivateKeyring::inside()) {
      std::string failure = m_keyring.start();
      ASSERT_TRUE(failure.empty()) << failure;
      return;
    }
    m_outer = true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    PrivateKeyring::Run run = PrivateKeyring::runInside(
        {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    EXPECT_TRUE(run.ended) << "the private session did not end in time:\n" << run.output;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
  }

  bool outerRun() const { return m_outer; }

 private:
  bool m_outer = false;
  PrivateKeyring m_keyring;
};

}  // namespace wztest
