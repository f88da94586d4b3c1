#include "HostEditorRig.h"

#include <time.h>

#include <algorithm>
#include <atomic>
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

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A host's audio thread: blocks through the instance at the real-time pace
// until stopped.
class CAudioThread {
public:
    CAudioThread(CProcessRig& process, vst::IAudioProcessor* processor, double sampleRate, int32_t blockSize)
        : m_process(process), m_processor(processor), m_sampleRate(sampleRate), m_blockSize(blockSize) {}

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }

    double cpu = 0.0;
    int64_t frames = 0;
    int64_t lateBlocks = 0;
    bool failed = false;

private:
    void run() {
        const double cpuStart = threadCpuSeconds();
        const Clock::time_point start = Clock::now();
        const double blockSeconds = m_blockSize / m_sampleRate;
        while (!m_stop.load()) {
            const double due = double(frames) / m_sampleRate;
            if (std::chrono::duration<double>(Clock::now() - start).count() > due + blockSeconds) ++lateBlocks;
            if (m_process.process(m_processor, m_blockSize) != vst::kResultOk) {
                failed = true;
                break;
            }
            frames += m_blockSize;
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(frames) / m_sampleRate)));
        }
        cpu = threadCpuSeconds() - cpuStart;
    }

    CProcessRig& m_process;
    vst::IAudioProcessor* m_processor;
    double m_sampleRate;
    int32_t m_blockSize;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

CErrorTrace* runEditorLoad(CEditorRig& rig, double seconds, const CHostAudio* audio, int32_t blockSize,
                           CEditorLoad& out) {
    out = CEditorLoad();
    if (audio && (audio->channels.empty() || !(audio->sampleRate >= kHostMinRate && audio->sampleRate <= kHostMaxRate)))
        return QEL_ERROR("no audio to process");
    if (blockSize < 1 || blockSize > 4096) return QEL_ERROR("the block size must be 1 to 4096");

    const CHostAudio none;
    CProcessRig process(audio ? *audio : none, blockSize, false);
    CAudioThread thread(process, rig.plugin.processor, audio ? audio->sampleRate : 0.0, blockSize);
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
        out.paints += rig.turn(std::chrono::duration<double>(now - last).count());
        last = now;
    }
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
