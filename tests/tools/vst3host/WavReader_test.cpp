// The host's WAV reader: files of every supported format written by
// libsndfile read as libsndfile reads them, and malformed files refused with
// a message that names the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "WavReader.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using hosttest::fmtBody;
using hosttest::Image;
using hosttest::riff;
using qeltest::takeMessage;

namespace {

// Distinct values per channel and frame, within [-1, 1).
std::vector<std::vector<double>> ramp(int channels, int frames) {
    // The 0.02 offset and the 0.7 phase step per channel make swapped channels show up as wrong
    // values. With 16 channels the largest magnitude is 0.6 + 0.02 * 15 = 0.9, so the PCM formats
    // are written without clipping.
    std::vector<std::vector<double>> out(static_cast<size_t>(channels), std::vector<double>(size_t(frames)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) out[size_t(c)][size_t(i)] = 0.6 * std::sin(0.05 * i + 0.7 * c) + 0.02 * c;
    return out;
}

// Each case writes a ramp with libsndfile, then reads the file twice: once through libsndfile for
// the reference and once through readWavFile. The two readings must be identical, while the
// written ramp is only matched within a tolerance.
TEST(WavReader, FormatsWrittenByLibsndfile) {
    const struct {
        const char* what;
        int format;
        int container;
        int channels;
        int rate;
    } cases[] = {
        {"PCM 16 mono", SF_FORMAT_PCM_16, SF_FORMAT_WAV, 1, 44100},
        {"PCM 16 stereo", SF_FORMAT_PCM_16, SF_FORMAT_WAV, 2, 48000},
        {"PCM 24 stereo", SF_FORMAT_PCM_24, SF_FORMAT_WAV, 2, 96000},
        {"PCM 32 mono", SF_FORMAT_PCM_32, SF_FORMAT_WAV, 1, 48000},
        {"float 32 stereo", SF_FORMAT_FLOAT, SF_FORMAT_WAV, 2, 48000},
        {"float 64 mono", SF_FORMAT_DOUBLE, SF_FORMAT_WAV, 1, 22050},
        {"PCM 16, 16 channels", SF_FORMAT_PCM_16, SF_FORMAT_WAV, 16, 48000},
        {"extensible PCM 24, 6 channels", SF_FORMAT_PCM_24, SF_FORMAT_WAVEX, 6, 48000},
        {"extensible float 32 stereo", SF_FORMAT_FLOAT, SF_FORMAT_WAVEX, 2, 44100},
    };
    hosttest::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("in.wav");
        const auto written = ramp(c.channels, 1001);
        // An ASSERT leaves the whole test function, so a file that cannot be written also ends the
        // cases after it.
        ASSERT_TRUE(hosttest::writeWav(path, c.format, c.rate, written, c.container));
        int rate = 0;
        const auto reference = hosttest::readWithSndfile(path, &rate);
        ASSERT_EQ(reference.size(), size_t(c.channels));

        CHostAudio audio;
        // An empty message stands for success; a refusal would put its text in the failure output.
        ASSERT_EQ(takeMessage(readWavFile(path.c_str(), audio)), "");
        EXPECT_EQ(audio.sampleRate, c.rate);
        // This count and the frame count below guard the indexing in the loops that follow, so
        // they have to be ASSERTs.
        ASSERT_EQ(audio.channels.size(), size_t(c.channels));
        ASSERT_EQ(audio.frameCount(), 1001);
        // The same values as libsndfile's own reading, and the written ones
        // within two of the format's steps (libsndfile writes with 2^(bits-1) - 1).
        const double step = c.format == SF_FORMAT_PCM_16 ? 2.0 / 32768 : 2.0 / 8388608;
        // Formats other than PCM 16 share the 24-bit bound of 2/8388608, about 2.4e-7. A 32-bit
        // float fits it too, since it rounds values below 1 by no more than about 3e-8.
        for (int ch = 0; ch < c.channels; ++ch) {
            SCOPED_TRACE(ch);
            // Exact equality is what pins the scale. A reader dividing 16-bit samples by 32767
            // instead of 32768 would be off by at most 0.9/32768 here and could pass the tolerance
            // check below, but not this one.
            EXPECT_EQ(audio.channels[size_t(ch)], reference[size_t(ch)]);
            for (size_t i = 0; i < 1001; ++i)
                ASSERT_NEAR(audio.channels[size_t(ch)][i], written[size_t(ch)][i], step) << "frame " << i;
        }
        // The cases share one file name, so removing the file keeps a later case from reading the
        // one before it.
        std::filesystem::remove(path);
    }
}

// Two stereo 16-bit frames: (0.5, -0.5), (0.25, -1).
std::string dataBody() { return Image().u16(0x4000).u16(0xC000).u16(0x2000).u16(0x8000).s; }

// Parses an image held in memory and returns its message, "" on success. The size is passed along
// because the image holds zero bytes and cannot be treated as a C string.
std::string parse(const std::string& file, CHostAudio& audio) {
    return takeMessage(parseWav(reinterpret_cast<const uint8_t*>(file.data()), file.size(), audio));
}

// The cases carry the same two frames and differ only in the chunks or bytes around them, so one
// set of expectations serves them all.
TEST(WavReader, PaddingAndUnknownChunks) {
    // The arguments are format tag, channels, sample rate and bits per sample; tag 1 is PCM and
    // tag 3, used further down, is IEEE float.
    const std::string fmt = Image().chunk("fmt ", fmtBody(1, 2, 48000, 16)).s;
    const std::string data = Image().chunk("data", dataBody()).s;
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"plain", riff(fmt + data)},
        // An odd chunk is followed by one pad byte, not counted in its size.
        {"odd chunk before fmt", riff(Image().chunk("LIST", "abc").s + fmt + data)},
        {"odd chunk between fmt and data", riff(fmt + Image().chunk("junk", "x").s + data)},
        {"chunk after data", riff(fmt + data + Image().chunk("LIST", "abcd").s)},
        {"bytes after the RIFF end", riff(fmt + data) + "trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CHostAudio audio;
        ASSERT_EQ(parse(c.file, audio), "");
        EXPECT_EQ(audio.sampleRate, 48000);
        ASSERT_EQ(audio.channels.size(), 2u);
        // 16-bit samples are divided by 32768: 0x4000 is 16384 and gives 0.5, 0xC000 is -16384 as
        // a signed value and gives -0.5, and 0x8000 gives exactly -1. The samples alternate
        // between the channels, so the first and third belong to channel 0.
        EXPECT_EQ(audio.channels[0], (std::vector<double>{0.5, 0.25}));
        EXPECT_EQ(audio.channels[1], (std::vector<double>{-0.5, -1.0}));
    }
}

