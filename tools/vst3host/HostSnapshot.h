// The snapshot mode: the plug-in run in-process on a headless window service,
// its editor open while audio goes through it, then the picture of the main
// window or of a window it opens at a chosen pixel scale, what the main
// window's spectrum and meters show, and the cost of the idle editor.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Signal.h"

namespace qel {
namespace host {

// The windows a snapshot shows: the main window, or one it opens through its
// button (preset manager, colour editor, static spectrum editor, channel
// routing, and through the routing window the input channel labels and the
// group names) or through the services that show an error or the progress
// of long work.
enum class CSnapshotWindow {
    main,
    presets,
    colors,
    staticEditor,
    error,
    progress,
    routing,
    channelLabels,
    groupNames,
    settings
};

// The command-line names, in the order of the enumeration.
constexpr const char* kSnapshotWindowNames[] = {"main",     "presets", "colors",         "static-editor", "error",
                                                "progress", "routing", "channel-labels", "group-names",   "settings"};

// The window of a command-line name; false for an unknown one.
bool parseSnapshotWindow(const char* name, CSnapshotWindow& out);

// The popup tag of the button that opens a window (for the windows opened
// through another, the last one); null for main, error and progress.
const char* snapshotWindowTag(CSnapshotWindow window);

struct CSnapshotOptions {
    CSnapshotWindow window = CSnapshotWindow::main;
    // Device pixels per interface point of the editor's window (0.5 to 4).
    double scale = 1.0;
    // Frames per process call (1 to 4096).
    int32_t blockSize = 512;
    // Wall-clock seconds the open editor idles while its CPU time is
    // measured; none at 0.
    double idleSeconds = 10.0;
};

struct CSnapshotResult {
    CSnapshotWindow window = CSnapshotWindow::main;  // the one pictured
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // rows of R,G,B,A
    int32_t colourCount = 0;    // distinct colours of the picture
    // The main window's live spectrum view: its rectangle in window pixels
    // and the column of 1 kHz on its frequency axis.
    int32_t spectrumLeft = 0, spectrumTop = 0, spectrumRight = 0, spectrumBottom = 0;
    double spectrumOneKhzX = NAN;
    // The output meter's read-outs, one per channel (dB), as the main
    // window's meter shows them when the audio ends.
    std::vector<double> meterLevels;
    double firstOpenMs = 0.0;  // the first open, which loads what later ones share
    double openMs = 0.0;       // the second open
    double idleCpuPercent = -1.0;
    double idleSeconds = 0.0;
    int64_t frames = 0;  // audio frames processed with the editor open
};

// Opens the instance and its editor, feeds `audio` (its first two channels;
// mono is doubled) through it with the interface's clock following audio time
// (so the picture does not depend on the machine's speed), lets the editor
// settle, opens the options' window and reads it back. Then idles the editor
// on the real clock for the options' time. Main thread; the application
// started.
[[nodiscard]] CErrorTrace* runSnapshot(const CHostAudio& audio, const CSnapshotOptions& options, CSnapshotResult& out);

// Distinct R,G,B values of R,G,B,A rows.
int32_t countColours(const std::vector<uint8_t>& rgba);

// The result as text lines (not the picture).
std::string formatSnapshot(const CSnapshotResult& result);

}  // namespace host
}  // namespace qel
