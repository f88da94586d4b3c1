// Reader of FLAC files, native or in an Ogg container, decoded by libFLAC.
// Decoded frames are buffered as interleaved 32-bit samples and handed out
// deinterleaved as doubles.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "Other/CWaveFile.h"

namespace qel {

// The STREAMINFO block of the last stream opened.
struct CFLACStreamInfo {
    bool found = false;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t maxBlockSize = 0;
    uint64_t totalFrames = 0;  // 0 when the stream does not state it
};

class CFLACReader : public CWaveFileBase {
public:
    CFLACReader() = default;
    CFLACReader(const CFLACReader&) = delete;
    CFLACReader& operator=(const CFLACReader&) = delete;
    ~CFLACReader() override;

    void* decoder = nullptr;  // FLAC__StreamDecoder*, null while closed
    CFLACStreamInfo streamInfo;
    int32_t sampleCapacity = 0;  // frames per channel sampleBuffer holds
    CByteBuffer sampleBuffer;    // one decoded frame, interleaved, scaled to 32 bits
    int32_t bufferFrames = 0;    // frames in sampleBuffer
    int32_t bufferIndex = 0;     // frames already handed out
    bool streamEnded = false;    // the decoder delivers nothing more

    // Closes any open decoder first. On failure the stream fields are kept.
    [[nodiscard]] CErrorTrace* openFLAC(const CString& path);
    // At most kSampleBufferFrames frames per call; -1 at the end of the
    // stream, after a decoding failure that yields no frame, or when closed.
    [[nodiscard]] CErrorTrace* readSamples(double* const* channels, int32_t maxFrames, int32_t& framesRead) override;
    void close();
};

}  // namespace qel
