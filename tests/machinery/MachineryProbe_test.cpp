// Cases that the probes of the test machinery select by name (tests/machinery/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(MachineryProbe, Passes) { SUCCEED(); }

TEST(MachineryProbe, Skips) { GTEST_SKIP() << "a probe's skip"; }

TEST(MachineryProbe, Fails) { ADD_FAILURE() << "a probe's failure"; }

TEST(MachineryProbe, Hangs) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
