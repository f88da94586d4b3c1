// What the host's tests share: a temporary folder, WAV files written by
// libsndfile and WAV images made by hand.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/TempFolder.h"

namespace hosttest {

// A new folder removed at the end of the test.
class TempFolder : public qeltest::CTempFolder {
public:
    TempFolder() : CTempFolder("tesk-vst3host") { EXPECT_TRUE(valid()) << error(); }
};

// Writes planar samples through libsndfile as a WAV file of `format`
// (SF_FORMAT_PCM_16 etc.); false when libsndfile refuses.
inline bool writeWav(const std::string& path, int format, int rate, const std::vector<std::vector<double>>& channels,
                     int container = SF_FORMAT_WAV) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = container | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<double> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    const sf_count_t written = sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(frames));
    return sf_close(f) == 0 && written == static_cast<sf_count_t>(frames);
}

// libsndfile's own reading of the file, planar.
inline std::vector<std::vector<double>> readWithSndfile(const std::string& path, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<double> interleaved(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_double(f, interleaved.data(), info.frames);
    sf_close(f);
    std::vector<std::vector<double>> out(static_cast<size_t>(info.channels),
                                         std::vector<double>(static_cast<size_t>(got)));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c) out[size_t(c)][size_t(i)] = interleaved[size_t(i * info.channels + c)];
    if (rate) *rate = info.samplerate;
    return out;
}

// The relative luminance of an R,G,B pixel (sRGB), 0 to 1.
inline double relativeLuminance(const uint8_t* p) {
    double l[3];
    for (int c = 0; c < 3; ++c) {
        const double v = p[c] / 255.0;
        l[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

// Little-endian file images made by hand.
struct Image {
    std::string s;
    Image& tag(const char* t) {
        s.append(t, 4);
        return *this;
    }
    Image& u16(uint32_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
        return *this;
    }
    Image& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Image& bytes(size_t n, char fill = 0) {
        s.append(n, fill);
        return *this;
    }
    Image& chunk(const char* t, const std::string& body, bool pad = true) {
        tag(t).u32(static_cast<uint32_t>(body.size()));
        s += body;
        if (pad && body.size() % 2) s.push_back(0);
        return *this;
    }
};

inline std::string fmtBody(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits) {
    return Image()
        .u16(format)
        .u16(channels)
        .u32(rate)
        .u32(rate * channels * bits / 8)
        .u16(channels * bits / 8)
        .u16(bits)
        .s;
}

// RIFF header with the right size, then the chunks.
inline std::string riff(const std::string& chunks) {
    return Image().tag("RIFF").u32(uint32_t(chunks.size() + 4)).tag("WAVE").s + chunks;
}

// The start of a file: "fmt " with `fmt` and the head of a data chunk of
// `dataBytes`, the RIFF size counting them.
inline std::string wavHeader(const std::string& fmt, uint32_t dataBytes) {
    const std::string chunks = Image().chunk("fmt ", fmt).tag("data").u32(dataBytes).s;
    return Image().tag("RIFF").u32(uint32_t(chunks.size() + 4 + dataBytes)).tag("WAVE").s + chunks;
}

// Writes `head` and extends the file to `size` bytes without writing them:
// the rest reads as zeros and takes no disk space.
inline bool writeSparse(const std::string& path, const std::string& head, uint64_t size) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f.write(head.data(), std::streamsize(head.size()))) return false;
    }
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);
    return !ec;
}

}  // namespace hosttest
