// The editor command on the built bundle: the whole run on an X server of the
// suite's own with its PNG read back, and the refusals without a display or
// with a bad idle time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostEditor.h"
#include "HostLoader.h"
#include "HostPlugin.h"
#include "HostTestUtil.h"
#include "HostWindow.h"
#include "PictureTestUtil.h"
#include "Signal.h"
#include "platform/XvfbServer.h"
#include "support/EnvScope.h"
#include "support/ErrorText.h"

// After the host's headers, whose names Xlib's macros (None, Bool) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace qel::host;
using qeltest::takeMessage;
namespace vst = qel::vst;

namespace {

uint32_t bigEndian32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

class HostEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server.start(290, 330, "2600x1024x24"); }
    static void TearDownTestSuite() { s_server.stop(); }

    void SetUp() override { ASSERT_EQ(takeMessage(m_loader.load(TESK_VST3_BUNDLE)), ""); }
    void TearDown() override { EXPECT_EQ(takeMessage(m_loader.unload()), ""); }

    // The editor command on the suite's server, idling 0.2 s, its picture
    // written into `folder`; the picture's path.
    std::string runEditorWithPicture(const hosttest::TempFolder& folder, std::string& out) {
        qeltest::CEnvScope display("DISPLAY", s_server.display().c_str());
        CEditorOptions options;
        options.seconds = 0.2;
        options.pngPath = folder.file("editor.png");
        EXPECT_EQ(takeMessage(runEditor(m_loader, options, out)), "") << out;
        return options.pngPath;
    }

    static qeltest::CXvfbServer s_server;
    CHostLoader m_loader;
};

qeltest::CXvfbServer HostEditorTest::s_server;

TEST_F(HostEditorTest, OpensResizesAndWritesTheSnapshot) {
    if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
    ASSERT_EQ(s_server.failure(), "");
    hosttest::TempFolder folder;
    std::string out;
    const std::string png = runEditorWithPicture(folder, out);
    ASSERT_FALSE(HasFailure());

    for (const char* line : {"editor window: 850x620\n", "size constraint 500x300: answered 840x380 (the minimum)\n",
                             "detached and attached again: editor window 1000x700\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "missing from:\n" << out;
    EXPECT_NE(out.find("snapshot: " + png + " (1000x700)\n"), std::string::npos) << out;
    // The resize reaches the editor's window before onSize returns; the bound
    // (goal 33 ms) leaves room for a loaded machine.
    const std::string resized = "resize to 1000x700: accepted, editor window 1000x700 after ";
    const size_t at = out.find(resized);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LT(std::stod(out.substr(at + resized.size())), 100.0) << out;

    // The file is a PNG of the resized window: 8-bit RGBA.
    std::ifstream file(png, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GE(bytes.size(), size_t(33));
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bigEndian32(bytes, 16), 1000u);
    EXPECT_EQ(bigEndian32(bytes, 20), 700u);
    EXPECT_EQ(bytes[24], 8);  // bit depth
    EXPECT_EQ(bytes[25], 6);  // colour type RGBA
}

// At the desktop's scale 2 (Xft.dpi 192) the host's pixels are twice the
// editor's units, from the first size to the resize; a content scale the host
// sets wins over the desktop's.
TEST_F(HostEditorTest, TheEditorTakesTheDesktopScaleUnlessTheHostSetsOne) {
    if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
    ASSERT_EQ(s_server.failure(), "");
    qeltest::CEnvScope display("DISPLAY", s_server.display().c_str());
    Display* session = XOpenDisplay(s_server.display().c_str());
    ASSERT_NE(session, nullptr);
    const char resources[] = "Xft.dpi:\t192\n";
    XChangeProperty(session, DefaultRootWindow(session), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), int(sizeof(resources) - 1));
    XSync(session, False);

    struct Case {
        double contentScale;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0.0,
         {"editor window: 1700x1240\n", "size constraint 500x300: answered 1680x760 (the minimum)\n",
          "resize to 2000x1400: accepted, editor window 2000x1400",
          "detached and attached again: editor window 2000x1400\n"}},
        {1.5, {"editor window: 1275x930\n", "size constraint 500x300: answered 1260x570 (the minimum)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentScale);
        CEditorOptions options;
        options.seconds = 0.1;
        options.contentScale = c.contentScale;
        std::string out;
        ASSERT_EQ(takeMessage(runEditor(m_loader, options, out)), "") << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    }
    XDeleteProperty(session, DefaultRootWindow(session), XA_RESOURCE_MANAGER);
    XCloseDisplay(session);
}

// One instance of the bundle as a host keeps it: its window, its editor while
// open and its audio, which runs all the while.
struct CEditorSlot {
    explicit CEditorSlot(const CHostAudio& signal) : audio(signal, 512, false) {}
    CPluginInstance plugin;
    CHostWindow window;
    CProcessRig audio;
    CEditorView editor;
    bool open = false;
};

// Pixels that differ between two pictures of one size; all of them when the
// sizes differ.
size_t changedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); i += 4) changed += !std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i);
    return changed;
}

