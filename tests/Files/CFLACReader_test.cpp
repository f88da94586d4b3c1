// The FLAC reader against files encoded by the flac program from raw samples
// the test writes: every decoded sample is compared with its raw value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Other/CFLACReader.h"
#include "support/ErrorText.h"
#include "support/MixBits.h"
#include "support/TempFolder.h"

using namespace qel;
using qeltest::takeMessage;

namespace {

// Frame j, channel c of a test signal at the given depth, the extremes included.
int32_t rawSample(int64_t j, int32_t c, int32_t bits) {
    // For 16 bits the range is -32768 to 32767. The shift is done in 64 bits because 1 << 31,
    // needed at 32 bits, does not fit a signed 32-bit integer.
    const int64_t lo = -(int64_t(1) << (bits - 1));
    const int64_t hi = (int64_t(1) << (bits - 1)) - 1;
    // Odd channels get the two extremes in the opposite order, so swapped channels show up in the
    // first frame already.
    if (j == 0) return int32_t(c % 2 ? hi : lo);
    if (j == 1) return int32_t(c % 2 ? lo : hi);
    // The modulus is the number of values in the range, 256 at 8 bits, so the sum stays within lo
    // and hi. The value depends on the arguments alone, which lets a test recompute the expected
    // sample instead of keeping the signal.
    return int32_t(lo + int64_t(qeltest::mixBits(uint32_t(j * 131 + c * 7919)) % uint64_t(hi - lo + 1)));
}

// `path` is filled in even when encoding fails, so a test has to check `ok` before it opens the
// file.
struct Encoded {
    std::string path;
    bool ok = false;
};

// Writes raw little-endian signed samples and encodes them with flac; with
// `piped` the encoder reads standard input and writes standard output, so the
// stream does not state its length.
Encoded encode(const qeltest::CTempFolder& dir, const std::string& name, int32_t bits, int32_t channels, int32_t rate,
               int64_t frames, bool ogg, bool piped = false) {
    const std::string raw = dir.file(name + ".raw");
    Encoded out;
    out.path = dir.file(name + (ogg ? ".oga" : ".flac"));
    // Rounds up to whole bytes: 24 bits take 3.
    const int32_t bytes = (bits + 7) / 8;
    std::vector<char> data;
    data.reserve(size_t(frames * channels * bytes));
    for (int64_t j = 0; j < frames; ++j)
        for (int32_t c = 0; c < channels; ++c) {
            const uint32_t v = uint32_t(rawSample(j, c, bits));
            // Low byte first, to match --endian=little below. The cast to unsigned keeps the two's
            // complement pattern, so -2 at 16 bits is written as FE FF.
            for (int32_t b = 0; b < bytes; ++b) data.push_back(char(v >> (8 * b)));
        }
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // flac reads the file.
    std::ofstream(raw, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    std::string cmd = "flac --silent --force --force-raw-format --endian=little --sign=signed --channels=" +
                      std::to_string(channels) + " --bps=" + std::to_string(bits) +
                      " --sample-rate=" + std::to_string(rate) + (ogg ? " --ogg" : "");
    if (piped)
        cmd += " --stdout - < '" + raw + "' > '" + out.path + "' 2> /dev/null";
    else
        cmd += " -o '" + out.path + "' '" + raw + "'";
    out.ok = std::system(cmd.c_str()) == 0;
    return out;
}

// Tests assert this, so a machine without flac fails them rather than passing them over.
bool haveFlac() { return std::system("command -v flac > /dev/null 2>&1") == 0; }

// Output buffers in the form readSamples takes, one pointer per channel. The pointers lead into
// `data`, so its vectors must not be resized, and a copy of the object would still point at the
// buffers of the original.
struct Channels {
    // The filler 7.0 lies outside the range of decoded samples, -1 up to but not including 1, so a
    // slot the reader left alone can be recognised.
    explicit Channels(int32_t count, int32_t frames) : data(size_t(count), std::vector<double>(size_t(frames), 7.0)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
    std::vector<std::vector<double>> data;
    std::vector<double*> ptrs;
};

struct FlacCase {
    int32_t bits;
    int32_t channels;
    int32_t rate;
    int64_t frames;
    bool ogg;
    bool piped;
    int32_t chunk;  // frames asked per read
};

class FLACReaderFiles : public ::testing::TestWithParam<FlacCase> {};

// Reads the file in steps of `chunk` frames until -1 comes back and compares each value with
// rawSample at the same frame and channel. `pos` carries the frame number across reads.
TEST_P(FLACReaderFiles, EverySampleIsTheRawValueScaledTo32Bits) {
    ASSERT_TRUE(haveFlac()) << "the flac program is needed (scripts/deps.sh installs it)";
    const FlacCase& k = GetParam();
    qeltest::CTempFolder dir("tesk-flac");
    ASSERT_TRUE(dir.valid());
    const Encoded file = encode(dir, "t", k.bits, k.channels, k.rate, k.frames, k.ogg, k.piped);
    ASSERT_TRUE(file.ok);
    CFLACReader reader;
    ASSERT_EQ(takeMessage(reader.openFLAC(CString(file.path.c_str()))), "");
    EXPECT_EQ(reader.sampleRate, double(k.rate));
    EXPECT_EQ(reader.channelCount, k.channels);
    // A piped stream has no stated length, which the reader reports as 0 frames; the loop below
    // still has to find them all.
    EXPECT_EQ(reader.frameCount, k.piped ? 0 : k.frames);
    Channels out(k.channels, k.chunk);
    int64_t pos = 0;
    for (;;) {
        // -2 is neither a count nor the end mark, so a call that leaves n untouched fails the
        // check below instead of passing for the end.
        int32_t n = -2;
        ASSERT_EQ(takeMessage(reader.readSamples(out.ptrs.data(), k.chunk, n)), "");
        if (n == -1) break;
        ASSERT_GT(n, 0);
        // Checked before the comparison, so surplus frames are reported as such and not as wrong
        // values.
        ASSERT_LE(pos + n, k.frames);
        for (int32_t c = 0; c < k.channels; ++c)
            for (int32_t j = 0; j < n; ++j) {
                // The sample is widened to 32 bits and divided by 2^31. At 16 bits, -32768 x 65536
                // / 2147483648 is -1. The scale is a power of two, so the result is exact and can
                // be compared without a tolerance.
                const double want =
                    double(rawSample(pos + j, c, k.bits)) * double(int64_t(1) << (32 - k.bits)) / 2147483648.0;
                ASSERT_EQ(out.data[size_t(c)][size_t(j)], want) << "frame " << pos + j << " channel " << c;
            }
        pos += n;
    }
    EXPECT_EQ(pos, k.frames);
    // Reading again after the end must give -1 once more; n starts at 0 so that the value has to
    // come from this call.
    int32_t n = 0;
    ASSERT_EQ(takeMessage(reader.readSamples(out.ptrs.data(), k.chunk, n)), "");
    EXPECT_EQ(n, -1);
}

// The chunk sizes 777 and 4097 make reads stop inside a 16384-frame block: 9000 frames in steps of
// 777 are 11 full steps and a rest of 453, unless the reader returns less.
INSTANTIATE_TEST_SUITE_P(Depths, FLACReaderFiles,
                         ::testing::Values(FlacCase{8, 1, 8000, 5000, false, false, 16384},
                                           FlacCase{32, 2, 22050, 9000, false, false, 777},
                                           FlacCase{16, 1, 44100, 40000, false, false, 16384},
                                           FlacCase{16, 8, 96000, 20000, true, false, 16384},
                                           FlacCase{8, 3, 32000, 17000, true, false, 4097},
                                           FlacCase{24, 2, 48000, 44100, true, false, 16384},
                                           FlacCase{24, 6, 192000, 30000, false, false, 16384},
                                           FlacCase{16, 2, 44100, 25000, false, true, 16384}));

// 44100 frames are two blocks of 16384 and a rest of 11332; the fourth read finds the end.
TEST(FLACReader, A24BitStereoFileIsReadInBlocksOf16384Frames) {
    ASSERT_TRUE(haveFlac());
    qeltest::CTempFolder dir("tesk-flac");
    const Encoded file = encode(dir, "s", 24, 2, 48000, 44100, false);
    ASSERT_TRUE(file.ok);
    CFLACReader reader;
    ASSERT_EQ(takeMessage(reader.openFLAC(CString(file.path.c_str()))), "");
    // More than a block is asked for: the reader writes one block at most.
    Channels out(2, 20000);
    std::vector<int32_t> counts;
    for (int i = 0; i < 4; ++i) {
        int32_t n = 0;
        ASSERT_EQ(takeMessage(reader.readSamples(out.ptrs.data(), 20000, n)), "");
        counts.push_back(n);
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{16384, 16384, 11332, -1}));
    // Index 16384 is the first slot after a full block. It still holds the filler although 20000
    // frames were asked for.
    EXPECT_EQ(out.data[0][16384], 7.0);
}

// Covers a file of another format, a missing file, and one that stops right after the four-byte
// marker. They share one message, which names the path.
TEST(FLACReader, FilesThatAreNotFLACFailWithTheReaderError) {
    qeltest::CTempFolder dir("tesk-flac");
    const std::string wave = dir.file("x.flac");
    // A WAVE header and a few samples under a FLAC name.
    const char bytes[] =
        "RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x08\0\0\0"
        "\1\0\2\0\3\0\4\0";
    // The array holds NUL bytes, so its length comes from sizeof, less the terminator the literal
    // adds.
    std::ofstream(wave, std::ios::binary).write(bytes, sizeof(bytes) - 1);
    const std::string missing = dir.file("missing.flac");
    const std::string empty = dir.file("empty.flac");
    std::ofstream(empty, std::ios::binary).write("fLaC", 4);
    for (const std::string& path : {wave, missing, empty}) {
        CFLACReader reader;
        EXPECT_EQ(takeMessage(reader.openFLAC(CString(path.c_str()))),
                  "File reader error while loading FLAC file '" + path + "'.");
        EXPECT_EQ(reader.channelCount, 0);
        // With no channels there is nothing to write, so a null channel pointer is enough; the
        // read reports the end and not an error.
        double* none = nullptr;
        int32_t n = 0;
        ASSERT_EQ(takeMessage(reader.readSamples(&none, 16, n)), "");
        EXPECT_EQ(n, -1);
    }
}

// One reader goes through three opens: a good one, one of a missing file, and the good one again.
TEST(FLACReader, AFailedReopenClosesTheEarlierStream) {
    ASSERT_TRUE(haveFlac());
    qeltest::CTempFolder dir("tesk-flac");
    const Encoded file = encode(dir, "m", 16, 1, 44100, 3000, false);
    ASSERT_TRUE(file.ok);
    CFLACReader reader;
    ASSERT_EQ(takeMessage(reader.openFLAC(CString(file.path.c_str()))), "");
    EXPECT_NE(takeMessage(reader.openFLAC(CString(dir.file("none.flac").c_str()))), "");
    // The format of the earlier stream stays; no samples come.
    EXPECT_EQ(reader.channelCount, 1);
    Channels out(1, 100);
    int32_t n = 0;
    ASSERT_EQ(takeMessage(reader.readSamples(out.ptrs.data(), 100, n)), "");
    EXPECT_EQ(n, -1);
    // A successful reopen starts the new stream at its first frame.
    ASSERT_EQ(takeMessage(reader.openFLAC(CString(file.path.c_str()))), "");
    ASSERT_EQ(takeMessage(reader.readSamples(out.ptrs.data(), 100, n)), "");
    ASSERT_EQ(n, 100);
    // Frame 0 of channel 0 is the lowest value, -32768 / 32768. Finding it here shows that reading
    // began at the start again.
    EXPECT_EQ(out.data[0][0], -1.0);
    EXPECT_EQ(out.data[0][5], double(rawSample(5, 0, 16)) / 32768.0);
}

}  // namespace
