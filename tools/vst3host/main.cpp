// tesk-vst3host: a command-line host for the plug-in.
//   tesk-vst3host info <bundle>
//   tesk-vst3host run <bundle> [--wav F] [--seconds S] [--block N] [--64]
//   tesk-vst3host check <bundle>
//   tesk-vst3host editor <bundle> [--seconds S] [--png F]
// load the bundle (the .vst3 folder or its .so) as a Linux host does and print
// what the plug-in reports, the processing time, the conformance checks, or
// the editor's open time and idle CPU load in a window of the host's.
//   tesk-vst3host analyse [--wav F] [--seconds S] [--rate R] [--block N] [--64] [--meter-type T]
// runs the plug-in code in-process on a WAV file or the default signal
// (stereo pink noise plus a 1 kHz sine) and prints the analysis it reports,
// the output meter in its default metering type or in T.
//   tesk-vst3host snapshot [audio options] [--window W] [--scale K] [--idle S] [--png F]
// runs it in-process with its editor open on a headless display while the
// audio goes through, writes the picture of the main window or of a window
// it opens and prints the open time, what the spectrum and meters show and
// the idle editor's CPU load; what the editor stores goes to a temporary
// folder for the run.
//   tesk-vst3host input SCRIPT [--seconds S] [--wav F] [--scale K] [--png F] [--png-window W]
// runs it the same way on S seconds of the default signal (default 1), then
// replays the script's clicks, drags, wheel steps, keys, row picks, tree
// listings and shown texts on the editor, the file (when given) playing
// meanwhile, and writes the picture of the main window or of the open window W;
// the settings it changes live in a temporary folder for the run.
// Exit status: 0 done (or usage asked for by --help), 1 failure, 2 bad arguments or unreadable input.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Core/CErrorTrace.h"
#include "HostAnalyse.h"
#include "HostChecks.h"
#include "HostCommands.h"
#include "HostEditor.h"
#include "HostInput.h"
#include "HostLoader.h"
#include "HostRig.h"
#include "HostSnapshot.h"
#include "Signal.h"
#include "WavReader.h"

using namespace qel;
using namespace qel::host;

