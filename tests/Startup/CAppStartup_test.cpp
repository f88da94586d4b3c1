/*
 * Loads a framework module at run time, questions it through its exported C functions, and unloads
 * it again. Start-up has finished by the time the open call returns, so its log lines are fetched
 * from the module afterwards. Shutdown runs inside the close call, so its lines must be pushed out
 * to a list in this program.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/AppTimingLine.h"
#include "platform/Module.h"

using namespace qel;

namespace {

std::vector<std::string>& unloadLines() {
    static std::vector<std::string> lines;
    return lines;
}

void collectUnloadLine(const char* line) { unloadLines().emplace_back(line); }

template <class F>
F symbol(void* module, const char* name) {
    // A missing symbol is expected as null and stays null through the cast; the test checks all
    // six pointers before calling one.
    return reinterpret_cast<F>(platform::moduleSymbol(module, name));
}

}  // namespace

// Loading the module runs the whole start-up, unloading the whole shutdown,
// the application first.
TEST(FrameworkModule, LoadStartsTheApplicationAndUnloadFinalizesIt) {
    char error[512] = {};
    void* module = platform::moduleOpen(TESK_APP_PROBE_MODULE, error, sizeof error);
    ASSERT_NE(module, nullptr) << error;

    auto lineCount = symbol<int (*)()>(module, "teskProbeLineCount");
    auto line = symbol<const char* (*)(int)>(module, "teskProbeLine");
    auto setSink = symbol<void (*)(void (*)(const char*))>(module, "teskProbeSetSink");
    auto hasApplication = symbol<int (*)()>(module, "teskProbeHasApplication");
    auto projectAttr = symbol<const char* (*)(const char*)>(module, "teskProbeProjectAttr");
    auto twoRoots = symbol<int (*)(int*, int*)>(module, "teskProbeTwoRoots");
    ASSERT_TRUE(lineCount && line && setSink && hasApplication && projectAttr && twoRoots);

    std::vector<std::string> start;
    // Copies each line, since the returned pointer refers to a string owned by the module.
    for (int i = 0; i < lineCount(); ++i) start.emplace_back(line(i));
    ASSERT_EQ(start.size(), 2u) << testing::PrintToString(start);
    EXPECT_EQ(start[0], "Initializing application...");
    EXPECT_TRUE(apptest::isTimingLine(start[1], "loadXMLData \"SharedData.xml\" init time: ")) << start[1];

    EXPECT_EQ(hasApplication(), 1);
    EXPECT_STREQ(projectAttr("app-vendor"), "Quelmar");
    EXPECT_STREQ(projectAttr("app-name"), "TESK Plus");
    int a = 0, b = 0;
    ASSERT_EQ(twoRoots(&a, &b), 0);
    EXPECT_NE(a, b);

    // Must precede the close: without a sink the module stores lines in its own memory, out of
    // reach once unloaded.
    setSink(collectUnloadLine);
    EXPECT_TRUE(platform::moduleClose(module));
    EXPECT_FALSE(platform::moduleIsLoaded(TESK_APP_PROBE_MODULE));
    ASSERT_FALSE(unloadLines().empty());
    EXPECT_EQ(unloadLines()[0], "Finalizing application...");
}
