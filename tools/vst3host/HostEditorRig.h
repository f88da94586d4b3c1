// The plug-in run in-process with its editor open on the headless window
// service, and the editor's cost while the interface's loop turns on the real
// clock, with or without audio going through the instance on a thread of its
// own.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "HostPlugin.h"
#include "Signal.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

namespace qel {

class CWindowRenderer;

namespace host {

// The main loop on a manual clock, the headless window service and the
// plug-in for one run; everything is closed and restored on every path.
// Main thread; the application started.
class CEditorRig {
public:
    CEditorRig();
    ~CEditorRig();
    CEditorRig(const CEditorRig&) = delete;
    CEditorRig& operator=(const CEditorRig&) = delete;

    // The factory's audio effect class, opened.
    [[nodiscard]] CErrorTrace* openPlugin();
    // Creates and attaches the editor and lets the window service deliver
    // its first paint; the wall time of all that in *ms.
    [[nodiscard]] CErrorTrace* openView(double* ms);
    // The open editor's renderer; null when none.
    CWindowRenderer* renderer() const;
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

// What a real-time run cost. CPU times in seconds.
struct CEditorLoad {
    double seconds = 0.0;     // wall time
    double processCpu = 0.0;  // every thread of the process
    double loopCpu = 0.0;     // the thread that turned the loop
    double audioCpu = 0.0;    // the audio thread (0 without audio)
    int64_t frames = 0;       // audio frames processed
    int64_t paints = 0;       // paints delivered to the editor's windows
    int64_t lateBlocks = 0;   // blocks begun more than a block's time late
};

// Turns the rig's loop every 10 ms for `seconds` of wall time, each turn
// moving the interface's clock by the wall time that passed, as a host's loop
// does. With `audio`, a thread of its own feeds it meanwhile (its first two
// channels, repeated) through the instance in blocks of `blockSize` frames at
// the real-time pace, as a host's audio thread does.
[[nodiscard]] CErrorTrace* runEditorLoad(CEditorRig& rig, double seconds, const CHostAudio* audio, int32_t blockSize,
                                         CEditorLoad& out);

}  // namespace host
}  // namespace qel