namespace {

// The usage text: on standard error with status 2 after bad arguments, on
// standard output with status 0 when asked for.
int usage(FILE* out = stderr) {
    std::fprintf(out,
                 "usage: tesk-vst3host info BUNDLE\n"
                 "       tesk-vst3host run BUNDLE [--wav FILE] [--seconds S] [--block N] [--64]\n"
                 "       tesk-vst3host check BUNDLE\n"
                 "       tesk-vst3host editor BUNDLE [--seconds S] [--png FILE]\n"
                 "       tesk-vst3host analyse [--wav FILE] [--seconds S] [--rate R] [--block N] [--64]\n"
                 "                             [--meter-type T]\n"
                 "       tesk-vst3host snapshot [--wav FILE] [--seconds S] [--rate R] [--block N]\n"
                 "                              [--window W] [--scale K] [--idle S] [--png FILE]\n"
                 "       tesk-vst3host input SCRIPT [--seconds S] [--wav FILE] [--scale K] [--png FILE]\n"
                 "                             [--png-window W]\n"
                 "  BUNDLE       the .vst3 folder or the module file in it\n"
                 "  --wav FILE   analyse the file (PCM 16/24/32 or float 32/64, 1 to 16 channels,\n"
                 "               8000 to 768000 Hz); for input, it keeps playing while the script runs\n"
                 "  --seconds S  seconds of the default signal (default 10), or the first S seconds of the file;\n"
                 "               for editor, how long the open editor idles (default 2)\n"
                 "  --png FILE   write the editor's window (for snapshot, the window shown) as a PNG file\n"
                 "  --png-window W  for input, the open window --png writes: its root path (a '*' in a\n"
                 "               segment between dots matches any run of that segment's characters) or a\n"
                 "               --window name (default main)\n"
                 "  --window W   the window the snapshot shows: main (default), presets (the preset\n"
                 "               manager), colors (the colour editor), static-editor (the static spectrum\n"
                 "               editor), error (an error message), progress (a progress window),\n"
                 "               routing (the channel routing), channel-labels (the input channel names),\n"
                 "               group-names (the group names) or settings (the settings window)\n"
                 "  --scale K    pixels per point of the snapshot's (or input's) display, 0.5 to 4 (default 1)\n"
                 "  --idle S     seconds the snapshot's editor idles while its CPU load is measured\n"
                 "               (default 10; 0 skips)\n"
                 "  --rate R     sample rate of the default signal (default 48000)\n"
                 "  --block N    frames per block, 1 to 4096 (default 512)\n"
                 "  --64         64-bit processing (default 32-bit)\n"
                 "  --meter-type T  the output meter's metering type for analyse: dBFS (default), dBFS+3,\n"
                 "               K-20, K-14, K-12, K-20 C, K-14 C, K-12 C, dBFS.30, dBFS.15, LUFS-ML,\n"
                 "               LUFS-SL, LU-ML or LU-SL\n");
    return out == stderr ? 2 : 0;
}

void printError(const char* what, CErrorTrace* e) {
    CString text;
    errorTraceTake(e, text, false);
    const CString u = text.toUtf8();
    std::fprintf(stderr, "tesk-vst3host: %s: %.*s", what, static_cast<int>(u.length()), u.c8());
}

struct CAudioArgs {
    const char* wav = nullptr;
    double seconds = -1.0, rate = 48000.0, block = 512.0;
    bool is64Bit = false;
};

// Parses the audio options; false on a bad one. `withRate` allows --rate.
bool parseAudioArgs(int argc, char** argv, bool withRate, CAudioArgs& args) {
    const char*& wav = args.wav;
    double &seconds = args.seconds, &rate = args.rate, &block = args.block;
    bool& is64Bit = args.is64Bit;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--64")) {
            is64Bit = true;
        } else if (!std::strcmp(a, "--wav") && hasValue) {
            wav = argv[++i];
        } else if (!std::strcmp(a, "--seconds") && hasValue) {
            if (!parseNumber(argv[++i], 0.001, 3600.0, seconds)) return false;
        } else if (!std::strcmp(a, "--rate") && hasValue && withRate) {
            if (!parseNumber(argv[++i], kHostMinRate, kHostMaxRate, rate)) return false;
        } else if (!std::strcmp(a, "--block") && hasValue) {
            if (!parseNumber(argv[++i], 1.0, 4096.0, block) || block != std::floor(block)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The file, or the default signal; false (reported) when the file is unreadable.
bool loadAudio(const CAudioArgs& args, CHostAudio& audio) {
    if (args.wav) {
        if (CErrorTrace* e = readWavFile(args.wav, audio, args.seconds)) {
            printError("cannot read the file", e);
            return false;
        }
    } else {
        audio = makeDefaultSignal(
            args.rate, static_cast<int64_t>(std::llround((args.seconds > 0.0 ? args.seconds : 10.0) * args.rate)));
    }
    return true;
}

int analyse(int argc, char** argv) {
    const char* meterType = nullptr;
    std::vector<char*> audioArgs;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--meter-type") && i + 1 < argc && *argv[i + 1])
            meterType = argv[++i];
        else
            audioArgs.push_back(argv[i]);
    }
    CAudioArgs args;
    if (!parseAudioArgs(int(audioArgs.size()), audioArgs.data(), true, args)) return usage();
    CHostAudio audio;
    if (!loadAudio(args, audio)) return 2;
    const double block = args.block;
    const bool is64Bit = args.is64Bit;
    if (CErrorTrace* e = startHostApplication()) {
        printError("start-up", e);
        return 1;
    }
    CAnalyseResult result;
    if (CErrorTrace* e = runAnalyse(audio, static_cast<int32_t>(block), is64Bit, result, meterType)) {
        printError("analysis", e);
        return 1;
    }
    const std::string text = formatAnalyse(result);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// A new, empty folder under the system's temporary folder, removed with what
// it holds when the object goes; an empty path and errno when it could not be
// made.
class CRunSettingsFolder {
public:
    CRunSettingsFolder() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "tesk-vst3host-settings-XXXXXX").string();
        if (ec)
            m_error = ec.value();
        else if (mkdtemp(pattern.data()))
            m_path = pattern;
        else
            m_error = errno;
    }
    ~CRunSettingsFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    CRunSettingsFolder(const CRunSettingsFolder&) = delete;
    CRunSettingsFolder& operator=(const CRunSettingsFolder&) = delete;
    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

private:
    std::string m_path;
    int m_error = 0;
};

// Starts the application on `settings` as the user's settings folder; false
// with a message when the folder could not be made or the start failed.
bool startOnRunSettings(const CRunSettingsFolder& settings) {
    if (settings.path().empty()) {
        std::fprintf(stderr, "tesk-vst3host: cannot make a settings folder: %s\n", std::strerror(settings.error()));
        return false;
    }
    if (CErrorTrace* e = startHostApplication((settings.path() + "/").c_str())) {
        printError("start-up", e);
        return false;
    }
    return true;
}

int snapshot(int argc, char** argv) {
    CSnapshotOptions options;
    std::string png;
    std::vector<char*> audioArgs;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--scale") && hasValue) {
            if (!parseNumber(argv[++i], 0.5, 4.0, options.scale)) return usage();
        } else if (!std::strcmp(a, "--idle") && hasValue) {
            if (!parseNumber(argv[++i], 0.0, 3600.0, options.idleSeconds)) return usage();
        } else if (!std::strcmp(a, "--png") && hasValue && *argv[i + 1]) {
            png = argv[++i];
        } else if (!std::strcmp(a, "--window") && hasValue) {
            if (!parseSnapshotWindow(argv[++i], options.window)) {
                std::fprintf(stderr,
                             "tesk-vst3host: unknown window \"%s\" (main, presets, colors, static-editor, "
                             "error, progress, routing, channel-labels, group-names or settings)\n",
                             argv[i]);
                return 2;
            }
        } else if (!std::strcmp(a, "--64")) {
            return usage();
        } else {
            audioArgs.push_back(argv[i]);
        }
    }
    CAudioArgs args;
    if (!parseAudioArgs(int(audioArgs.size()), audioArgs.data(), true, args)) return usage();
    CHostAudio audio;
    if (!loadAudio(args, audio)) return 2;
    options.blockSize = static_cast<int32_t>(args.block);
    // What the windows store (a window's selection when it closes) goes to a
    // new folder of the run's own, never the user's; it starts empty, so every
    // setting reads its default.
    const CRunSettingsFolder settings;
    if (!startOnRunSettings(settings)) return 1;
    CSnapshotResult result;
    CErrorTrace* e = runSnapshot(audio, options, result);
    if (!e && !png.empty()) e = writeRgbaPng(png, result.rgba, result.width, result.height);
    std::string text = formatSnapshot(result);
    if (!e && !png.empty()) text += "snapshot: " + png + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (e) {
        printError("snapshot", e);
        return 1;
    }
    return 0;
}