// Each case breaks one rule of an otherwise valid file and names the message expected for it. The
// reader must also leave the caller's audio empty.
TEST(WavReader, MalformedFilesAreRefused) {
    const std::string fmt = Image().chunk("fmt ", fmtBody(1, 2, 48000, 16)).s;
    const std::string data = Image().chunk("data", dataBody()).s;
    // The good file has 52 bytes: 12 for RIFF, size and WAVE, 24 for the fmt chunk and 16 for the
    // data chunk. Its RIFF size is 44, as the first 8 bytes are not counted.
    const std::string good = riff(fmt + data);
    std::string riffTooLong = good;
    // Byte 4 is the low byte of the little-endian RIFF size. Raising it from 44 to 46 asks for a
    // file of 54 bytes where there are 52; the value is small enough that no carry into byte 5 is
    // needed.
    riffTooLong[4] = char(riffTooLong[4] + 2);
    std::string cut = good.substr(0, good.size() - 2);
    cut[4] = char(cut[4] - 2);  // the RIFF size fits, the data chunk does not
    // The size is chosen to wrap 32-bit arithmetic: the data would start at offset 44, and 44 +
    // 4294967280 is 28 modulo 2^32, which looks like a position inside the file. The reader has to
    // compare without such a wrap.
    std::string hugeChunk = riff(fmt + Image().tag("data").u32(0xFFFFFFF0u).s + dataBody());
    // Tag 0xFFFE announces the extensible layout, which needs more than the 16 bytes given here.
    std::string extensibleShort = riff(Image().chunk("fmt ", fmtBody(0xFFFE, 2, 48000, 16)).s + data);
    // In the case without a pad byte the reader skips one byte too many and starts the next header
    // at the 'm' of "fmt ". The tag is then "mt " plus 0x10, the low byte of the fmt size, shown
    // as '?'. The size is made of the three zero bytes left and the 1 of the format tag,
    // 0x01000000 or 16777216. A data chunk without a fmt chunk before it gives the same message
    // whether a fmt follows or not, because the reader stops at the data chunk.
    const struct {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        {"empty", "", "not a RIFF/WAVE file"},
        {"not RIFF", "RIFX" + good.substr(4), "not a RIFF/WAVE file"},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), "not a RIFF/WAVE file"},
        {"RIFF size beyond the file", riffTooLong, "RIFF size 46 does not fit the file of 52 bytes"},
        {"truncated data chunk", cut, "WAV chunk 'data' of 8 bytes runs past the end of the file"},
        {"chunk size near 4 GiB", hugeChunk, "WAV chunk 'data' of 4294967280 bytes runs past the end of the file"},
        {"odd chunk without its pad byte", riff(Image().chunk("LIST", "abc", false).s + fmt + data),
         "WAV chunk 'mt ?' of 16777216 bytes runs past the end of the file"},
        {"no fmt", riff(data), "WAV data chunk before the fmt chunk"},
        {"data before fmt", riff(data + fmt), "WAV data chunk before the fmt chunk"},
        {"no chunks", riff(""), "WAV file without a fmt chunk"},
        {"no data", riff(fmt), "WAV file without a data chunk"},
        {"two fmt chunks", riff(fmt + fmt + data), "WAV file with two fmt chunks"},
        {"fmt too short", riff(Image().chunk("fmt ", fmtBody(1, 2, 48000, 16).substr(0, 14)).s + data),
         "WAV fmt chunk too short (14 bytes)"},
        {"extensible fmt too short", extensibleShort, "WAV extensible fmt chunk too short (16 bytes)"},
        {"0 channels", riff(Image().chunk("fmt ", fmtBody(1, 0, 48000, 16)).s + data),
         "WAV channel count 0 not supported (1 to 16)"},
        {"17 channels", riff(Image().chunk("fmt ", fmtBody(1, 17, 48000, 16)).s + data),
         "WAV channel count 17 not supported (1 to 16)"},
        {"A-law", riff(Image().chunk("fmt ", fmtBody(6, 2, 48000, 8)).s + data),
         "WAV format 6 not supported (PCM or IEEE float only)"},
        {"PCM 8", riff(Image().chunk("fmt ", fmtBody(1, 2, 48000, 8)).s + data),
         "WAV PCM with 8 bits per sample not supported"},
        {"float 16", riff(Image().chunk("fmt ", fmtBody(3, 2, 48000, 16)).s + data),
         "WAV float with 16 bits per sample not supported"},
        {"rate 0", riff(Image().chunk("fmt ", fmtBody(1, 2, 0, 16)).s + data), "WAV sample rate 0 not supported"},
        {"rate 1", riff(Image().chunk("fmt ", fmtBody(1, 2, 1, 16)).s + data),
         "WAV sample rate 1 not supported (8000 to 768000 Hz)"},
        {"rate 7999", riff(Image().chunk("fmt ", fmtBody(1, 2, 7999, 16)).s + data),
         "WAV sample rate 7999 not supported (8000 to 768000 Hz)"},
        {"rate 768001", riff(Image().chunk("fmt ", fmtBody(1, 2, 768001, 16)).s + data),
         "WAV sample rate 768001 not supported (8000 to 768000 Hz)"},
        {"block align wrong",
         riff(Image().chunk("fmt ", Image().u16(1).u16(2).u32(48000).u32(192000).u16(6).u16(16).s).s + data),
         "WAV block align 6 does not match 2 channels of 16 bits"},
        {"partial frame", riff(fmt + Image().chunk("data", dataBody().substr(0, 6)).s),
         "WAV data size 6 is not a whole number of 4-byte frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CHostAudio audio;
        // The audio starts out filled so that the checks below prove a refusal clears it; a fresh
        // object would pass them even if the reader left it alone.
        audio.sampleRate = 1;
        audio.channels.assign(1, std::vector<double>(3));
        const std::string message = parse(c.file, audio);
        // rfind with position 0 can only match at the start, so this is a prefix test: the message
        // may go on after the expected text.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_TRUE(audio.channels.empty());
        EXPECT_EQ(audio.sampleRate, 0.0);
    }
}

