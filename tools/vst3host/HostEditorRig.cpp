/*
 * Measures what the open editor costs by turning its loop for a stretch of wall time on the
 * calling thread, while a second thread may push audio through the same instance. The CPU clocks
 * are read after the processor has started and before it stops, so neither counts in the figures.
 */
#include "HostEditorRig.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Audio/VST/CVstFactory.h"
#include "HostCommands.h"

namespace qel {
namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// The host's loop turns every 10 ms.
constexpr auto kLoopPeriod = std::chrono::milliseconds(10);

}  // namespace

CErrorTrace* runEditorLoad(CEditorRig& rig, double seconds, const CHostAudio* audio, int32_t blockSize,
                           CEditorLoad& out) {
    out = CEditorLoad();
    if (audio && (audio->channels.empty() || !(audio->sampleRate >= kHostMinRate && audio->sampleRate <= kHostMaxRate)))
        return QEL_ERROR("no audio to process");
    if (blockSize < 1 || blockSize > 4096) return QEL_ERROR("the block size must be 1 to 4096");

    const CHostAudio none;
    CProcessRig process(audio ? *audio : none, blockSize, false);
    CHostAudioThread thread(process, rig.plugin.processor, audio ? audio->sampleRate : 0.0, blockSize);
    if (audio)
        if (CErrorTrace* e = process.start(rig.plugin.processor, rig.plugin.component)) return QEL_PASS(e);

    const double cpuStart = processCpuSeconds();
    const double loopCpuStart = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    if (audio) thread.start();
    Clock::time_point last = start;
    while (msSince(start) < seconds * 1000.0) {
        std::this_thread::sleep_for(kLoopPeriod);
        const Clock::time_point now = Clock::now();
        // The turn gets the measured gap, not the nominal 10 ms: after a sleep of 12 ms the
        // interface moves by 0.012 s and stays with the wall clock.
        out.paints += rig.turn(std::chrono::duration<double>(now - last).count());
        last = now;
    }
    // The audio thread ends before the process CPU time is read and before its counters are copied
    // below.
    if (audio) thread.stop();
    out.seconds = msSince(start) / 1000.0;
    out.loopCpu = threadCpuSeconds() - loopCpuStart;
    out.processCpu = processCpuSeconds() - cpuStart;
    if (audio) process.stop(rig.plugin.processor, rig.plugin.component);
    out.audioCpu = thread.cpu;
    out.frames = thread.frames;
    out.lateBlocks = thread.lateBlocks;
    if (thread.failed) return QEL_ERROR("process failed at frame %1", CString::fromInt64(thread.frames));
    return nullptr;
}

}  // namespace host
}  // namespace qel
