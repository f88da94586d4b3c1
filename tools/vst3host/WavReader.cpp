#include "WavReader.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace qel {
namespace host {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
bool tagIs(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

CString pathText(const char* path) {
    CString s;
    s.assignUtf8(path);
    return s;
}

CString tagText(const uint8_t* p) {
    char text[5];
    for (int i = 0; i < 4; ++i) text[i] = p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    text[4] = 0;
    return CString(text);
}

struct CWavFormat {
    uint16_t format = 0;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    int32_t bits = 0;
    int32_t blockAlign = 0;
};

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
    if (f.sampleRate < 1 || f.sampleRate > 1000000)
        return QEL_ERROR("WAV sample rate %1 not supported", CString::fromInt64(f.sampleRate));
    const bool ok =
        f.format == kFormatPcm ? (f.bits == 16 || f.bits == 24 || f.bits == 32) : (f.bits == 32 || f.bits == 64);
    if (!ok)
        return QEL_ERROR("WAV %1 with %2 bits per sample not supported", f.format == kFormatPcm ? "PCM" : "float",
                         CString::fromInt(f.bits));
    if (f.blockAlign != f.channels * f.bits / 8)
        return QEL_ERROR("WAV block align %1 does not match %2 channels of %3 bits", CString::fromInt(f.blockAlign),
                         CString::fromInt(f.channels), CString::fromInt(f.bits));
    return nullptr;
}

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
            return static_cast<int16_t>(u16(p)) / 32768.0;
        case 24: {
            const int32_t v =
                static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                     static_cast<uint32_t>(p[2]) << 24);
            return (v >> 8) / 8388608.0;
        }
        default:
            return static_cast<int32_t>(u32(p)) / 2147483648.0;
    }
}

}  // namespace

CErrorTrace* parseWav(const uint8_t* data, size_t size, CHostAudio& out) {
    out = CHostAudio();
    if (size < 12 || !tagIs(data, "RIFF") || !tagIs(data + 8, "WAVE")) return QEL_ERROR("not a RIFF/WAVE file");
    const uint64_t riffSize = u32(data + 4);
    if (riffSize < 4 || riffSize + 8 > size)
        return QEL_ERROR("RIFF size %1 does not fit the file of %2 bytes", CString::fromInt64(int64_t(riffSize)),
                         CString::fromInt64(int64_t(size)));
    const uint64_t end = riffSize + 8;
    uint64_t pos = 12;
    CWavFormat format;
    bool haveFormat = false;
    while (pos + 8 <= end) {
        const uint8_t* chunk = data + pos;
        const uint64_t chunkSize = u32(chunk + 4);
        if (chunkSize > end - pos - 8)
            return QEL_ERROR("WAV chunk '%1' of %2 bytes runs past the end of the file", tagText(chunk),
                             CString::fromInt64(int64_t(chunkSize)));
        const uint8_t* body = chunk + 8;
        if (tagIs(chunk, "fmt ")) {
            if (haveFormat) return QEL_ERROR("WAV file with two fmt chunks");
            if (CErrorTrace* e = parseFormat(body, static_cast<uint32_t>(chunkSize), format)) return QEL_PASS(e);
            haveFormat = true;
        } else if (tagIs(chunk, "data")) {
            if (!haveFormat) return QEL_ERROR("WAV data chunk before the fmt chunk");
            if (chunkSize % static_cast<uint64_t>(format.blockAlign) != 0)
                return QEL_ERROR("WAV data size %1 is not a whole number of %2-byte frames",
                                 CString::fromInt64(int64_t(chunkSize)), CString::fromInt(format.blockAlign));
            const uint64_t frames = chunkSize / static_cast<uint64_t>(format.blockAlign);
            const int32_t bytes = format.bits / 8;
            CHostAudio audio;
            audio.sampleRate = format.sampleRate;
            audio.channels.assign(static_cast<size_t>(format.channels), std::vector<double>(frames));
            for (uint64_t i = 0; i < frames; ++i) {
                const uint8_t* frame = body + i * static_cast<uint64_t>(format.blockAlign);
                for (int32_t c = 0; c < format.channels; ++c)
                    audio.channels[static_cast<size_t>(c)][i] = sampleAt(frame + c * bytes, format);
            }
            out = std::move(audio);
            return nullptr;
        }
        // Chunks are padded to even sizes; a last chunk may lack its pad byte.
        pos += 8 + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat) return QEL_ERROR("WAV file without a fmt chunk");
    return QEL_ERROR("WAV file without a data chunk");
}

CErrorTrace* readWavFile(const char* path, CHostAudio& out) {
    out = CHostAudio();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return QEL_ERROR("cannot open %1", pathText(path));
    std::vector<uint8_t> bytes;
    CErrorTrace* e = nullptr;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        e = QEL_ERROR("cannot read %1", pathText(path));
    } else {
        const long size = std::ftell(file);
        if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
            e = QEL_ERROR("cannot read %1", pathText(path));
        } else if (size > kWavMaxFileBytes) {
            e = QEL_ERROR("%1 is larger than 256 MiB", pathText(path));
        } else {
            bytes.resize(static_cast<size_t>(size));
            if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                e = QEL_ERROR("cannot read %1", pathText(path));
        }
    }
    std::fclose(file);
    if (e) return e;
    return QEL_PASS(parseWav(bytes.data(), bytes.size(), out));
}

}  // namespace host
}  // namespace qel