// The whole of a small text file; false when it cannot be read or is larger
// than a megabyte.
bool readScript(const char* path, std::string& out) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && out.size() <= (1u << 20)) out.append(buffer, n);
    const bool ok = !std::ferror(file) && out.size() <= (1u << 20);
    std::fclose(file);
    return ok;
}

int input(int argc, char** argv) {
    if (argc < 1) return usage();
    const char* scriptPath = argv[0];
    double seconds = -1.0;
    const char* wav = nullptr;
    std::string png, pngWindow = "main";
    double scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--seconds") && hasValue) {
            if (!parseNumber(argv[++i], 0.001, 3600.0, seconds)) return usage();
        } else if (!std::strcmp(a, "--scale") && hasValue) {
            if (!parseNumber(argv[++i], 0.5, 4.0, scale)) return usage();
        } else if (!std::strcmp(a, "--png") && hasValue && *argv[i + 1]) {
            png = argv[++i];
        } else if (!std::strcmp(a, "--png-window") && hasValue && *argv[i + 1]) {
            pngWindow = argv[++i];
        } else if (!std::strcmp(a, "--wav") && hasValue && *argv[i + 1]) {
            wav = argv[++i];
        } else {
            return usage();
        }
    }
    std::string script;
    if (!readScript(scriptPath, script)) {
        std::fprintf(stderr, "tesk-vst3host: cannot read the script %s\n", scriptPath);
        return 2;
    }
    std::vector<CInputStep> steps;
    if (CErrorTrace* e = parseInputScript(script, steps)) {
        printError(scriptPath, e);
        return 2;
    }
    CHostAudio played;
    if (wav) {
        CAudioArgs args;
        args.wav = wav;
        args.seconds = seconds;
        if (!loadAudio(args, played)) return 2;
    }
    // Settings the script changes store in a new folder of the run's own,
    // never the user's.
    const CRunSettingsFolder settings;
    if (!startOnRunSettings(settings)) return 1;
    CEditorRig rig;
    CInputReplayer replayer(rig);
    double openMs = 0.0;
    int64_t frames = 0;
    std::vector<uint8_t> rgba;
    int32_t width = 0, height = 0;
    CErrorTrace* e = rig.openPlugin();
    if (!e) e = rig.openView(&openMs);
    if (!e && scale != 1.0) e = rig.setScale(scale);
    if (!e && !wav)
        e = rig.feedAudio(makeDefaultSignal(48000.0, std::llround((seconds > 0.0 ? seconds : 1.0) * 48000.0)), 512,
                          1.0 / 40.0, &frames);
    if (!e && wav) e = replayer.playAudio(&played, 512);
    if (!e) e = replayer.run(steps);
    std::fwrite(replayer.output().data(), 1, replayer.output().size(), stdout);
    if (!e && !png.empty()) {
        CWindowRenderer* window = findOpenWindow(rig, pngWindow);
        if (!window) e = QEL_ERROR("no open window \"%1\"", CString(pngWindow.c_str()));
        if (!e) e = rig.readPicture(rgba, &width, &height, window);
        if (!e) e = writeRgbaPng(png, rgba, width, height);
    }
    if (e) {
        printError("input", e);
        return 1;
    }
    std::printf("input: %zu steps replayed over %lld frames\n", steps.size(),
                static_cast<long long>(replayer.frameCount()));
    if (wav) std::printf("audio while replaying: %lld frames\n", static_cast<long long>(replayer.audioFrames()));
    if (!png.empty()) std::printf("snapshot: %s (%dx%d)\n", png.c_str(), width, height);
    return 0;
}