// Users keep several editors of the module open: each one draws the live
// spectrum at its frame rate however the others open and close, with the
// host's run loop (offered by the context and every frame, one loop for all)
// or without one (the plug-in's own thread drives).
TEST_F(HostEditorTest, EveryEditorKeepsDrawingWhileOthersOpenAndClose) {
    if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
    ASSERT_EQ(s_server.failure(), "");
    qeltest::CEnvScope display("DISPLAY", s_server.display().c_str());
    const CHostAudio signal = makeDefaultSignal(48000.0, 48000);
    vst::PClassInfo info{};
    ASSERT_TRUE(findEffectClass(m_loader.factory(), info));

    // Steps: "o" opens the editor of an instance, "c" closes it, "r" removes
    // the instance (its editor first).
    struct Case {
        int instances;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {2, {"o0", "o1", "c1", "c0"}},
        {3, {"o1", "o0", "o2", "c1", "r2", "o1", "c0", "c1"}},
    };
    for (const bool offersLoop : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (offersLoop ? "run loop, " : "no run loop, ") << c.instances << " instances");
            auto* runLoop = offersLoop ? new CHostRunLoop() : nullptr;
            auto* frame = new CHostPlugFrame(runLoop);
            std::vector<std::unique_ptr<CEditorSlot>> slots;
            for (int i = 0; i < c.instances; ++i) {
                slots.push_back(std::make_unique<CEditorSlot>(signal));
                CEditorSlot& slot = *slots.back();
                ASSERT_TRUE(slot.window.isOpen());
                // Side by side: the server keeps no pixels of a covered window.
                slot.window.move(i * 860, 0);
                slot.window.show();
                slot.plugin.host->setRunLoop(runLoop);
                ASSERT_EQ(takeMessage(slot.plugin.open(m_loader.factory(), info.cid)), "");
                ASSERT_EQ(takeMessage(slot.audio.start(slot.plugin.processor, slot.plugin.component)), "");
            }
            // The host's loop turns every 10 ms while each instance gets the
            // audio of that time.
            auto run = [&](double seconds) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                while (std::chrono::steady_clock::now() < end) {
                    for (auto& slot : slots)
                        if (slot->plugin.processor) slot->audio.process(slot->plugin.processor, 480);
                    if (runLoop) runLoop->pump();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
            for (const std::string& step : c.steps) {
                SCOPED_TRACE(step);
                CEditorSlot& slot = *slots[size_t(step[1] - '0')];
                if (step[0] == 'o') {
                    double ms = 0.0;
                    ASSERT_EQ(takeMessage(slot.editor.open(slot.plugin.controller, frame, slot.window.id(), ms)), "");
                    int width = 0, height = 0;
                    vst::ViewRect rect{};
                    ASSERT_EQ(slot.editor.view->getSize(&rect), vst::kResultTrue);
                    slot.window.resize(int(rect.right - rect.left), int(rect.bottom - rect.top));
                    EXPECT_TRUE(slot.window.onlyChild(width, height));
                    slot.open = true;
                } else {
                    slot.editor.close();
                    slot.open = false;
                    if (step[0] == 'r') {
                        slot.audio.stop(slot.plugin.processor, slot.plugin.component);
                        slot.plugin.close();
                    }
                }
                run(0.1);  // the first frames of a new editor
                // Every open editor draws new frames of the spectrum.
                std::vector<std::vector<uint8_t>> before(slots.size());
                for (size_t i = 0; i < slots.size(); ++i) {
                    int width = 0, height = 0;
                    if (slots[i]->open) {
                        ASSERT_TRUE(slots[i]->window.captureOnlyChild(before[i], width, height)) << i;
                    }
                }
                // Within 0.25 s on a quiet machine; ten times that before an
                // editor counts as standing.
                std::vector<size_t> changed(slots.size(), 0);
                for (int round = 0; round < 10; ++round) {
                    run(0.25);
                    bool all = true;
                    for (size_t i = 0; i < slots.size(); ++i) {
                        if (!slots[i]->open || changed[i] > 500) continue;
                        std::vector<uint8_t> after;
                        int width = 0, height = 0;
                        ASSERT_TRUE(slots[i]->window.captureOnlyChild(after, width, height)) << i;
                        changed[i] = changedPixels(before[i], after);
                        all = all && changed[i] > 500;
                    }
                    if (all) break;
                }
                for (size_t i = 0; i < slots.size(); ++i)
                    if (slots[i]->open) {
                        EXPECT_GT(changed[i], size_t(500)) << "editor " << i << " stands still";
                    }
            }
            for (auto& slot : slots) {
                slot->editor.close();
                if (slot->plugin.processor) slot->audio.stop(slot->plugin.processor, slot->plugin.component);
                slot->plugin.close();
            }
            slots.clear();
            frame->release();
            if (runLoop) runLoop->release();
        }
    }
}

