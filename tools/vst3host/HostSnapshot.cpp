#include "HostSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "HostCommands.h"
#include "HostEditorRig.h"
#include "HostPlugin.h"
#include "UI/CWindowRenderer.h"

namespace qel {
namespace host {

namespace {

// The interface's clock moves on by this much of audio time between pulls.
constexpr double kTick = 1.0 / 40.0;
// Interface time after the audio, for the last frames and fades to finish.
constexpr double kSettleSeconds = 1.0;

// Audio through the open editor's instance, the clock following audio time.
CErrorTrace* feedAudio(CEditorRig& rig, const CHostAudio& audio, int32_t blockSize, int64_t* frames) {
    CProcessRig process(audio, blockSize, false);
    if (CErrorTrace* e = process.start(rig.plugin.processor, rig.plugin.component)) return QEL_PASS(e);
    const int64_t total = audio.frameCount();
    const double tickFrames = audio.sampleRate * kTick;
    double nextTick = tickFrames;
    CErrorTrace* error = nullptr;
    int64_t pos = 0;
    while (pos < total) {
        const int32_t n = int32_t(std::min<int64_t>(blockSize, total - pos));
        if (process.process(rig.plugin.processor, n) != vst::kResultOk) {
            error = QEL_ERROR("process failed at frame %1", CString::fromInt64(pos));
            break;
        }
        pos += n;
        while (double(pos) >= nextTick) {
            rig.turn(kTick);
            nextTick += tickFrames;
        }
    }
    process.stop(rig.plugin.processor, rig.plugin.component);
    *frames = pos;
    return error;
}

// The window's frame (B,G,R,x as the service keeps it) as opaque R,G,B,A.
CErrorTrace* readWindow(CEditorRig& rig, CSnapshotResult& out) {
    CWindowRenderer* renderer = rig.renderer();
    platform::CNativeWindow* window = renderer ? renderer->getNativeWindow() : nullptr;
    if (!window) return QEL_ERROR("the editor has no window");
    int32_t width = 0, height = 0;
    if (!rig.windows.frameSize(window->id(), &width, &height)) return QEL_ERROR("the editor's window is gone");
    const std::vector<uint8_t> frame = rig.windows.frame(window->id());
    const size_t pixels = size_t(width) * size_t(height);
    if (width <= 0 || height <= 0 || frame.size() != pixels * 4)
        return QEL_ERROR("the editor's window holds no picture");
    out.width = width;
    out.height = height;
    out.rgba.resize(frame.size());
    for (size_t i = 0; i < pixels; ++i) {
        out.rgba[4 * i + 0] = frame[4 * i + 2];
        out.rgba[4 * i + 1] = frame[4 * i + 1];
        out.rgba[4 * i + 2] = frame[4 * i + 0];
        out.rgba[4 * i + 3] = 255;
    }
    out.colourCount = countColours(out.rgba);
    return nullptr;
}

}  // namespace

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

    CEditorRig rig;
    if (CErrorTrace* e = rig.openPlugin()) return QEL_PASS(e);
    // The first open loads what every later one shares: a warm-up.
    if (CErrorTrace* e = rig.openView(&out.firstOpenMs)) return QEL_PASS(e);
    rig.editor.close();
    if (CErrorTrace* e = rig.openView(&out.openMs)) return QEL_PASS(e);

    if (CErrorTrace* e = rig.setScale(options.scale)) return QEL_PASS(e);

    if (CErrorTrace* e = feedAudio(rig, audio, options.blockSize, &out.frames)) return QEL_PASS(e);
    for (double t = 0.0; t < kSettleSeconds; t += kTick) rig.turn(kTick);
    if (CErrorTrace* e = readWindow(rig, out)) return QEL_PASS(e);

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
    printTo(out, "editor picture: %dx%d, %d colours\n", r.width, r.height, r.colourCount);
    if (r.idleCpuPercent >= 0.0)
        printTo(out, "idle CPU: %.1f %% of one core over %.3g s\n", r.idleCpuPercent, r.idleSeconds);
    return out;
}

}  // namespace host
}  // namespace qel
