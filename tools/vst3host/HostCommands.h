// The commands that load the bundle: info (what the plug-in reports) and run
// (audio through process, timed).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Signal.h"

namespace qel {
namespace host {

class CHostLoader;

// Appends printf-style text (one line of at most 1023 bytes) to `out`.
void printTo(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// User and system time of the whole process (every thread), in seconds.
double processCpuSeconds();
// User and system time of the calling thread, in seconds.
double threadCpuSeconds();
// The whole of `text` as a finite number in lo..hi; false otherwise.
bool parseNumber(const char* text, double lo, double hi, double& out);

// Milliseconds of the steady clock since `start`.
double msSince(std::chrono::steady_clock::time_point start);

// Writes `height` rows of `width` R,G,B,A pixels as a PNG file.
[[nodiscard]] CErrorTrace* writeRgbaPng(const std::string& path, const std::vector<uint8_t>& rgba, int width,
                                        int height);

// Class, buses, parameters with their values as text, latency, tail and state size.
[[nodiscard]] CErrorTrace* describePlugin(CHostLoader& loader, std::string& out);

struct CRunOptions {
    int32_t blockSize = 512;
    bool is64Bit = false;
};

// Feeds `audio` (stereo is used; mono is doubled) through a new instance in
// blocks, with one parameter change at a sample offset halfway through, and
// prints the processing time as a fraction of real time.
[[nodiscard]] CErrorTrace* runPlugin(CHostLoader& loader, const CHostAudio& audio, const CRunOptions& options,
                                     std::string& out);

}  // namespace host
}  // namespace qel
