// Helper programs started with an argument vector: a fake program on PATH,
// written by the test, shows that arguments arrive unchanged and one by one,
// that its output is read without waiting and cut at the limit, and that
// programs that nobody waits for are reaped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "support/EnvScope.h"
#include "support/TempFolder.h"

using qel::platform::CProcessService;
using qel::platform::CProcessStatus;
using qel::platform::processService;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        // Prints each argument on a line of its own, then exits with $FAKE_EXIT.
        write("fake-echo", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\nexit ${FAKE_EXIT:-0}\n");
        write("fake-flood",
              "#!/bin/sh\ni=0\nwhile [ $i -lt 200 ]; do echo 0123456789012345678901234567890123456789; "
              "i=$((i+1)); done\n");
        write("fake-sleep", "#!/bin/sh\nsleep 30\n");
        path = std::make_unique<qeltest::CEnvScope>("PATH", (folder.path() + ":/usr/bin:/bin").c_str());
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder.file(name)) << text;
        ::chmod(folder.file(name).c_str(), 0755);
    }
    // Polls until the program ends (at most 10 s).
    CProcessStatus waitFor(uint64_t id, std::string& out, size_t limit) {
        CProcessStatus s;
        for (int i = 0; i < 1000 && !s.ended; ++i) {
            s = service()->poll(id, out, limit);
            if (!s.ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return s;
    }
    static CProcessService* service() { return processService(); }

    qeltest::CTempFolder folder{"tesk-process"};
    std::unique_ptr<qeltest::CEnvScope> path;
};

TEST_F(ProcessTest, ArgumentsArriveOneByOneAndUnchanged) {
    EXPECT_TRUE(service()->findProgram("fake-echo"));
    EXPECT_FALSE(service()->findProgram("no-such-program-here"));
    EXPECT_FALSE(service()->findProgram("/bin/sh"));

    const std::vector<std::string> argv{"fake-echo", "a b", "x&y;$(touch z)", "\\&", "é"};
    std::string error;
    const uint64_t id = service()->start(argv, true, error);
    ASSERT_NE(id, 0u) << error;
    std::string out;
    const CProcessStatus s = waitFor(id, out, 4096);
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_FALSE(s.overflow);
    EXPECT_EQ(out, "a b\nx&y;$(touch z)\n\\&\né\n");
    EXPECT_FALSE(std::ifstream("z").good());
    // The id is released with the end.
    EXPECT_TRUE(service()->poll(id, out, 4096).ended);
}

TEST_F(ProcessTest, ExitCodesOutputLimitsAndMissingPrograms) {
    qeltest::CEnvScope code("FAKE_EXIT", "3");
    std::string error, out;
    uint64_t id = service()->start({"fake-echo"}, true, error);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(waitFor(id, out, 100).exitCode, 3);

    id = service()->start({"fake-flood"}, true, error);
    ASSERT_NE(id, 0u);
    out.clear();
    const CProcessStatus s = waitFor(id, out, 1000);
    EXPECT_TRUE(s.ended);
    EXPECT_TRUE(s.overflow);
    EXPECT_EQ(out.size(), 1000u);

    EXPECT_EQ(service()->start({"no-such-program-here"}, true, error), 0u);
    EXPECT_NE(error.find("no-such-program-here"), std::string::npos);
    EXPECT_EQ(service()->start({}, true, error), 0u);
}

// A running program is not waited for: polls return at once, a released one
// is ended and reaped later, as are detached ones.
TEST_F(ProcessTest, NothingWaitsForARunningProgram) {
    std::string error, out;
    const uint64_t id = service()->start({"fake-sleep"}, true, error);
    ASSERT_NE(id, 0u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(service()->poll(id, out, 100).ended);
    service()->release(id);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

    ASSERT_TRUE(service()->startDetached({"fake-echo", "x"}, error)) << error;
    int left = 1;
    for (int i = 0; i < 1000 && left > 0; ++i) {
        left = service()->reapDetached();
        if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(service()->startDetached({"no-such-program-here"}, error));
}

}  // namespace
