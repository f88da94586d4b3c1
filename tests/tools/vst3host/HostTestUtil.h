// What the host's tests share: a temporary folder and WAV files written by
// libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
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

}  // namespace hosttest
