// The plug-in run in-process with its editor on a headless window service and
// a manual main-loop clock: what the snapshot and the input replay share.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CObject.h"
#include "HostPlugin.h"
#include "Signal.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

namespace qel {

class CWindowRenderer;

namespace host {

// The first object below `from` (depth first, `from` included) that `match`
// accepts, or null.
template <class F>
CObject* findBelow(CObject* from, F match) {
    if (!from) return nullptr;
    if (match(from)) return from;
    for (int32_t i = 0; i < from->getChildCount(); ++i)
        if (CObject* found = findBelow(from->getChild(i), match)) return found;
    return nullptr;
}

// The main loop, the window service and the plug-in for one run; everything
// is closed and restored on every path. Main thread; the application started.
class CEditorRig {
public:
    // Any id does for the host's window: the headless service only records it.
    static constexpr uint64_t kHostWindow = 0x51a9;

    CEditorRig();
    ~CEditorRig();
    CEditorRig(const CEditorRig&) = delete;
    CEditorRig& operator=(const CEditorRig&) = delete;

    // The first audio effect class of the plug-in's own factory, opened.
    [[nodiscard]] CErrorTrace* openPlugin();
    // Creates and attaches the editor (in `frame` when given) and lets the
    // window service deliver its first paint; the wall time of all that in *ms.
    [[nodiscard]] CErrorTrace* openView(double* ms, vst::IPlugFrame* frame = nullptr);
    // The editor's main window object; null while the editor is closed.
    CWindowRenderer* renderer() const;
    // Audio through the instance (`audio` repeating, its first two channels),
    // the interface turned by `tick` seconds each `tick` of audio time, so
    // that what it shows does not depend on the machine's speed.
    [[nodiscard]] CErrorTrace* feedAudio(const CHostAudio& audio, int32_t blockSize, double tick, int64_t* frames);
    // The picture of `window` (the main window when null; the frame the
    // service keeps as B,G,R,x) as opaque R,G,B,A rows in device pixels.
    [[nodiscard]] CErrorTrace* readPicture(std::vector<uint8_t>& rgba, int32_t* width, int32_t* height,
                                           CWindowRenderer* window = nullptr) const;
    // Sets the device pixels per interface point of the editor's window (the
    // editor lays itself out again) and turns the loop once.
    [[nodiscard]] CErrorTrace* setScale(double scale);
    // One turn of the interface: `seconds` of its clock, then the paints due.
    // Returns how many windows got a paint.
    int turn(double seconds);

    platform::CMainThreadGuard mainThread;
    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CHeadlessWindowSystem windows;
    CPluginInstance plugin;
    CEditorView editor;

private:
    platform::CMainLoop* m_previousLoop = nullptr;
    vst::IPluginFactory* m_factory = nullptr;
};

}  // namespace host
}  // namespace qel
