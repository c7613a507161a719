/*
 * Runs retry_while_busy over scripted answers and checks its result, the number of tries and the
 * exact list of sleeps. The platform's sleep hook records each wait in the fixture, and the
 * attempt counts its own calls there too, so both records must be emptied before each case.
 */
#include "store/retry_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "store/codes.h"

namespace tlv {
namespace {

class RetryWhileBusyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::set_sleep_hook([this](int s) { sleeps_.push_back(s); });
  }
  // The hook captured this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { platform::testing::reset_all(); }

  // Runs the loop over an attempt that answers `answers` in turn (the last
  // one again once they run out): the loop's answer, tries counted.
  int run(const RetryPolicy& policy, std::vector<int> answers, LastTry last) {
    return retry_while_busy(
        policy,
        [&] {
          // Stays on the last answer once the script runs out, so {kBusy} means busy for ever. The
          // list must not be empty, as size() - 1 would wrap around.
          const std::size_t at = tries_ < answers.size() ? tries_ : answers.size() - 1;
          ++tries_;
          return answers[at];
        },
        last);
  }

  std::size_t tries_ = 0;
  std::vector<int> sleeps_;
};

TEST_F(RetryWhileBusyTest, TriesAndSleepsAsThePolicySays) {
  // Must be constexpr: the table turns its int tries into a size_t inside braces, which C++ allows
  // for constants alone.
  constexpr RetryPolicy kDefault{};
  struct Case {
    const char* label;
    RetryPolicy policy;
    std::vector<int> answers;
    LastTry last;
    int code;
    std::size_t tries;
    std::vector<int> sleeps;
  };
  // With {3, 5}, three busy tries give two sleeps of 5 under Answers and three under Sleeps.
  const Case cases[] = {
      {"default, always busy", {}, {kBusy}, LastTry::Answers, kBusy, kDefault.tries,
       std::vector<int>(kDefault.tries - 1, kDefault.wait_seconds)},
      {"always busy, answers after the last", {3, 5}, {kBusy}, LastTry::Answers, kBusy, 3, {5, 5}},
      {"always busy, sleeps after the last", {3, 5}, {kBusy}, LastTry::Sleeps, kBusy, 3, {5, 5, 5}},
      {"busy, then free", {3, 2}, {kBusy, 0}, LastTry::Sleeps, 0, 2, {2}},
      {"free at once", {3, 2}, {0}, LastTry::Sleeps, 0, 1, {}},
      {"busy, then missing", {3, 1}, {kBusy, kMissing}, LastTry::Answers, kMissing, 2, {1}},
      {"other failure ends at once", {3, 1}, {kOpenFailed}, LastTry::Sleeps, kOpenFailed, 1, {}},
      {"alternative outcome ends at once", {3, 1}, {1}, LastTry::Sleeps, 1, 1, {}},
      {"one try answers busy at once", {1, 7}, {kBusy}, LastTry::Answers, kBusy, 1, {}},
      {"no tries: busy without a try", {0, 1}, {0}, LastTry::Sleeps, kBusy, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tries_ = 0;
    sleeps_.clear();
    EXPECT_EQ(run(c.policy, c.answers, c.last), c.code);
    EXPECT_EQ(tries_, c.tries);
    EXPECT_EQ(sleeps_, c.sleeps);
  }
}

}  // namespace
}  // namespace tlv
