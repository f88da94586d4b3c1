// A bounded RIFF/WAVE reader: PCM 16, 24 and 32 bits and IEEE float 32 and
// 64 bits (plain or extensible format), 1 to 16 channels, 8000 to 768000 Hz.
// Only the frames kept are read and every size in the header is checked
// against the file before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Signal.h"

namespace qel {
namespace host {

constexpr int32_t kWavMaxChannels = 16;
// Larger files are refused before they are read whole (their samples would
// take up to four times as much memory).
constexpr int64_t kWavMaxFileBytes = int64_t(256) << 20;
// The most samples (frames times channels) read: those of the largest file
// read whole.
constexpr int64_t kWavMaxSamples = kWavMaxFileBytes / 2;

// Decodes a file image into `out` (samples in [-1, 1] for PCM): its first
// `seconds` when more than 0, else all of it. Every chunk must lie inside
// `size`, "fmt " must come before "data" and the rate must be one the host
// runs at; on failure `out` is left empty and the message names the fault.
[[nodiscard]] CErrorTrace* parseWav(const uint8_t* data, size_t size, CHostAudio& out, double seconds = 0.0);

// Decodes the file as parseWav does, reading only the frames it keeps.
[[nodiscard]] CErrorTrace* readWavFile(const char* path, CHostAudio& out, double seconds = 0.0);

}  // namespace host
}  // namespace qel