// Runs `command` on the loaded bundle and unloads it; 1 on a failure.
template <class F>
int withBundle(const char* path, F command) {
    CHostLoader loader;
    if (CErrorTrace* e = loader.load(path)) {
        printError("cannot load the bundle", e);
        return 1;
    }
    std::string text;
    CErrorTrace* e = command(loader, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!e) e = loader.unload();
    if (e) {
        printError("failed", e);
        return 1;
    }
    return 0;
}

int info(int argc, char** argv) {
    if (argc != 1) return usage();
    return withBundle(argv[0], [](CHostLoader& loader, std::string& out) { return describePlugin(loader, out); });
}

int run(int argc, char** argv) {
    if (argc < 1) return usage();
    CAudioArgs args;
    if (!parseAudioArgs(argc - 1, argv + 1, false, args)) return usage();
    CHostAudio audio;
    if (!loadAudio(args, audio)) return 2;
    CRunOptions options;
    options.blockSize = static_cast<int32_t>(args.block);
    options.is64Bit = args.is64Bit;
    return withBundle(argv[0], [&](CHostLoader& loader, std::string& out) {
        if (CErrorTrace* e = describePlugin(loader, out)) return QEL_PASS(e);
        return runPlugin(loader, audio, options, out);
    });
}

int check(int argc, char** argv) {
    if (argc != 1) return usage();
    std::string text;
    const int failed = runAllChecks(argv[0], text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return failed ? 1 : 0;
}

int editor(int argc, char** argv) {
    if (argc < 1) return usage();
    CEditorOptions options;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--seconds") && hasValue) {
            if (!parseNumber(argv[++i], 0.001, 3600.0, options.seconds)) return usage();
        } else if (!std::strcmp(a, "--png") && hasValue && *argv[i + 1]) {
            options.pngPath = argv[++i];
        } else {
            return usage();
        }
    }
    return withBundle(argv[0], [&](CHostLoader& loader, std::string& out) { return runEditor(loader, options, out); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "analyse")) return analyse(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "snapshot")) return snapshot(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "input")) return input(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "info")) return info(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "run")) return run(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "check")) return check(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "editor")) return editor(argc - 2, argv + 2);
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) return usage(stdout);
    return usage();
}
