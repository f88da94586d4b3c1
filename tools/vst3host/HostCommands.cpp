/*
 * Appends to a caller's string a description of the plug-in in a loaded bundle, or the result of a
 * timed audio run through it. Both commands find the audio effect class in the loader's factory,
 * open a new instance of it and return null on success or an error trace. The description appends
 * as it goes, so a late error leaves the earlier lines in the string; the audio run appends
 * nothing until all its blocks have passed. The helpers for formatting, clocks, number parsing and
 * PNG output keep no state, and the editor command uses several of them too.
 */
#include "HostCommands.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostLoader.h"
#include "HostPlugin.h"
#include "Utils/Classes/CImageFile.h"

namespace qel {
namespace host {

// Text that does not fit the buffer is cut, and a newline at its end is lost with it. Since it
// only appends, several calls can build one output line.
void printTo(std::string& out, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    out += line;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// `out` is written only on success, so a caller's default survives bad text. "12x" fails because
// strtod stops at the x, and empty text because nothing was consumed. The isfinite test is needed
// for "nan", which would pass both range comparisons.
bool parseNumber(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are added separately, so no carry is needed: 1.5 s user and 0.7 s
    // system give 1 + 1200000 * 1e-6 = 2.2.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Only the difference of two readings taken on the same thread is meaningful.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

CErrorTrace* writeRgbaPng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    // The memcpy below relies on this exact size: a 2x3 picture needs 24 bytes. Widening to size_t
    // before multiplying keeps the product from overflowing int.
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4)
        return QEL_ERROR("no picture to write");
    CImageFile image;
    image.fileName.assignUtf8(path.c_str());
    image.width = width;
    image.height = height;
    image.channels = 4;
    image.rowStride = width * 4;
    if (!image.pixels.resize(int64_t(rgba.size()))) return QEL_ERROR("no memory for the picture");
    std::memcpy(image.pixels.data(), rgba.data(), rgba.size());
    return QEL_PASS(image.savePNG());
}

namespace {

std::string hexId(const char* id) {
    std::string s;
    // Going through uint8_t stops sign extension: where char is signed, the byte AB would
    // otherwise print as FFFFFFAB.
    for (int i = 0; i < 16; ++i) printTo(s, "%02X", unsigned(uint8_t(id[i])));
    return s;
}

// Each name brings its own leading space, so the result can follow the value directly and is empty
// when no flag is set.
std::string flagNames(int32_t flags) {
    std::string s;
    if (flags & vst::ParameterInfo::kCanAutomate) s += " automatable";
    if (flags & vst::ParameterInfo::kIsReadOnly) s += " read-only";
    if (flags & vst::ParameterInfo::kIsList) s += " list";
    if (flags & vst::ParameterInfo::kIsHidden) s += " hidden";
    if (flags & vst::ParameterInfo::kIsProgramChange) s += " program-change";
    if (flags & vst::ParameterInfo::kIsBypass) s += " bypass";
    return s;
}

}  // namespace

CErrorTrace* describePlugin(CHostLoader& loader, std::string& out) {
    vst::PClassInfo info{};
    if (!findEffectClass(loader.factory(), info)) return QEL_ERROR("the factory offers no audio effect class");
    vst::PFactoryInfo factoryInfo{};
    loader.factory()->getFactoryInfo(&factoryInfo);
    // The precisions bound how much is read from the fixed-size fields, even if one has no
    // terminator.
    printTo(out, "class: %.64s (%.64s) %.32s", info.name, factoryInfo.vendor, info.category);
    vst::PClassInfo2 info2{};
    // The extended class info is optional. The class is matched by its 16-byte id, because
    // findEffectClass gives back no index.
    if (loader.factory2()) {
        const vst::int32 n = loader.factory()->countClasses();
        for (vst::int32 i = 0; i < n; ++i)
            if (loader.factory2()->getClassInfo2(i, &info2) == vst::kResultOk && !std::memcmp(info2.cid, info.cid, 16))
                printTo(out, " %.128s %.64s %.64s", info2.subCategories, info2.sdkVersion, info2.version);
    }
    printTo(out, " cid %s\n", hexId(info.cid).c_str());

    CPluginInstance plugin;
    if (CErrorTrace* e = plugin.open(loader.factory(), info.cid)) return QEL_PASS(e);
    for (vst::MediaType type : {vst::kAudio, vst::kEvent}) {
        for (vst::BusDirection dir : {vst::kInput, vst::kOutput}) {
            const vst::int32 n = plugin.component->getBusCount(type, dir);
            for (vst::int32 i = 0; i < n; ++i) {
                vst::BusInfo bus{};
                if (plugin.component->getBusInfo(type, dir, i, bus) != vst::kResultOk) continue;
                printTo(out, "bus: %s %s %d \"%s\" %d ch %s%s\n", type == vst::kAudio ? "audio" : "event",
                        dir == vst::kInput ? "in" : "out", int(i), narrow(bus.name, 128).c_str(), int(bus.channelCount),
                        bus.busType == vst::kMain ? "main" : "aux",
                        bus.flags & vst::BusInfo::kDefaultActive ? " default-active" : "");
            }
        }
    }
    const vst::int32 count = plugin.controller->getParameterCount();
    for (vst::int32 i = 0; i < count; ++i) {
        vst::ParameterInfo p{};
        if (plugin.controller->getParameterInfo(i, p) != vst::kResultOk) continue;
        const double value = plugin.controller->getParamNormalized(p.id);
        vst::String128 text{};
        plugin.controller->getParamStringByValue(p.id, value, text);
        printTo(out, "param %u \"%s\" = %s (%.3f)%s", unsigned(p.id), narrow(p.title, 128).c_str(),
                narrow(text, 128).c_str(), value, flagNames(p.flags).c_str());
        // A step count of 0 means a continuous parameter, so nothing is printed for it.
        if (p.stepCount > 0) printTo(out, " steps %d", int(p.stepCount));
        out += "\n";
    }
    printTo(out, "latency: %u samples   tail: %u samples   state: %" PRId64 " bytes\n",
            unsigned(plugin.processor->getLatencySamples()), unsigned(plugin.processor->getTailSamples()),
            stateSize(plugin.component));
    return nullptr;
}

CErrorTrace* runPlugin(CHostLoader& loader, const CHostAudio& audio, const CRunOptions& options, std::string& out) {
    if (options.blockSize < 1 || options.blockSize > 4096) return QEL_ERROR("block size out of range");
    // Written as !(rate > 0.0) so that NaN is refused too. These checks also keep the divisor of
    // the final ratio above zero.
    if (audio.channels.empty() || audio.frameCount() <= 0 || !(audio.sampleRate > 0.0))
        return QEL_ERROR("no audio to process");
    vst::PClassInfo info{};
    if (!findEffectClass(loader.factory(), info)) return QEL_ERROR("the factory offers no audio effect class");
    CPluginInstance plugin;
    if (CErrorTrace* e = plugin.open(loader.factory(), info.cid)) return QEL_PASS(e);

    // The first automatable parameter that is not the bypass gets one change.
    vst::ParameterInfo target{};
    bool hasTarget = false;
    // `target` is overwritten by each parameter examined, so it counts only when hasTarget is
    // true; the loop stops before the next read would replace a match.
    for (vst::int32 i = 0, n = plugin.controller->getParameterCount(); i < n && !hasTarget; ++i) {
        if (plugin.controller->getParameterInfo(i, target) != vst::kResultOk) continue;
        hasTarget =
            (target.flags & vst::ParameterInfo::kCanAutomate) && !(target.flags & vst::ParameterInfo::kIsBypass);
    }

    CProcessRig rig(audio, options.blockSize, options.is64Bit);
    if (CErrorTrace* e = rig.start(plugin.processor, plugin.component)) return QEL_PASS(e);
    const int64_t frames = audio.frameCount();
    const int64_t changeAt = frames / 2;
    double changeValue = 0.0;
    // Jumps to the far end of the range, so the change is at least half of it: 0.3 goes to 1.0,
    // 0.5 goes to 0.0.
    if (hasTarget) changeValue = plugin.controller->getParamNormalized(target.id) < 0.5 ? 1.0 : 0.0;
    std::chrono::steady_clock::duration busy{};
    bool finite = true;
    vst::tresult failed = vst::kResultOk;
    for (int64_t at = 0; at < frames;) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const int32_t n = int32_t(frames - at < options.blockSize ? frames - at : options.blockSize);
        // The half-open range puts the change in exactly one block. With 2000 frames and blocks of
        // 512, frame 1000 falls in the block starting at 512, at offset 488. It is queued before
        // process so that this block receives it.
        if (hasTarget && changeAt >= at && changeAt < at + n) {
            vst::int32 index = 0;
            rig.changes->queue(target.id).addPoint(vst::int32(changeAt - at), changeValue, index);
        }
        // Only the process call is timed; queueing the change and scanning the output stay outside
        // the sum.
        const auto t0 = std::chrono::steady_clock::now();
        const vst::tresult r = rig.process(plugin.processor, n);
        busy += std::chrono::steady_clock::now() - t0;
        // A failure is remembered rather than returned, so the remaining blocks still run and
        // rig.stop is reached before either error is reported. The last failing result wins.
        if (r != vst::kResultOk) failed = r;
        finite = finite && rig.outputFinite();
        at += n;
    }
    rig.stop(plugin.processor, plugin.component);
    if (failed != vst::kResultOk) return QEL_ERROR("process answered %1", CString::fromInt(failed));
    if (!finite) return QEL_ERROR("the output holds a value that is not finite");

    const double seconds = double(frames) / audio.sampleRate;
    const double spent = std::chrono::duration<double>(busy).count();
    printTo(out, "class: %.64s\n", info.name);
    if (hasTarget) {
        vst::String128 text{};
        plugin.controller->getParamStringByValue(target.id, plugin.controller->getParamNormalized(target.id), text);
        // The remainder equals the offset queued above, because every block starts at a multiple
        // of the block size.
        printTo(out, "parameter change: %u \"%s\" to %.3f at frame %" PRId64 " (block offset %" PRId64 "), now %s\n",
                unsigned(target.id), narrow(target.title, 128).c_str(), changeValue, changeAt,
                changeAt % options.blockSize, narrow(text, 128).c_str());
    }
    // A ratio below 1 is faster than real time: 0.05 s spent on 10 s of audio prints 0.0050.
    printTo(out, "process: %.2f s of audio at %.0f Hz in %d-frame blocks, %s: %.4f of real time\n", seconds,
            audio.sampleRate, int(options.blockSize), options.is64Bit ? "64-bit" : "32-bit", spent / seconds);
    return nullptr;
}

}  // namespace host
}  // namespace qel