TEST(WavReader, MissingFileIsNamed) {
    hosttest::TempFolder folder;
    const std::string path = folder.file("absent.wav");
    CHostAudio audio;
    EXPECT_EQ(takeMessage(readWavFile(path.c_str(), audio)), "cannot open " + path);
}

// A file beyond the cap is refused by its size; a sparse file shows that it
// is not read.
TEST(WavReader, LargeFileIsRefusedBeforeReading) {
    hosttest::TempFolder folder;
    const std::string path = folder.file("large.wav");
    // The header stays valid for the 100 frames written, and bytes after the RIFF end are
    // accepted, as PaddingAndUnknownChunks shows. So only the size of the file is left as a ground
    // for refusal.
    ASSERT_TRUE(hosttest::writeWav(path, SF_FORMAT_PCM_16, 48000, ramp(2, 100)));
    CHostAudio audio;
    // One byte above the cap tests the boundary itself; resize_file extends the file with zeros.
    std::filesystem::resize_file(path, kWavMaxFileBytes + 1);
    EXPECT_EQ(takeMessage(readWavFile(path.c_str(), audio)), path + " is larger than 256 MiB");
    EXPECT_TRUE(audio.channels.empty());
}

// The first seconds of a file are its first frames, rounded to the nearest,
// whether read from the file or from its image.
TEST(WavReader, FirstSecondsOnly) {
    hosttest::TempFolder folder;
    const std::string path = folder.file("in.wav");
    ASSERT_TRUE(hosttest::writeWav(path, SF_FORMAT_PCM_24, 48000, ramp(2, 1001)));
    const auto reference = hosttest::readWithSndfile(path, nullptr);
    ASSERT_EQ(reference.size(), 2u);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // At 48000 Hz, 0.0100104 s is 480.4992 frames and rounds to 480, while 0.0100105 s is 480.504
    // and rounds to 481. 0.02085 s is 1000.8 frames and rounds to the full 1001. 0.5 s would be
    // 24000 frames and is limited to what the file holds, and 0 seconds means no limit.
    const struct {
        double seconds;
        size_t frames;
    } cases[] = {{0.0, 1001}, {0.01, 480}, {0.0100104, 480}, {0.0100105, 481}, {0.02085, 1001}, {0.5, 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        CHostAudio fromFile, fromImage;
        ASSERT_EQ(takeMessage(readWavFile(path.c_str(), fromFile, c.seconds)), "");
        ASSERT_EQ(
            takeMessage(parseWav(reinterpret_cast<const uint8_t*>(image.data()), image.size(), fromImage, c.seconds)),
            "");
        for (const CHostAudio* audio : {&fromFile, &fromImage}) {
            EXPECT_EQ(audio->sampleRate, 48000);
            ASSERT_EQ(audio->channels.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch)
                EXPECT_EQ(audio->channels[ch],
                          std::vector<double>(reference[ch].begin(), reference[ch].begin() + long(c.frames)));
        }
    }
}

// Beyond the cap of a whole file, the first seconds are still read: a sparse
// file of zeros.
TEST(WavReader, FirstSecondsOfAFileBeyondTheCap) {
    hosttest::TempFolder folder;
    const std::string path = folder.file("large.wav");
    // 300 MiB lies above the 256 MiB that a whole file may have, so this read succeeds only
    // because a duration is given.
    const uint32_t dataBytes = 300u << 20;
    const std::string head = hosttest::wavHeader(fmtBody(1, 2, 48000, 16), dataBytes);
    ASSERT_TRUE(hosttest::writeSparse(path, head, head.size() + dataBytes));
    CHostAudio audio;
    ASSERT_EQ(takeMessage(readWavFile(path.c_str(), audio, 2.0)), "");
    EXPECT_EQ(audio.sampleRate, 48000);
    ASSERT_EQ(audio.channels.size(), 2u);
    // 2 s at 48000 Hz are 96000 frames; comparing whole vectors checks the length and the zeros at
    // once.
    for (const std::vector<double>& ch : audio.channels) EXPECT_EQ(ch, std::vector<double>(96000, 0.0));
}

// Sizes in a file's header that its length or the host's bound cannot
// meet are refused before anything is allocated for them.
TEST(WavReader, HeaderSizesAreCheckedAgainstTheFile) {
    // The sizes claimed by the headers go up to nearly 4 GiB, so a reader that allocated before
    // checking would ask for that much memory. Each case must fail with its message and leave no
    // channels.
    const std::string stereo = fmtBody(1, 2, 48000, 16);
    const std::string fmt = Image().chunk("fmt ", stereo).s;
    // The RIFF size fits the file, the data chunk claims far more.
    const std::string dataPastRiff =
        Image().tag("RIFF").u32(4 + 24 + 8 + 8).tag("WAVE").s + fmt + Image().tag("data").u32(0xFFFFFF00u).bytes(8).s;
    // 16 channels of 32-bit float at 768 kHz: 12 288 000 samples a second.
    const std::string wide = fmtBody(3, 16, 768000, 32);
    // The largest size used here still leaves room for the 36 header bytes that the RIFF size
    // counts: 4294967040 + 36 = 4294967076 is below 2^32.
    const uint32_t wideBytes = 0xFFFFFF00u;
    // The last case has consistent sizes and fails only on the sample bound: 20 s at 768000 Hz are
    // 15360000 frames, times 16 channels 245760000 samples, against 134217728 allowed. In the cut
    // file the RIFF size 4036 asks for 4044 bytes and only 3044 exist.
    const struct {
        const char* what;
        std::string head;
        uint64_t size;
        double seconds;
        const char* message;
    } cases[] = {
        {"data near 4 GiB in a small file", hosttest::wavHeader(stereo, 0xFFFFFF00u), 1024, 0.0,
         "RIFF size 4294967076 does not fit the file of 1024 bytes"},
        {"the same, its first second", hosttest::wavHeader(stereo, 0xFFFFFF00u), 1024, 1.0,
         "RIFF size 4294967076 does not fit the file of 1024 bytes"},
        {"file cut inside the data", hosttest::wavHeader(stereo, 4000), 44 + 3000, 0.0,
         "RIFF size 4036 does not fit the file of 3044 bytes"},
        {"data chunk past the RIFF end", dataPastRiff, dataPastRiff.size(), 0.0,
         "WAV chunk 'data' of 4294967040 bytes runs past the end of the file"},
        {"20 s of a sparse 4 GiB file beyond the sample bound", hosttest::wavHeader(wide, wideBytes),
         44 + uint64_t(wideBytes), 20.0, "WAV data of 15360000 frames of 16 channels is more than 134217728 samples"},
    };
    hosttest::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("in.wav");
        ASSERT_TRUE(hosttest::writeSparse(path, c.head, c.size));
        CHostAudio audio;
        const std::string message = takeMessage(readWavFile(path.c_str(), audio, c.seconds));
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_TRUE(audio.channels.empty());
    }
}

}  // namespace
