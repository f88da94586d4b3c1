// The editor's cost while the interface's loop turns on the real clock, with
// or without audio going through the instance on a thread of its own.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "HostRig.h"
#include "Signal.h"

namespace qel {

namespace host {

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
