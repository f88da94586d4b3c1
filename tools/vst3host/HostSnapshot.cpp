#include "HostSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "HostCommands.h"
#include "HostEditorRig.h"
#include "HostPlugin.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"

namespace qel {
namespace host {

namespace {

constexpr double kTick = 1.0 / 40.0;
// Interface time after the audio, for the last frames and fades to finish.
constexpr double kSettleSeconds = 1.0;
// Interface time after a window opens, for its fade-in and first paints.
constexpr double kOpenSeconds = 1.0;
// The main window's output meter behind its level read-outs.
const char* const kOutputMeter = "meter-out-base";

// The picture of `renderer`'s window and its colours.
CErrorTrace* readWindow(CEditorRig& rig, CWindowRenderer* renderer, CSnapshotResult& out) {
    if (CErrorTrace* e = rig.readPicture(out.rgba, &out.width, &out.height, renderer)) return QEL_PASS(e);
    out.colourCount = countColours(out.rgba);
    return nullptr;
}

// The window renderer of a root view, or null.
CWindowRenderer* rendererOf(CObject* rootView) {
    return rootView ? dynamic_cast<CWindowRenderer*>(rootView->findChild(CString("window-renderer"))) : nullptr;
}

// The latest window `opener` opened (a child root view with a created
// renderer), or null.
CWindowRenderer* openedWindow(CObject* opener) {
    for (int32_t i = opener->getChildCount() - 1; i >= 0; --i) {
        CWindowRenderer* r = rendererOf(opener->getChild(i));
        if (r && r->isCreated() && r->getNativeWindow()) return r;
    }
    return nullptr;
}

// What the main window shows: the live spectrum view's place and 1 kHz
// column, and the output meter's read-outs.
void readMainViews(CView* main, CSnapshotResult& out) {
    auto* container = static_cast<CSpectrumContainer*>(
        findBelow(main, [](CObject* o) { return dynamic_cast<CSpectrumContainer*>(o) != nullptr; }));
    CSpectrum* spectrum = container ? container->getMainSlot().primaryView : nullptr;
    if (spectrum && spectrum->area) {
        const CViewRect& r = spectrum->area->totalRect;
        out.spectrumLeft = int32_t(std::lround(r.x));
        out.spectrumTop = int32_t(std::lround(r.y));
        out.spectrumRight = int32_t(std::lround(r.x + r.width));
        out.spectrumBottom = int32_t(std::lround(r.y + r.height));
        out.spectrumOneKhzX = spectrum->frequencyToX(1000.0);
    }
    auto* meter =
        dynamic_cast<CLevelMeterBase*>(findBelow(main, [](CObject* o) { return o->getName().equals(kOutputMeter); }));
    auto* values = meter ? dynamic_cast<CValueList*>(meter->findChild(CString("values"))) : nullptr;
    out.meterLevels.clear();
    if (!values) return;
    for (int32_t i = 0; i < values->getItemCount(); ++i) {
        const CString u = values->getTexts()[i].toUtf8();
        const std::string text(u.c8(), size_t(u.length()));
        out.meterLevels.push_back(std::strtod(text.c_str(), nullptr));  // "-inf" too
    }
}

// Finds the button below `from` that opens `popupTag` (the view whose
// command names the tag) and runs the event its command answers, as a click
// on it does; the button in *button.
CErrorTrace* clickOpener(CView* from, const char* popupTag, CObject** button) {
    CObject* params = findBelow(from, [popupTag](CObject* o) {
        return o->hasAttr(CString("popup-tag")) && o->getAttrString(CString("popup-tag")).equals(popupTag);
    });
    CObject* command = params ? params->getOwner() : nullptr;
    *button = command ? command->getOwner() : nullptr;
    if (!*button) return QEL_ERROR("the window has no button that opens \"%1\"", popupTag);
    CAttrMap at;
    const CString event = command->getAttrString(CString("on-event"));
    return QEL_PASS((*button)->runEvent(event, &at));
}

// Opens the window `windowTag` from the main window, lets it settle and
// clicks its button that opens `popupTag`; that button in *button.
CErrorTrace* clickOpenerIn(CEditorRig& rig, CView* main, const char* windowTag, const char* popupTag,
                           CObject** button) {
    CObject* windowButton = nullptr;
    if (CErrorTrace* e = clickOpener(main, windowTag, &windowButton)) return QEL_PASS(e);
    for (double t = 0.0; t < kOpenSeconds; t += kTick) rig.turn(kTick);
    CWindowRenderer* window = openedWindow(windowButton);
    CView* windowRoot = window ? window->getRootView() : nullptr;
    if (!windowRoot) return QEL_ERROR("the window \"%1\" did not open", windowTag);
    return QEL_PASS(clickOpener(windowRoot, popupTag, button));
}

// Opens `which` from the main window and lets it settle; its renderer in
// *window. The progress window stays open at 40 %.
CErrorTrace* openWindow(CEditorRig& rig, CView* main, CSnapshotWindow which, CWindowRenderer** window) {
    *window = nullptr;
    CObject* opener = main;
    switch (which) {
        case CSnapshotWindow::main:
            *window = rig.renderer();
            return nullptr;
        case CSnapshotWindow::presets:
        case CSnapshotWindow::staticEditor:
        case CSnapshotWindow::settings:
        case CSnapshotWindow::routing:
            if (CErrorTrace* e = clickOpener(main, snapshotWindowTag(which), &opener)) return QEL_PASS(e);
            break;
        case CSnapshotWindow::colors:
            // Through the settings window, as a user opens it.
            if (CErrorTrace* e = clickOpenerIn(rig, main, snapshotWindowTag(CSnapshotWindow::settings),
                                               snapshotWindowTag(which), &opener))
                return QEL_PASS(e);
            break;
        case CSnapshotWindow::channelLabels:
        case CSnapshotWindow::groupNames:
            // Through the routing window, as a user opens them.
            if (CErrorTrace* e = clickOpenerIn(rig, main, snapshotWindowTag(CSnapshotWindow::routing),
                                               snapshotWindowTag(which), &opener))
                return QEL_PASS(e);
            break;
        case CSnapshotWindow::error:
            main->showErrorMessage(CString("No 'Reference' spectrum selected"), CString("Match Spectrum"), false);
            break;
        case CSnapshotWindow::progress: {
            CProgressBar* bar = nullptr;
            if (CErrorTrace* e = CProgressBar::open(main, &bar, CString("Loading PCM sound file"), false, false))
                return QEL_PASS(e);
            rig.turn(kTick);
            if (CErrorTrace* e = bar->setProgress(0.4)) return QEL_PASS(e);
            break;
        }
    }
    for (double t = 0.0; t < kOpenSeconds; t += kTick) rig.turn(kTick);
    *window = openedWindow(opener);
    if (!*window) return QEL_ERROR("the window \"%1\" did not open", kSnapshotWindowNames[int(which)]);
    return nullptr;
}

}  // namespace

const char* snapshotWindowTag(CSnapshotWindow window) {
    switch (window) {
        case CSnapshotWindow::presets:
            return "ui:win-preset-manager";
        case CSnapshotWindow::colors:
            return "ui:uicolor-editor";
        case CSnapshotWindow::staticEditor:
            return "ui:specstatic-editor";
        case CSnapshotWindow::settings:
            return "ui:win-settings";
        case CSnapshotWindow::routing:
            return "ui:win-channel-routing";
        case CSnapshotWindow::channelLabels:
            return "ui:win-channel-label-setup";
        case CSnapshotWindow::groupNames:
            return "ui:win-group-name-setup";
        default:
            return nullptr;
    }
}

bool parseSnapshotWindow(const char* name, CSnapshotWindow& out) {
    for (size_t i = 0; i < std::size(kSnapshotWindowNames); ++i)
        if (!std::strcmp(name, kSnapshotWindowNames[i])) {
            out = CSnapshotWindow(i);
            return true;
        }
    return false;
}

int32_t countColours(const std::vector<uint8_t>& rgba) {
    std::unordered_set<uint32_t> seen;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        seen.insert(uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
    return int32_t(seen.size());
}

CErrorTrace* runSnapshot(const CHostAudio& audio, const CSnapshotOptions& options, CSnapshotResult& out) {
    out = CSnapshotResult();
    if (!(options.scale >= 0.5 && options.scale <= 4.0)) return QEL_ERROR("the scale must be 0.5 to 4");
    if (options.blockSize < 1 || options.blockSize > 4096) return QEL_ERROR("the block size must be 1 to 4096");
    if (!(options.idleSeconds >= 0.0 && options.idleSeconds <= 3600.0))
        return QEL_ERROR("the idle time must be 0 to 3600 seconds");
    if (audio.channels.empty() || !(audio.sampleRate >= 8000.0 && audio.sampleRate <= 768000.0))
        return QEL_ERROR("no audio to process");

    out.window = options.window;
    CEditorRig rig;
    if (CErrorTrace* e = rig.openPlugin()) return QEL_PASS(e);
    // The first open loads what every later one shares: a warm-up.
    if (CErrorTrace* e = rig.openView(&out.firstOpenMs)) return QEL_PASS(e);
    rig.editor.close();
    if (CErrorTrace* e = rig.openView(&out.openMs)) return QEL_PASS(e);

    if (CErrorTrace* e = rig.setScale(options.scale)) return QEL_PASS(e);

    if (CErrorTrace* e = rig.feedAudio(audio, options.blockSize, kTick, &out.frames)) return QEL_PASS(e);
    CView* main = rig.renderer() ? rig.renderer()->getRootView() : nullptr;
    if (!main) return QEL_ERROR("the editor has no main view");
    readMainViews(main, out);
    for (double t = 0.0; t < kSettleSeconds; t += kTick) rig.turn(kTick);
    CWindowRenderer* window = nullptr;
    if (CErrorTrace* e = openWindow(rig, main, options.window, &window)) return QEL_PASS(e);
    if (CErrorTrace* e = readWindow(rig, window, out)) return QEL_PASS(e);

    if (options.idleSeconds > 0.0) {
        // The real clock now, as a host's idle loop runs it.
        CEditorLoad idle;
        if (CErrorTrace* e = runEditorLoad(rig, options.idleSeconds, nullptr, options.blockSize, idle))
            return QEL_PASS(e);
        out.idleSeconds = idle.seconds;
        out.idleCpuPercent = 100.0 * idle.processCpu / idle.seconds;
    }
    return nullptr;
}

std::string formatSnapshot(const CSnapshotResult& r) {
    std::string out;
    printTo(out, "editor opened in %.1f ms (first %.1f ms)\n", r.openMs, r.firstOpenMs);
    printTo(out, "audio with the editor open: %lld frames\n", static_cast<long long>(r.frames));
    if (r.window == CSnapshotWindow::main)
        printTo(out, "editor picture: %dx%d, %d colours\n", r.width, r.height, r.colourCount);
    else
        printTo(out, "window \"%s\": %dx%d, %d colours\n", kSnapshotWindowNames[int(r.window)], r.width, r.height,
                r.colourCount);
    if (std::isfinite(r.spectrumOneKhzX))
        printTo(out, "spectrum: columns %d..%d, 1 kHz at %.1f\n", r.spectrumLeft, r.spectrumRight, r.spectrumOneKhzX);
    if (!r.meterLevels.empty()) {
        std::string levels;
        for (double v : r.meterLevels) printTo(levels, "%s%.1f", levels.empty() ? "" : ", ", v);
        printTo(out, "meters at the end of the audio: %s dB\n", levels.c_str());
    }
    if (r.idleCpuPercent >= 0.0)
        printTo(out, "idle CPU: %.1f %% of one core over %.3g s\n", r.idleCpuPercent, r.idleSeconds);
    return out;
}

}  // namespace host
}  // namespace qel
