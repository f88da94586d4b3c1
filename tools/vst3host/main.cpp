// tesk-vst3host: a command-line host for the plug-in.
//   tesk-vst3host analyse [--wav F] [--seconds S] [--rate R] [--block N] [--64]
// runs the plug-in code in-process on a WAV file or the default signal
// (stereo pink noise plus a 1 kHz sine) and prints the analysis it reports.
// Exit status: 0 done, 1 failure, 2 bad arguments or unreadable input.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Core/CErrorTrace.h"
#include "HostAnalyse.h"
#include "Signal.h"
#include "WavReader.h"

using namespace qel;
using namespace qel::host;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tesk-vst3host analyse [--wav FILE] [--seconds S] [--rate R] [--block N] [--64]\n"
                 "  --wav FILE   analyse the file (PCM 16/24/32 or float 32/64, 1 to 16 channels)\n"
                 "  --seconds S  seconds of the default signal (default 10), or the first S seconds of the file\n"
                 "  --rate R     sample rate of the default signal (default 48000)\n"
                 "  --block N    frames per block, 1 to 4096 (default 512)\n"
                 "  --64         64-bit processing (default 32-bit)\n");
    return 2;
}

void printError(const char* what, CErrorTrace* e) {
    CString text;
    errorTraceTake(e, text, false);
    const CString u = text.toUtf8();
    std::fprintf(stderr, "tesk-vst3host: %s: %.*s", what, static_cast<int>(u.length()), u.c8());
}

bool number(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

int analyse(int argc, char** argv) {
    const char* wav = nullptr;
    double seconds = -1.0, rate = 48000.0, block = 512.0;
    bool is64Bit = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--64")) {
            is64Bit = true;
        } else if (!std::strcmp(a, "--wav") && hasValue) {
            wav = argv[++i];
        } else if (!std::strcmp(a, "--seconds") && hasValue) {
            if (!number(argv[++i], 0.001, 3600.0, seconds)) return usage();
        } else if (!std::strcmp(a, "--rate") && hasValue) {
            if (!number(argv[++i], 8000.0, 768000.0, rate)) return usage();
        } else if (!std::strcmp(a, "--block") && hasValue) {
            if (!number(argv[++i], 1.0, 4096.0, block) || block != std::floor(block)) return usage();
        } else {
            return usage();
        }
    }
    CHostAudio audio;
    if (wav) {
        if (CErrorTrace* e = readWavFile(wav, audio)) {
            printError("cannot analyse the file", e);
            return 2;
        }
        const int64_t keep = static_cast<int64_t>(std::llround(seconds * audio.sampleRate));
        if (seconds > 0.0 && keep < audio.frameCount())
            for (std::vector<double>& ch : audio.channels) ch.resize(static_cast<size_t>(keep));
    } else {
        audio = makeDefaultSignal(rate, static_cast<int64_t>(std::llround((seconds > 0.0 ? seconds : 10.0) * rate)));
    }
    if (CErrorTrace* e = startHostApplication()) {
        printError("start-up", e);
        return 1;
    }
    CAnalyseResult result;
    if (CErrorTrace* e = runAnalyse(audio, static_cast<int32_t>(block), is64Bit, result)) {
        printError("analysis", e);
        return 1;
    }
    const std::string text = formatAnalyse(result);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "analyse")) return analyse(argc - 2, argv + 2);
    return usage();
}
