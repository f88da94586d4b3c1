#include "HostEditor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "HostCommands.h"
#include "HostLoader.h"
#include "HostPlugin.h"
#include "HostWindow.h"

namespace qel {
namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// The host's loop turns every 10 ms, as a Linux host's UI loop does.
constexpr auto kPumpPeriod = std::chrono::milliseconds(10);
// Long enough for the editor's resizer to apply a size and draw it.
constexpr double kSettleMs = 300.0;
// The longest wait for a resize to reach the editor's window (a loaded machine
// with sanitizers takes its time; the wait ends as soon as it arrives).
constexpr double kResizeWaitMs = 5000.0;
// The host's audio set-up.
constexpr double kHostRate = 48000.0;
constexpr int32_t kHostBlock = 512;

CString sizeText(int width, int height) { return CString::fromInt(width).concat("x").concat(CString::fromInt(height)); }

// Turns the loop every pump period for `ms` milliseconds, or until `done`
// answers true; the answer of `done` at the end.
template <class F>
bool pumpFor(CHostRunLoop* loop, double ms, F done) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (msSince(start) >= ms) return false;
        loop->pump();
        std::this_thread::sleep_for(kPumpPeriod);
    }
    return true;
}

void pumpFor(CHostRunLoop* loop, double ms) {
    pumpFor(loop, ms, [] { return false; });
}

// The view's size; zero when getSize fails.
void viewSize(vst::IPlugView* view, int& width, int& height) {
    vst::ViewRect rect{};
    const bool ok = view->getSize(&rect) == vst::kResultTrue;
    width = ok ? int(rect.right - rect.left) : 0;
    height = ok ? int(rect.bottom - rect.top) : 0;
}

// The editor's window as a PNG file; an error when the window cannot be read.
CErrorTrace* writeSnapshot(CHostWindow& window, const std::string& path, std::string& out) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    if (!window.captureOnlyChild(rgba, width, height))
        return QEL_ERROR("the editor's window could not be read back (not one viewable 24- or 32-bit child)");
    if (CErrorTrace* e = writeRgbaPng(path, rgba, width, height)) return QEL_PASS(e);
    printTo(out, "snapshot: %s (%dx%d)\n", path.c_str(), width, height);
    return nullptr;
}

}  // namespace

