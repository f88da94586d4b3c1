// Reader of uncompressed sound files: RIFF WAVE (and broadcast WAVE), RF64,
// Wave64, AIFF and AIFC, recognised by their first bytes. Opening walks the
// container once (format, where the samples lie, metadata); the samples are
// then streamed out as doubles, one array per channel.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CFileReader.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Other/CWaveFileChunks.h"

namespace qel {

// Frames read from the file per block.
constexpr int32_t kSampleBufferFrames = 16384;

// A sound file reader as the spectrum analysis sees it.
class CWaveFileBase : public CCheckedObject {
public:
    double sampleRate = 0.0;
    int32_t channelCount = 0;  // 1..256 once a format has been accepted
    int64_t frameCount = 0;

    // Writes up to maxFrames frames, frame k of channel c to channels[c][k].
    // framesRead is the count written, -1 when no frame was left at the start
    // (0 only for maxFrames 0); it is not written on failure.
    [[nodiscard]] virtual CErrorTrace* readSamples(double* const* channels, int32_t maxFrames, int32_t& framesRead) = 0;
};

// Wave64 chunk id: u32, u16, u16 little-endian, then 8 bytes as stored.
struct CWaveGUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const CWaveGUID& o) const;
    bool operator!=(const CWaveGUID& o) const { return !(*this == o); }
};

// Chunk ids that only Wave64 files carry (their GUIDs are mapped to these).
constexpr uint32_t kWave64SummaryListId = 1;
constexpr uint32_t kWave64MarkerId = 2;

class CWaveFile : public CWaveFileBase {
public:
    CWaveFile() = default;
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;
    ~CWaveFile() override;

    // Format
    bool isFloat = false;
    int32_t blockAlign = 0;    // bytes per frame, all channels
    int32_t physicalBits = 0;  // bits one sample occupies in a frame
    int32_t realBits = 0;      // valid bits per sample
    uint64_t channelMask = 0;  // speaker mask of an extensible format, else 0

    // Metadata (read in CWaveFileChunks.cpp)
    CString infoName;
    CString infoEngineer;
    CString infoCopyright;
    CString infoComment;
    CString infoSoftware;
    CStringMap<CString> infoTexts;  // every other INFO text by its four-character id
    COwnedPtrArray<CWaveCuePoint> cuePoints;
    CWaveSampler* samplerData = nullptr;      // owned
    CWaveBroadcast* broadcastData = nullptr;  // owned

    // Container
    int64_t dataOffset = 0;  // byte position of frame 0
    int64_t dataLength = 0;  // byte length of the sample data
    bool isLittleEndian = true;
    bool isUnsigned8Bit = true;  // WAVE family; AIFF 8-bit samples are signed
    bool hasFormat = false;
    bool hasData = false;
    bool isRF64 = false;
    bool needsDS64 = false;  // RF64 with a RIFF size of 0xFFFFFFFF
    bool hasDS64 = false;
    bool isWave64 = false;

    CFileReader fileReader;
    CPosInputStream* input = nullptr;  // the stream parsed and read
    int64_t inputSize = -1;            // byte length of `input`, -1 when unknown
    int64_t parsePos = 0;              // position the walk has reached

    // Reading state
    int64_t readPos = 0;  // next frame to load into sampleBuffer
    CByteBuffer sampleBuffer;
    int32_t bufferCapacity = 0;  // frames sampleBuffer holds
    int32_t bufferFrames = 0;    // frames loaded
    int32_t bufferIndex = 0;     // frames of the block already handed out

    // Opens the file read-only and parses it.
    [[nodiscard]] CErrorTrace* open(const CString& path);
    // Parses a stream positioned at its start; on success the read position is
    // frame 0. The stream must outlive the reader's use.
    [[nodiscard]] CErrorTrace* openFile(CPosInputStream* stream);

    [[nodiscard]] CErrorTrace* readSamples(double* const* channels, int32_t maxFrames, int32_t& framesRead) override;
    // Accepts frames 0..frameCount.
    [[nodiscard]] CErrorTrace* setSamplePos(int64_t frame);
    // Validates isFloat, physicalBits and realBits and sets hasFormat.
    [[nodiscard]] CErrorTrace* checkFormat();

    // Takes `required` bytes from `remaining`, or fails leaving it unchanged.
    [[nodiscard]] static CErrorTrace* checkDataLeft(int64_t& remaining, int64_t required);
    // Positions the input, clamped to its known length.
    [[nodiscard]] CErrorTrace* seekClamped(int64_t pos);

    // Container walks and chunk headers.
    [[nodiscard]] CErrorTrace* readWAVE(int64_t remaining);
    [[nodiscard]] CErrorTrace* readAIFF(int64_t remaining);
    [[nodiscard]] CErrorTrace* readChunkHeader(int64_t& remaining, uint32_t& id, int64_t& size, int64_t& next,
                                               bool takePad);
    [[nodiscard]] CErrorTrace* readAIFFChunkHeader(int64_t& formLeft, uint32_t& id, int64_t& size, int64_t& nextPos,
                                                   bool takePadByte);
    [[nodiscard]] CErrorTrace* readGUID(CWaveGUID& guid);

    // Format chunks.
    [[nodiscard]] CErrorTrace* readWAVEFormat(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVEds64(int64_t chunkLeft, uint64_t& riffSize, int64_t& dataSize);
    [[nodiscard]] CErrorTrace* readAIFFFormat(int64_t chunkLeft, uint32_t formType);

    // Metadata chunks (CWaveFileChunks.cpp). Each takes its reads from
    // chunkLeft, the bytes of its chunk (or entry) not yet consumed.
    [[nodiscard]] CErrorTrace* readWAVELIST(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVEListADTLlabl(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVEListADTLltxt(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVEcue(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVE64SummaryList(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVE64Markers(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVEsmpl(int64_t chunkLeft);
    [[nodiscard]] CErrorTrace* readWAVEbext(int64_t chunkLeft);
    // byteCount bytes as 8-bit text cut at the first NUL; takes nothing from a
    // count (the caller checks limits).
    [[nodiscard]] CErrorTrace* readChunkText(CString& text, uint32_t byteCount);
    // A fixed-size 8-bit field, cut at the first NUL.
    [[nodiscard]] CErrorTrace* readBWFString(CString& text, uint32_t byteCount, int64_t& chunkLeft);
    // UTF-16LE text, one character per unit.
    [[nodiscard]] CErrorTrace* readUnicodeString(CString& text, uint32_t byteCount, int64_t& chunkLeft);
    // Files an INFO text under its four-character id.
    void setInfoText(const CString& id, const CString& text);
    // Appends a zeroed cue point and returns it.
    CWaveCuePoint* addCuePoint();
};

}  // namespace qel
