// Before every test, process-wide state goes back to what a new process finds: the
// environment as the binary started with it, and each library's state through its test-only
// reset. A test binary then passes run whole and shuffled as well as one test per process.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support {

class FreshState : public testing::EmptyTestEventListener {
  public:
    explicit FreshState(std::vector<void (*)()> resets) : resets_(std::move(resets)) {
        for (char** entry = environ; *entry; ++entry)
            environment_.emplace_back(*entry);
    }

    void OnTestStart(const testing::TestInfo&) override {
        ::clearenv();
        for (const std::string& entry : environment_) {
            std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        for (auto reset : resets_)
            reset();
    }

  private:
    std::vector<void (*)()> resets_;
    std::vector<std::string> environment_;
};

// Registers the listener; a test binary calls it once, from a static initialiser.
inline bool install_fresh_state(std::vector<void (*)()> resets) {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshState(std::move(resets)));
    return true;
}

} // namespace testing_support