CErrorTrace* runEditor(CHostLoader& loader, const CEditorOptions& options, std::string& out) {
    if (!(options.seconds > 0.0)) return QEL_ERROR("the idle time must be above 0 seconds");
    CHostWindow window;
    if (!window.isOpen()) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return QEL_ERROR("cannot open the X display: DISPLAY is not set");
        return QEL_ERROR("cannot open the X display \"%1\"", CString(display));
    }
    window.show();

    vst::PClassInfo info{};
    if (!findEffectClass(loader.factory(), info)) return QEL_ERROR("the factory offers no audio effect class");
    CPluginInstance plugin;
    if (CErrorTrace* e = plugin.open(loader.factory(), info.cid)) return QEL_PASS(e);

    // As on a stereo track of a host whose transport stands: stereo buses set
    // up and active, silent blocks on an audio thread all the while.
    const CHostAudio none;
    CProcessRig process(none, kHostBlock, false);
    process.silentInput = true;
    if (CErrorTrace* e = process.start(plugin.processor, plugin.component)) return QEL_PASS(e);
    struct CStop {
        CProcessRig& process;
        CPluginInstance& plugin;
        CHostAudioThread thread;
        ~CStop() {
            thread.stop();
            process.stop(plugin.processor, plugin.component);
        }
    } audio{process, plugin, {process, plugin.processor, kHostRate, kHostBlock}};
    audio.thread.start();

    auto* runLoop = new CHostRunLoop();
    auto* frame = new CHostPlugFrame(runLoop);
    struct CRelease {
        CHostRunLoop* loop;
        CHostPlugFrame* frame;
        ~CRelease() {
            frame->release();
            loop->release();
        }
    } release{runLoop, frame};

    // The first open loads what every later one shares: a warm-up.
    double firstMs = 0.0, openMs = 0.0;
    {
        CEditorView first;
        if (CErrorTrace* e = first.open(plugin.controller, frame, window.id(), firstMs, options.contentScale))
            return QEL_PASS(e);
        runLoop->pump();
        if (CErrorTrace* e = first.detach()) return QEL_PASS(e);
    }
    CEditorView editor;
    if (CErrorTrace* e = editor.open(plugin.controller, frame, window.id(), openMs, options.contentScale))
        return QEL_PASS(e);
    printTo(out, "editor opened in %.1f ms (first %.1f ms)\n", openMs, firstMs);

    // The host's window fits the view, as hosts do.
    int width = 0, height = 0, viewWidth = 0, viewHeight = 0;
    viewSize(editor.view, viewWidth, viewHeight);
    window.resize(viewWidth, viewHeight);
    if (!window.onlyChild(width, height))
        return QEL_ERROR("the host's window does not hold exactly one child after attached");
    if (width != viewWidth || height != viewHeight)
        return QEL_ERROR("the editor's window is %1, the view's size %2", sizeText(width, height),
                         sizeText(viewWidth, viewHeight));
    printTo(out, "editor window: %dx%d\n", width, height);

    // A size below the minimum comes back as the minimum, which is itself
    // accepted unchanged.
    vst::ViewRect small{0, 0, 500, 300};
    if (editor.view->checkSizeConstraint(&small) != vst::kResultTrue)
        return QEL_ERROR("checkSizeConstraint of 500x300 failed");
    const int minWidth = int(small.right - small.left), minHeight = int(small.bottom - small.top);
    vst::ViewRect again = small;
    if (minWidth < 500 || minHeight < 300 || editor.view->checkSizeConstraint(&again) != vst::kResultTrue ||
        again.right != small.right || again.bottom != small.bottom || again.left != 0 || again.top != 0)
        return QEL_ERROR("checkSizeConstraint of 500x300 answered %1, not a minimum", sizeText(minWidth, minHeight));
    printTo(out, "size constraint 500x300: answered %dx%d%s\n", minWidth, minHeight,
            minWidth == 500 && minHeight == 300 ? " (accepted as is)" : " (the minimum)");

    // Larger by the same proportion at any scale: 850x620 becomes 1000x700.
    const int largeWidth = (viewWidth * 20 + 8) / 17, largeHeight = (viewHeight * 35 + 15) / 31;
    const CString largeText = sizeText(largeWidth, largeHeight);
    vst::ViewRect large{0, 0, largeWidth, largeHeight};
    window.resize(largeWidth, largeHeight);
    if (editor.view->onSize(&large) != vst::kResultTrue) return QEL_ERROR("onSize of %1 was refused", largeText);
    viewSize(editor.view, viewWidth, viewHeight);
    if (viewWidth != largeWidth || viewHeight != largeHeight)
        return QEL_ERROR("after onSize of %1 the view reports %2", largeText, sizeText(viewWidth, viewHeight));
    const Clock::time_point resized = Clock::now();
    const bool reached = pumpFor(runLoop, kResizeWaitMs, [&] {
        return window.onlyChild(width, height) && width == largeWidth && height == largeHeight;
    });
    if (!reached)
        return QEL_ERROR("the editor's window stayed at %1 after onSize of %2", sizeText(width, height), largeText);
    printTo(out, "resize to %dx%d: accepted, editor window %dx%d after %.0f ms\n", largeWidth, largeHeight, width,
            height, msSince(resized));

    if (CErrorTrace* e = editor.detach()) return QEL_PASS(e);
    if (window.onlyChild(width, height)) return QEL_ERROR("the editor's window outlived removed");
    if (CErrorTrace* e = editor.attach(window.id())) return QEL_PASS(e);
    viewSize(editor.view, viewWidth, viewHeight);
    if (!window.onlyChild(width, height) || width != viewWidth || height != viewHeight)
        return QEL_ERROR("after attaching again the host's window does not hold one child of %1",
                         sizeText(viewWidth, viewHeight));
    printTo(out, "detached and attached again: editor window %dx%d\n", width, height);

    // The idle editor, once its first frames are drawn.
    pumpFor(runLoop, kSettleMs);
    const double cpuStart = processCpuSeconds();
    const Clock::time_point idleStart = Clock::now();
    pumpFor(runLoop, options.seconds * 1000.0);
    const double wall = msSince(idleStart) / 1000.0;
    const double cpu = processCpuSeconds() - cpuStart;
    printTo(out, "idle CPU: %.1f %% of one core over %.3g s\n", 100.0 * cpu / wall, options.seconds);

    if (!options.pngPath.empty())
        if (CErrorTrace* e = writeSnapshot(window, options.pngPath, out)) return QEL_PASS(e);

    if (CErrorTrace* e = editor.detach()) return QEL_PASS(e);
    editor.close();
    return nullptr;
}

}  // namespace host
}  // namespace qel
