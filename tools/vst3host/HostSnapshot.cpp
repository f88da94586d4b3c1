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

// The main window's picture and its colours.
CErrorTrace* readWindow(CEditorRig& rig, CSnapshotResult& out) {
    if (CErrorTrace* e = rig.readPicture(out.rgba, &out.width, &out.height)) return QEL_PASS(e);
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

    if (CErrorTrace* e = rig.feedAudio(audio, options.blockSize, kTick, &out.frames)) return QEL_PASS(e);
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