// The editor command opens the instance as a host's stereo track does: where
// the editor of an instance that a host set up for stereo and feeds silent
// blocks differs from that of an instance never set up (one channel: one
// meter stripe, one channel in the status line), the command's picture is
// the stereo one.
TEST_F(HostEditorTest, TheEditorCommandShowsTheStereoTrackOfAHost) {
    if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
    ASSERT_EQ(s_server.failure(), "");
    hosttest::TempFolder folder;
    std::string out;
    const std::string png = runEditorWithPicture(folder, out);
    qeltest::CEnvScope display("DISPLAY", s_server.display().c_str());
    std::vector<uint8_t> shown;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(hosttest::readRgbaPng(png, shown, width, height)) << out;
    ASSERT_EQ(width, 1000);
    ASSERT_EQ(height, 700);

    // The two editors at the command's size, each after half a second.
    vst::PClassInfo info{};
    ASSERT_TRUE(findEffectClass(m_loader.factory(), info));
    const CHostAudio silence;
    std::vector<uint8_t> pictures[2];
    for (const bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "set up for stereo" : "never set up");
        auto* runLoop = new CHostRunLoop();
        auto* frame = new CHostPlugFrame(runLoop);
        {
            CEditorSlot slot(silence);
            ASSERT_TRUE(slot.window.isOpen());
            slot.window.show();
            ASSERT_EQ(takeMessage(slot.plugin.open(m_loader.factory(), info.cid)), "");
            slot.audio.silentInput = true;
            if (stereo) {
                ASSERT_EQ(takeMessage(slot.audio.start(slot.plugin.processor, slot.plugin.component)), "");
            }
            double ms = 0.0;
            ASSERT_EQ(takeMessage(slot.editor.open(slot.plugin.controller, frame, slot.window.id(), ms)), "");
            slot.window.resize(width, height);
            vst::ViewRect size{0, 0, width, height};
            ASSERT_EQ(slot.editor.view->onSize(&size), vst::kResultTrue);
            for (int turn = 0; turn < 50; ++turn) {
                if (stereo) slot.audio.process(slot.plugin.processor, 480);
                runLoop->pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            int w = 0, h = 0;
            ASSERT_TRUE(slot.window.captureOnlyChild(pictures[stereo ? 0 : 1], w, h));
            ASSERT_EQ(w, width);
            ASSERT_EQ(h, height);
            slot.editor.close();
            if (stereo) slot.audio.stop(slot.plugin.processor, slot.plugin.component);
            slot.plugin.close();
        }
        frame->release();
        runLoop->release();
    }
    auto rgbEqual = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t i) {
        return std::equal(a.begin() + i, a.begin() + i + 3, b.begin() + i);
    };
    size_t differing = 0, asStereo = 0;
    for (size_t i = 0; i < shown.size(); i += 4) {
        if (rgbEqual(pictures[0], pictures[1], i)) continue;
        ++differing;
        asStereo += rgbEqual(pictures[0], shown, i);
    }
    ASSERT_GT(differing, size_t(100));
    EXPECT_EQ(asStereo, differing) << "pixels where a stereo and a one-channel editor differ";
}

TEST_F(HostEditorTest, FailsWithoutADisplay) {
    struct Case {
        const char* display;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "cannot open the X display: DISPLAY is not set"},
        {":329.7", "cannot open the X display \":329.7\""},
    };
    for (const Case& c : cases) {
        qeltest::CEnvScope display("DISPLAY", c.display);
        std::string out;
        EXPECT_EQ(takeMessage(runEditor(m_loader, CEditorOptions{}, out)), c.message);
        EXPECT_EQ(out, "");
    }
}

TEST_F(HostEditorTest, RefusesAnIdleTimeOfZero) {
    CEditorOptions options;
    options.seconds = 0.0;
    std::string out;
    EXPECT_EQ(takeMessage(runEditor(m_loader, options, out)), "the idle time must be above 0 seconds");
}

}  // namespace
