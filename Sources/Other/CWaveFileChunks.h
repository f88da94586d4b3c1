// Metadata records of the sound-file reader: cue points (with their labels and
// region lengths), the sampler chunk ("smpl") and the broadcast extension
// chunk ("bext").
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CString.h"

namespace qel {

// Longest metadata text the chunk readers accept, in bytes.
constexpr uint32_t kMaxChunkText = 0x20000;
// Most loops of one smpl chunk.
constexpr uint32_t kMaxSampleLoops = 8192;
// Most sampler-specific bytes of one smpl chunk.
constexpr uint32_t kMaxSamplerData = 0x100000;

// One cue point or Wave64 marker.
struct CWaveCuePoint {
    uint64_t cueId = 0;        // a u32; "labl" and "ltxt" entries refer to it
    int64_t position = 0;      // sample frames
    uint64_t chunkId = 0;      // always "data"
    int64_t blockStart = 0;    // bytes while reading, frames after the walk
    int64_t sampleOffset = 0;  // bytes while reading, frames after the walk
    int64_t length = 0;        // region length in frames, 0 for a marker
    CString label;             // empty until a "labl" entry or a marker name sets it
};

// One loop of the smpl chunk; each value a u32.
struct CWaveSampleLoop {
    uint64_t cuePointId = 0;
    uint64_t type = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t fraction = 0;
    uint64_t playCount = 0;
};

// The "smpl" chunk: header values as stored, the loops, the sampler-specific data.
struct CWaveSampler {
    uint64_t manufacturer = 0;
    uint64_t product = 0;
    uint64_t samplePeriod = 0;
    uint64_t midiUnityNote = 0;
    uint64_t midiPitchFraction = 0;
    uint64_t smpteFormat = 0;
    uint64_t smpteOffset = 0;
    CArray<CWaveSampleLoop> loops;    // file order
    CByteBuffer samplerSpecificData;  // at most kMaxSamplerData bytes
};

// The "bext" chunk of a broadcast wave file.
struct CWaveBroadcast {
    CString description;          // 256 bytes in the chunk
    CString originator;           // 32
    CString originatorReference;  // 32
    CString originationDate;      // 10
    CString originationTime;      // 8
    uint64_t timeReference = 0;   // low u32, then high u32
    uint32_t version = 0;         // a u16
    uint8_t umid[64] = {};
    uint8_t loudnessAndReserved[190] = {};  // version 2 loudness values and reserved bytes, as stored
    CString codingHistory;                  // the rest of the chunk
};

}  // namespace qel
