// Linked into every converter test program: before each test the options a
// terminal run needs are undone, so that no open waits for a retry and no
// run waits for a key, whatever the test before changed.
#include <gtest/gtest.h>

#include "state.h"

namespace {

class TestOptions : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        Kv_options = KV_OPTIONS_T{};
        Kv_options.Retry_seconds = 0;
        Kv_options.Key_wait = false;
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestOptions);
    return true;
}();

}  // namespace
