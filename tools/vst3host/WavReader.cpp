/*
 * Decodes RIFF/WAVE data into planar doubles, from memory or from an open file. Both entry points
 * wrap their input in a byte source and share one chunk walk, which checks the RIFF header, parses
 * the format chunk and hands the first data chunk to the frame decoder in blocks. The sources do
 * no bounds checks against their size, so the walk must prove each range lies inside before it
 * reads. The result is built aside and moved to the caller only when complete, so a failure leaves
 * the output empty.
 */
#include "WavReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace qel {
namespace host {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Assembled from single bytes, so the little-endian file fields read the same on any machine and
// at any alignment.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
    // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
bool tagIs(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

CString pathText(const char* path) {
    CString s;
    s.assignUtf8(path);
    return s;
}

// Non-printable bytes become '?', so a corrupt tag cannot put control characters into an error
// message.
CString tagText(const uint8_t* p) {
    char text[5];
    for (int i = 0; i < 4; ++i) text[i] = p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    text[4] = 0;
    return CString(text);
}

// The format chunk's fields as parseFormat accepts them. For an extensible file, format ends up
// holding the sub-format's code, so later code sees only PCM or float.
struct CWavFormat {
    uint16_t format = 0;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    int32_t bits = 0;
    int32_t blockAlign = 0;
};

// Here size is the chunk's declared length, which may exceed the bytes behind p; the caller
// supplies up to 40. Fields are stored before they are checked, so f is meaningful only when null
// is returned.
CErrorTrace* parseFormat(const uint8_t* p, uint32_t size, CWavFormat& f) {
    if (size < 16) return QEL_ERROR("WAV fmt chunk too short (%1 bytes)", CString::fromInt64(size));
    f.format = u16(p);
    f.channels = u16(p + 2);
    f.sampleRate = u32(p + 4);
    f.blockAlign = u16(p + 12);
    f.bits = u16(p + 14);
    if (f.format == kFormatExtensible) {
        if (size < 40) return QEL_ERROR("WAV extensible fmt chunk too short (%1 bytes)", CString::fromInt64(size));
        // The sub-format GUID starts with the plain format code.
        f.format = u16(p + 24);
    }
    if (f.format != kFormatPcm && f.format != kFormatFloat)
        return QEL_ERROR("WAV format %1 not supported (PCM or IEEE float only)", CString::fromInt(f.format));
    if (f.channels < 1 || f.channels > kWavMaxChannels)
        return QEL_ERROR("WAV channel count %1 not supported (1 to 16)", CString::fromInt(f.channels));
    if (f.sampleRate < kHostMinRate || f.sampleRate > kHostMaxRate)
        return QEL_ERROR("WAV sample rate %1 not supported (%2 to %3 Hz)", CString::fromInt64(f.sampleRate),
                         CString::fromInt64(int64_t(kHostMinRate)), CString::fromInt64(int64_t(kHostMaxRate)));
    const bool ok =
        f.format == kFormatPcm ? (f.bits == 16 || f.bits == 24 || f.bits == 32) : (f.bits == 32 || f.bits == 64);
    if (!ok)
        return QEL_ERROR("WAV %1 with %2 bits per sample not supported", f.format == kFormatPcm ? "PCM" : "float",
                         CString::fromInt(f.bits));
    // Later code relies on this equality: it makes blockAlign non-zero for the divisions in
    // decodeWav and keeps each channel's sample inside its frame. Two channels of 24 bits need 2 *
    // 24 / 8 = 6 bytes.
    if (f.blockAlign != f.channels * f.bits / 8)
        return QEL_ERROR("WAV block align %1 does not match %2 channels of %3 bits", CString::fromInt(f.blockAlign),
                         CString::fromInt(f.channels), CString::fromInt(f.bits));
    return nullptr;
}

// Reads one sample at p in a format parseFormat has accepted. Float samples pass through unscaled,
// so they may lie outside [-1, 1] or be NaN.
double sampleAt(const uint8_t* p, const CWavFormat& f) {
    if (f.format == kFormatFloat) {
        if (f.bits == 32) {
            const uint32_t u = u32(p);
            float v;
            std::memcpy(&v, &u, 4);
            return v;
        }
        const uint64_t u = static_cast<uint64_t>(u32(p)) | static_cast<uint64_t>(u32(p + 4)) << 32;
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
    switch (f.bits) {
        case 16:
            // Dividing by the negative limit maps -32768 to exactly -1, while 32767 stays just
            // under 1.
            return static_cast<int16_t>(u16(p)) / 32768.0;
        case 24: {
            // The three bytes go into the top of the word so that their sign bit becomes the
            // word's, and the shift back extends it. Bytes FF FF FF give 0xFFFFFF00, which is
            // -256, and then -1.
            const int32_t v =
                static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                     static_cast<uint32_t>(p[2]) << 24);
            return (v >> 8) / 8388608.0;
        }
        // Only 32 bits can arrive here, since parseFormat refuses other PCM sizes.
        default:
            return static_cast<int32_t>(u32(p)) / 2147483648.0;
    }
}

// Where the bytes come from: a file image in memory or an open file.
class CByteSource {
public:
    explicit CByteSource(uint64_t size) : m_size(size) {}
    virtual ~CByteSource() = default;
    uint64_t size() const { return m_size; }
    // Copies `n` bytes at `offset`; the caller keeps them inside size().
    [[nodiscard]] virtual CErrorTrace* read(uint64_t offset, void* to, size_t n) = 0;

private:
    uint64_t m_size;
};

class CImageSource : public CByteSource {
public:
    // Borrows the image, which must outlive the source.
    CImageSource(const uint8_t* data, size_t size) : CByteSource(size), m_data(data) {}
    CErrorTrace* read(uint64_t offset, void* to, size_t n) override {
        // An empty read skips memcpy, which must not be given a null pointer even for zero bytes.
        if (n) std::memcpy(to, m_data + offset, n);
        return nullptr;
    }

private:
    const uint8_t* m_data;
};

class CFileSource : public CByteSource {
public:
    // Neither the file nor the path is owned: readWavFile closes the file, and the path serves
    // only the error message.
    CFileSource(std::FILE* file, uint64_t size, const char* path) : CByteSource(size), m_file(file), m_path(path) {}
    CErrorTrace* read(uint64_t offset, void* to, size_t n) override {
        // The offset is checked before the cast because off_t is signed and may be narrower. A
        // short read counts as a failure too.
        if (offset > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(m_file, off_t(offset), SEEK_SET) != 0 ||
            std::fread(to, 1, n, m_file) != n)
            return QEL_ERROR("cannot read %1", pathText(m_path));
        return nullptr;
    }

private:
    std::FILE* m_file;
    const char* m_path;
};

// Frames decoded per read of the data chunk.
constexpr uint64_t kReadFrames = 4096;

// Decodes the first `frames` frames of the data chunk at `offset`.
CErrorTrace* readFrames(CByteSource& source, uint64_t offset, uint64_t frames, const CWavFormat& format,
                        CHostAudio& out) {
    // The product cannot overflow: frames come from a 32-bit chunk size and channels are at most
    // 16. The limit is tested before any memory is requested; for stereo it allows 67108864
    // frames.
    const uint64_t samples = frames * static_cast<uint64_t>(format.channels);
    if (samples > uint64_t(kWavMaxSamples))
        return QEL_ERROR("WAV data of %1 frames of %2 channels is more than %3 samples",
                         CString::fromInt64(int64_t(frames)), CString::fromInt(format.channels),
                         CString::fromInt64(kWavMaxSamples));
    CHostAudio audio;
    audio.sampleRate = format.sampleRate;
    std::vector<uint8_t> block;
    try {
        // Channel by channel: no model vector to copy from.
        audio.channels.resize(static_cast<size_t>(format.channels));
        for (std::vector<double>& ch : audio.channels) ch.resize(frames);
        // One block is reused for all reads, at most 4096 * 128 bytes, for 16 channels of 64 bits.
        block.resize(static_cast<size_t>(kReadFrames) * static_cast<size_t>(format.blockAlign));
    } catch (const std::bad_alloc&) {
        return QEL_ERROR("not enough memory for %1 frames of %2 channels", CString::fromInt64(int64_t(frames)),
                         CString::fromInt(format.channels));
    }
    const int32_t bytes = format.bits / 8;
    const uint64_t align = static_cast<uint64_t>(format.blockAlign);
    for (uint64_t at = 0; at < frames; at += kReadFrames) {
        // The last block may be shorter: 10000 frames are read as 4096, 4096 and 1808.
        const uint64_t n = std::min(kReadFrames, frames - at);
        if (CErrorTrace* e = source.read(offset + at * align, block.data(), static_cast<size_t>(n * align)))
            return QEL_PASS(e);
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* frame = block.data() + i * align;
            for (int32_t c = 0; c < format.channels; ++c)
                audio.channels[static_cast<size_t>(c)][at + i] = sampleAt(frame + c * bytes, format);
        }
    }
    out = std::move(audio);
    return nullptr;
}

// Walks the chunks through `source` and decodes the first `seconds` of the
// data (all of it when `seconds` is 0 or less).
CErrorTrace* decodeWav(CByteSource& source, double seconds, CHostAudio& out) {
    // Cleared first, so that each early return below leaves an empty result.
    out = CHostAudio();
    const uint64_t size = source.size();
    uint8_t head[12];
    if (size < 12) return QEL_ERROR("not a RIFF/WAVE file");
    if (CErrorTrace* e = source.read(0, head, 12)) return QEL_PASS(e);
    if (!tagIs(head, "RIFF") || !tagIs(head + 8, "WAVE")) return QEL_ERROR("not a RIFF/WAVE file");
    const uint64_t riffSize = u32(head + 4);
    // The RIFF size counts from the WAVE tag, hence at least 4 and the 8 bytes added. The sum is
    // 64-bit and cannot wrap. A file longer than this passes, and its extra bytes are ignored.
    if (riffSize < 4 || riffSize + 8 > size)
        return QEL_ERROR("RIFF size %1 does not fit the file of %2 bytes", CString::fromInt64(int64_t(riffSize)),
                         CString::fromInt64(int64_t(size)));
    const uint64_t end = riffSize + 8;
    uint64_t pos = 12;
    CWavFormat format;
    bool haveFormat = false;
    // A tail shorter than a chunk header ends the walk without an error. An unknown chunk of 5
    // bytes advances pos by 8 + 5 + 1 = 14; if the last pad byte is absent, pos passes end and the
    // loop stops.
    while (pos + 8 <= end) {
        uint8_t chunk[8];
        if (CErrorTrace* e = source.read(pos, chunk, 8)) return QEL_PASS(e);
        const uint64_t chunkSize = u32(chunk + 4);
        // The loop condition guarantees pos + 8 <= end, so this subtraction cannot wrap below
        // zero.
        if (chunkSize > end - pos - 8)
            return QEL_ERROR("WAV chunk '%1' of %2 bytes runs past the end of the file", tagText(chunk),
                             CString::fromInt64(int64_t(chunkSize)));
        if (tagIs(chunk, "fmt ")) {
            if (haveFormat) return QEL_ERROR("WAV file with two fmt chunks");
            // parseFormat looks at no more than the extensible format's 40 bytes.
            uint8_t body[40];
            // Only the bytes present are read and the rest of body stays unset, which is why
            // parseFormat tests the size before each group of fields.
            if (CErrorTrace* e = source.read(pos + 8, body, static_cast<size_t>(std::min<uint64_t>(chunkSize, 40))))
                return QEL_PASS(e);
            if (CErrorTrace* e = parseFormat(body, static_cast<uint32_t>(chunkSize), format)) return QEL_PASS(e);
            haveFormat = true;
        } else if (tagIs(chunk, "data")) {
            if (!haveFormat) return QEL_ERROR("WAV data chunk before the fmt chunk");
            if (chunkSize % static_cast<uint64_t>(format.blockAlign) != 0)
                return QEL_ERROR("WAV data size %1 is not a whole number of %2-byte frames",
                                 CString::fromInt64(int64_t(chunkSize)), CString::fromInt(format.blockAlign));
            uint64_t frames = chunkSize / static_cast<uint64_t>(format.blockAlign);
            // Rounds to the nearest frame and never exceeds the chunk: 0.5 seconds at 44100 Hz
            // keeps at most 22050 frames.
            if (seconds > 0.0)
                frames = std::min(frames, static_cast<uint64_t>(std::llround(seconds * format.sampleRate)));
            // The walk ends at the first data chunk, so whatever follows it is not examined.
            return QEL_PASS(readFrames(source, pos + 8, frames, format, out));
        }
        // Chunks are padded to even sizes; a last chunk may lack its pad byte.
        pos += 8 + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat) return QEL_ERROR("WAV file without a fmt chunk");
    return QEL_ERROR("WAV file without a data chunk");
}

}  // namespace

CErrorTrace* parseWav(const uint8_t* data, size_t size, CHostAudio& out, double seconds) {
    CImageSource source(data, size);
    return QEL_PASS(decodeWav(source, seconds, out));
}

CErrorTrace* readWavFile(const char* path, CHostAudio& out, double seconds) {
    // Cleared before the open, since the failures below return without reaching decodeWav.
    out = CHostAudio();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return QEL_ERROR("cannot open %1", pathText(path));
    CErrorTrace* e = nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || info.st_size < 0) {
        e = QEL_ERROR("cannot read %1", pathText(path));
    } else if (seconds <= 0.0 && info.st_size > kWavMaxFileBytes) {
        e = QEL_ERROR("%1 is larger than 256 MiB", pathText(path));
    } else {
        CFileSource source(file, static_cast<uint64_t>(info.st_size), path);
        e = decodeWav(source, seconds, out);
    }
    // Each path after a successful open meets here, so the file is closed once, after the source
    // borrowing it is gone.
    std::fclose(file);
    return QEL_PASS(e);
}

}  // namespace host
}  // namespace qel
