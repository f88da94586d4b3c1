// A bounded RIFF/WAVE reader: PCM 16, 24 and 32 bits and IEEE float 32 and
// 64 bits (plain or extensible format), 1 to 16 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Signal.h"

namespace qel {
namespace host {

constexpr int32_t kWavMaxChannels = 16;
// Larger files are refused before they are read (their samples would take
// up to four times as much memory).
constexpr int64_t kWavMaxFileBytes = int64_t(256) << 20;

// Decodes a whole file image into `out` (samples in [-1, 1] for PCM). Every
// chunk must lie inside `size` and "fmt " must come before "data"; on
// failure `out` is left empty and the message names the fault.
[[nodiscard]] CErrorTrace* parseWav(const uint8_t* data, size_t size, CHostAudio& out);

// Reads the file and parses it.
[[nodiscard]] CErrorTrace* readWavFile(const char* path, CHostAudio& out);

}  // namespace host
}  // namespace qel
