// Instances made and released many times, with and without an editor: what
// an instance takes goes back when it is released, so the heap in use does
// not grow with the number of instances a session has seen.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>

#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/VstTestInstance.h"
#include "platform/Window.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESK_LIFETIME_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESK_LIFETIME_SANITIZED 1
#endif
#endif

namespace {

using namespace qel;
using namespace qel::vst;
using qel::vsttest::VstInstanceTest;

void* const kParent = reinterpret_cast<void*>(uintptr_t(0x4a00007));

// Bytes of the system allocator in use: small blocks and mapped ones.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

class VstLifetime : public VstInstanceTest {
protected:
    void SetUp() override {
        VstInstanceTest::SetUp();
        platform::windowSystemSetService(&windows);
    }
    void TearDown() override {
        EXPECT_EQ(windows.liveCount(), 0);
        platform::windowSystemSetService(nullptr);
        VstInstanceTest::TearDown();
    }

    // One instance made and released; with `editor`, its editor attached,
    // drawn and removed in between.
    void cycle(bool editor) {
        open();
        if (editor) {
            IPlugView* v = w->createView(kEditor);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
            windows.flushPaints();
            EXPECT_EQ(v->removed(), kResultOk);
            v->release();
        }
        drop();
    }

    // The heap's growth from after the first cycle to after the last.
    long long growth(int cycles, bool editor) {
        cycle(editor);
        const size_t first = heapInUse();
        for (int i = 1; i < cycles; ++i) cycle(editor);
        return static_cast<long long>(heapInUse()) - static_cast<long long>(first);
    }

    platform::CHeadlessWindowSystem windows;
};

constexpr long long kSlack = 5ll << 20;

TEST_F(VstLifetime, ReleasedInstancesGiveTheirMemoryBack) {
#ifdef TESK_LIFETIME_SANITIZED
    GTEST_SKIP() << "the sanitizers keep their own heap";
#endif
    const struct {
        bool editor;
        int cycles;
    } cases[] = {{false, 300}, {true, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editor ? "with editor" : "without editor");
        EXPECT_LT(growth(c.cycles, c.editor), kSlack);
    }
}

}  // namespace
