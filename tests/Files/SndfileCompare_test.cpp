// The sound-file reader against libsndfile: files of every container and
// sample format that both handle are written by libsndfile at test time, then
// read by CWaveFile and by libsndfile, and the format, every sample and the
// metadata are compared with each other and with what was written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Other/CWaveFile.h"
#include "support/ErrorText.h"
#include "support/MixBits.h"
#include "support/TempFolder.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

// Which metadata libsndfile writes for a container.
enum Meta : unsigned {
    kInfoTexts = 1,   // LIST INFO: INAM, ICOP, ISFT, IART, ICMT
    kAiffTexts = 2,   // NAME, "(c) ", AUTH, ANNO (the software goes to APPL, not read)
    kCues = 4,        // "cue "
    kSampler = 8,     // "smpl"
    kBroadcast = 16,  // "bext"
};

constexpr unsigned kWaveMeta = kInfoTexts | kCues | kSampler | kBroadcast;
// libsndfile's RF64 writer keeps texts and bext only; its Wave64 writer nothing.
constexpr unsigned kRF64Meta = kInfoTexts | kBroadcast;

struct Case {
    const char* container;  // for messages
    int major;
    int subtype;
    int endian;
    int channels;
    int rate;
    const char* form;  // first four bytes, or the FORM type of AIFF files
    unsigned meta;
    bool downgradeRF64 = false;  // let libsndfile write small RF64 files as RIFF
};

// Bits per sample of an integer subtype, 0 for float ones.
int intBits(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
            return 32;
        default:
            return 0;
    }
}

int bytesPerSample(int subtype) {
    if (subtype == SF_FORMAT_FLOAT) return 4;
    if (subtype == SF_FORMAT_DOUBLE) return 8;
    return intBits(subtype) / 8;
}

// 20000 frames: one full 16384-frame block of the reader and a partial one.
constexpr int64_t kFrames = 20000;

// Full-scale integer source: the extremes first, then a fixed noise.
int32_t intSource(int64_t frame, int channel) {
    switch (frame) {
        case 0:
            return INT32_MIN;
        case 1:
            return INT32_MAX;
        case 2:
            return 0;
        case 3:
            return -1;
        default:
            return static_cast<int32_t>(
                qeltest::mixBits(static_cast<uint32_t>(frame) * 131U + static_cast<uint32_t>(channel)));
    }
}

// Float source: full scale, beyond full scale (no clipping), tiny, and noise
// using every mantissa bit of a double.
double floatSource(int64_t frame, int channel) {
    switch (frame) {
        case 0:
            return -1.0;
        case 1:
            return 1.5;
        case 2:
            return -2.75;
        case 3:
            return 1e-30;
        default:
            return std::ldexp(static_cast<double>(intSource(frame, channel)), -31) +
                   std::ldexp(static_cast<double>(intSource(frame + kFrames, channel)), -62);
    }
}

// The sample the readers must return. libsndfile writes an int source by
// keeping its top `bits` bits (8-bit WAVE adds the 128 offset) and reads with
// SFC_SET_NORM_DOUBLE by dividing by 2^(bits-1); CWaveFile scales the same
// code by 2^-(bits-1). Both scales are powers of two, so every value is exact
// and both readers must agree bit for bit, including -1.0 for the most
// negative code and 1 - 2^-(bits-1) for the most positive one. Float files
// hold the double rounded to float (widening back is exact), double files the
// double itself.
double expectedSample(int subtype, int64_t frame, int channel) {
    const int bits = intBits(subtype);
    if (bits) return std::ldexp(static_cast<double>(intSource(frame, channel) >> (32 - bits)), 1 - bits);
    const double x = floatSource(frame, channel);
    return subtype == SF_FORMAT_FLOAT ? static_cast<double>(static_cast<float>(x)) : x;
}

// Texts as given to sf_set_string: odd and even lengths, bytes above 127
// (kept as they are, no code-page conversion).
const char* const kTitle = "Night Song \xC3\xA9t\xC3\xA9";
const char* const kCopyright = "(C) 2026 Quelmar";
const char* const kSoftware = "TESK test writer";
const char* const kArtist = "The Testers";
const char* const kComment = "Recorded at 3 a.m.";

struct CuePlan {
    uint32_t id;
    int32_t position;
    uint32_t chunk;  // 'data' or 'slnt'
    int32_t blockFrames;
    int32_t offsetFrames;
};

constexpr uint32_t kData = 0x61746164;  // "data" read as little-endian u32
constexpr uint32_t kSlnt = 0x746E6C73;  // "slnt"
const CuePlan kCuePlans[] = {
    {1, 10, kData, 0, 10},
    {7, 15000, kSlnt, 0, 15000},  // not in the data chunk: dropped by the reader
    {2, 19999, kData, 4, 19995},
};

void setBroadcast(SF_BROADCAST_INFO& bi) {
    std::memset(&bi, 0, sizeof(bi));
    std::memset(bi.description, 'd', sizeof(bi.description));  // all 256 bytes, no NUL
    std::strcpy(bi.originator, "Quelmar");
    std::memcpy(bi.originator_reference, "REF-0123456789-ABCDEFGHIJKLMNOPQ", 32);
    std::memcpy(bi.origination_date, "2026-12-13", 10);
    std::memcpy(bi.origination_time, "18:30:05", 8);
    bi.time_reference_low = 0x89ABCDEF;
    bi.time_reference_high = 2;
    bi.version = 2;
    for (int i = 0; i < 64; ++i) bi.umid[i] = static_cast<char>(i * 3 + 1);
    bi.loudness_value = -2300;
    bi.loudness_range = 700;
    bi.max_true_peak_level = -100;
    bi.max_momentary_loudness = -1800;
    bi.max_shortterm_loudness = -2000;
    const char* history = "A=PCM,F=48000,W=24,M=stereo,T=original\r\n";
    std::strcpy(bi.coding_history, history);
    bi.coding_history_size = static_cast<uint32_t>(std::strlen(history));
}

// Writes the case's file with metadata and samples; "" on success.
std::string writeCase(const Case& c, const std::string& path) {
    SF_INFO info = {};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = c.major | c.subtype | c.endian;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return std::string("sf_open: ") + sf_strerror(nullptr);
    std::string error;
    auto expectOk = [&](bool ok, const char* what) {
        if (!ok && error.empty()) error = what;
    };
    if (c.major == SF_FORMAT_RF64)
        sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, c.downgradeRF64 ? SF_TRUE : SF_FALSE);
    if (c.meta & (kInfoTexts | kAiffTexts)) {
        expectOk(sf_set_string(f, SF_STR_TITLE, kTitle) == 0, "title");
        expectOk(sf_set_string(f, SF_STR_COPYRIGHT, kCopyright) == 0, "copyright");
        expectOk(sf_set_string(f, SF_STR_SOFTWARE, kSoftware) == 0, "software");
        expectOk(sf_set_string(f, SF_STR_ARTIST, kArtist) == 0, "artist");
        expectOk(sf_set_string(f, SF_STR_COMMENT, kComment) == 0, "comment");
    }
    if (c.meta & kCues) {
        const int blockAlign = bytesPerSample(c.subtype) * c.channels;
        SF_CUES cues = {};
        cues.cue_count = 0;
        for (const CuePlan& p : kCuePlans) {
            SF_CUE_POINT& q = cues.cue_points[cues.cue_count++];
            q.indx = static_cast<int32_t>(p.id);
            q.position = static_cast<uint32_t>(p.position);
            q.fcc_chunk = static_cast<int32_t>(p.chunk);
            q.block_start = p.blockFrames * blockAlign;  // byte offsets in the file
            q.sample_offset = static_cast<uint32_t>(p.offsetFrames * blockAlign);
        }
        expectOk(sf_command(f, SFC_SET_CUE, &cues, sizeof(cues)) == SF_TRUE, "cues");
    }
    if (c.meta & kSampler) {
        SF_INSTRUMENT inst = {};
        inst.basenote = 57;
        inst.loop_count = 2;
        inst.loops[0] = {SF_LOOP_FORWARD, 100, 1000, 0};
        inst.loops[1] = {SF_LOOP_BACKWARD, 5, 50, 3};
        expectOk(sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof(inst)) == SF_TRUE, "instrument");
    }
    if (c.meta & kBroadcast) {
        SF_BROADCAST_INFO bi;
        setBroadcast(bi);
        expectOk(sf_command(f, SFC_SET_BROADCAST_INFO, &bi, sizeof(bi)) == SF_TRUE, "broadcast info");
    }

    sf_count_t written = 0;
    if (intBits(c.subtype)) {
        std::vector<int32_t> frames(static_cast<size_t>(kFrames * c.channels));
        for (int64_t i = 0; i < kFrames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) frames[size_t(i * c.channels + ch)] = intSource(i, ch);
        written = sf_writef_int(f, frames.data(), kFrames);
    } else {
        std::vector<double> frames(static_cast<size_t>(kFrames * c.channels));
        for (int64_t i = 0; i < kFrames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) frames[size_t(i * c.channels + ch)] = floatSource(i, ch);
        written = sf_writef_double(f, frames.data(), kFrames);
    }
    expectOk(written == kFrames, "samples");
    expectOk(sf_close(f) == 0, "close");
    return error;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The container's identifying four bytes: the FORM type for AIFF files.
std::string formOf(const std::string& bytes) {
    if (bytes.size() < 12) return std::string();
    return bytes.compare(0, 4, "FORM") == 0 ? bytes.substr(8, 4) : bytes.substr(0, 4);
}

// The bytes of an 8-bit text ("?" marks a wide string, which no test expects).
std::string bytesOf(const CString& s) {
    if (s.isWide()) return "?" + qeltest::utf8(s);
    return std::string(s.c8(), static_cast<size_t>(s.length()));
}

std::string infoText(const CWaveFile& wf, const char* id) {
    const auto* node = wf.infoTexts.find(CString(id));
    return node ? bytesOf(node->value) : std::string("<none>");
}

struct Planar {
    std::vector<std::vector<double>> channels;
    std::string error;
};

// Reads every frame through readSamples in blocks of blockFrames.
Planar readAll(CWaveFile& wf, int32_t blockFrames) {
    Planar out;
    out.channels.resize(static_cast<size_t>(wf.channelCount));
    std::vector<std::vector<double>> block(out.channels.size(), std::vector<double>(size_t(blockFrames)));
    std::vector<double*> ptrs;
    for (auto& b : block) ptrs.push_back(b.data());
    for (;;) {
        int32_t n = -2;
        if (CErrorTrace* e = wf.readSamples(ptrs.data(), blockFrames, n)) {
            out.error = takeAll(e);
            return out;
        }
        if (n == -1) return out;
        if (n < 1 || n > blockFrames || int64_t(out.channels[0].size()) + n > wf.frameCount) {
            out.error = "bad frame count " + std::to_string(n);
            return out;
        }
        for (size_t c = 0; c < block.size(); ++c)
            out.channels[c].insert(out.channels[c].end(), block[c].begin(), block[c].begin() + n);
    }
}

std::string caseName(const Case& c) {
    const char* subtype = "";
    switch (c.subtype) {
        case SF_FORMAT_PCM_S8:
            subtype = "signed 8-bit";
            break;
        case SF_FORMAT_PCM_U8:
            subtype = "unsigned 8-bit";
            break;
        case SF_FORMAT_PCM_16:
            subtype = "16-bit";
            break;
        case SF_FORMAT_PCM_24:
            subtype = "24-bit";
            break;
        case SF_FORMAT_PCM_32:
            subtype = "32-bit";
            break;
        case SF_FORMAT_FLOAT:
            subtype = "float";
            break;
        case SF_FORMAT_DOUBLE:
            subtype = "double";
            break;
    }
    return std::string(c.container) + " " + subtype + (c.endian == SF_ENDIAN_LITTLE ? " little-endian " : " ") +
           std::to_string(c.channels) + " ch " + std::to_string(c.rate) + " Hz";
}

// libsndfile's side of a written file: format, samples (normalised doubles)
// and the metadata as it reads it back.
struct SndfileView {
    SF_INFO info = {};
    std::vector<double> interleaved;
    std::string software;
    bool hasBroadcast = false;
    SF_BROADCAST_INFO broadcast = {};
};

std::string readWithSndfile(const std::string& path, SndfileView& v) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &v.info);
    if (!f) return std::string("sf_open: ") + sf_strerror(nullptr);
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    v.interleaved.resize(static_cast<size_t>(v.info.frames * v.info.channels));
    const sf_count_t n = sf_readf_double(f, v.interleaved.data(), v.info.frames);
    if (const char* s = sf_get_string(f, SF_STR_SOFTWARE)) v.software = s;
    v.hasBroadcast = sf_command(f, SFC_GET_BROADCAST_INFO, &v.broadcast, sizeof(v.broadcast)) == SF_TRUE;
    sf_close(f);
    return n == v.info.frames ? std::string() : "short read";
}

const Case kCases[] = {
    {"WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_U8, 0, 1, 8000, "RIFF", kWaveMeta},
    {"WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 0, 2, 44100, "RIFF", kWaveMeta},
    {"WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_24, SF_ENDIAN_LITTLE, 3, 96000, "RIFF", kWaveMeta},
    {"WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_32, 0, 4, 192000, "RIFF", kWaveMeta},
    {"WAV", SF_FORMAT_WAV, SF_FORMAT_FLOAT, 0, 6, 44100, "RIFF", kWaveMeta},
    {"WAV", SF_FORMAT_WAV, SF_FORMAT_DOUBLE, 0, 8, 8000, "RIFF", kWaveMeta},
    {"WAVEX", SF_FORMAT_WAVEX, SF_FORMAT_PCM_U8, 0, 2, 96000, "RIFF", kWaveMeta},
    {"WAVEX", SF_FORMAT_WAVEX, SF_FORMAT_PCM_16, 0, 8, 192000, "RIFF", kWaveMeta},
    {"WAVEX", SF_FORMAT_WAVEX, SF_FORMAT_PCM_24, 0, 6, 8000, "RIFF", kWaveMeta},
    {"WAVEX", SF_FORMAT_WAVEX, SF_FORMAT_PCM_32, 0, 1, 44100, "RIFF", kWaveMeta},
    {"WAVEX", SF_FORMAT_WAVEX, SF_FORMAT_FLOAT, 0, 4, 96000, "RIFF", kWaveMeta},
    {"WAVEX", SF_FORMAT_WAVEX, SF_FORMAT_DOUBLE, 0, 3, 192000, "RIFF", kWaveMeta},
    {"RF64", SF_FORMAT_RF64, SF_FORMAT_PCM_U8, 0, 3, 44100, "RF64", kRF64Meta},
    {"RF64", SF_FORMAT_RF64, SF_FORMAT_PCM_16, 0, 1, 96000, "RF64", kRF64Meta},
    {"RF64", SF_FORMAT_RF64, SF_FORMAT_PCM_24, 0, 2, 192000, "RF64", kRF64Meta},
    {"RF64", SF_FORMAT_RF64, SF_FORMAT_PCM_32, 0, 8, 8000, "RF64", kRF64Meta},
    {"RF64", SF_FORMAT_RF64, SF_FORMAT_FLOAT, 0, 5, 44100, "RF64", kRF64Meta},
    {"RF64", SF_FORMAT_RF64, SF_FORMAT_DOUBLE, 0, 2, 96000, "RF64", kRF64Meta},
    {"RF64 downgraded", SF_FORMAT_RF64, SF_FORMAT_PCM_24, 0, 2, 48000, "RIFF", kRF64Meta, true},
    {"W64", SF_FORMAT_W64, SF_FORMAT_PCM_U8, 0, 4, 192000, "riff", 0},
    {"W64", SF_FORMAT_W64, SF_FORMAT_PCM_16, 0, 2, 8000, "riff", 0},
    {"W64", SF_FORMAT_W64, SF_FORMAT_PCM_24, 0, 7, 44100, "riff", 0},
    {"W64", SF_FORMAT_W64, SF_FORMAT_PCM_32, 0, 1, 96000, "riff", 0},
    {"W64", SF_FORMAT_W64, SF_FORMAT_FLOAT, 0, 8, 192000, "riff", 0},
    {"W64", SF_FORMAT_W64, SF_FORMAT_DOUBLE, 0, 2, 8000, "riff", 0},
    {"AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, 0, 2, 44100, "AIFF", kAiffTexts},
    {"AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, 0, 1, 96000, "AIFF", kAiffTexts},
    {"AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_24, 0, 8, 192000, "AIFF", kAiffTexts},
    {"AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_32, 0, 3, 8000, "AIFF", kAiffTexts},
    // Little-endian 16-bit integers ("sowt") and floats ("FL32") make AIFC.
    {"AIFC", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, SF_ENDIAN_LITTLE, 2, 8000, "AIFC", kAiffTexts},
    {"AIFC", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, SF_ENDIAN_LITTLE, 6, 192000, "AIFC", kAiffTexts},
    {"AIFC", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, 0, 4, 192000, "AIFC", kAiffTexts},
};

void expectTexts(const Case& c, const CWaveFile& wf, const SndfileView& sv) {
    if (c.meta & kInfoTexts) {
        EXPECT_EQ(bytesOf(wf.infoName), kTitle);
        EXPECT_EQ(bytesOf(wf.infoCopyright), kCopyright);
        EXPECT_EQ(bytesOf(wf.infoComment), kComment);
        // libsndfile appends its own name to the software text.
        EXPECT_EQ(bytesOf(wf.infoSoftware), sv.software);
        EXPECT_EQ(bytesOf(wf.infoSoftware).rfind(kSoftware, 0), 0u);
        EXPECT_EQ(infoText(wf, "IART"), kArtist);
        EXPECT_TRUE(wf.infoEngineer.isEmpty());
    } else if (c.meta & kAiffTexts) {
        EXPECT_EQ(bytesOf(wf.infoName), kTitle);
        EXPECT_EQ(bytesOf(wf.infoCopyright), kCopyright);
        EXPECT_EQ(bytesOf(wf.infoEngineer), kArtist);
        EXPECT_EQ(bytesOf(wf.infoComment), kComment);
        EXPECT_TRUE(wf.infoSoftware.isEmpty());
        EXPECT_EQ(wf.infoTexts.first(), nullptr);
    } else {
        EXPECT_TRUE(wf.infoName.isEmpty() && wf.infoCopyright.isEmpty() && wf.infoComment.isEmpty() &&
                    wf.infoSoftware.isEmpty() && wf.infoEngineer.isEmpty());
        EXPECT_EQ(wf.infoTexts.first(), nullptr);
    }
}

void expectCues(const Case& c, const CWaveFile& wf) {
    if (!(c.meta & kCues)) {
        EXPECT_EQ(wf.cuePoints.count(), 0);
        return;
    }
    std::vector<CuePlan> kept;
    for (const CuePlan& p : kCuePlans)
        if (p.chunk == kData) kept.push_back(p);
    ASSERT_EQ(wf.cuePoints.count(), int32_t(kept.size()));
    for (size_t i = 0; i < kept.size(); ++i) {
        const CWaveCuePoint* q = wf.cuePoints[int32_t(i)];
        SCOPED_TRACE("cue " + std::to_string(i));
        EXPECT_EQ(q->cueId, kept[i].id);
        EXPECT_EQ(q->position, kept[i].position);
        EXPECT_EQ(q->chunkId, kData);
        // Written as byte offsets, kept as frames.
        EXPECT_EQ(q->blockStart, kept[i].blockFrames);
        EXPECT_EQ(q->sampleOffset, kept[i].offsetFrames);
        EXPECT_EQ(q->length, 0);
        EXPECT_TRUE(q->label.isEmpty());  // libsndfile writes no "labl" entries
    }
}

void expectSampler(const Case& c, const CWaveFile& wf) {
    if (!(c.meta & kSampler)) {
        EXPECT_EQ(wf.samplerData, nullptr);
        return;
    }
    ASSERT_NE(wf.samplerData, nullptr);
    const CWaveSampler& s = *wf.samplerData;
    EXPECT_EQ(s.manufacturer, 0u);
    EXPECT_EQ(s.product, 0u);
    EXPECT_EQ(s.samplePeriod, uint64_t(1000000000 / c.rate));  // nanoseconds per frame
    EXPECT_EQ(s.midiUnityNote, 57u);
    EXPECT_EQ(s.midiPitchFraction, 0u);
    ASSERT_EQ(s.loops.count(), 2);
    // libsndfile stores the loop end as the last frame inside the loop, and
    // the loop types as 0 forward, 2 backward.
    const CWaveSampleLoop want[] = {{0, 0, 100, 999, 0, 0}, {1, 2, 5, 49, 0, 3}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("loop " + std::to_string(i));
        EXPECT_EQ(s.loops[i].type, want[i].type);
        EXPECT_EQ(s.loops[i].start, want[i].start);
        EXPECT_EQ(s.loops[i].end, want[i].end);
        EXPECT_EQ(s.loops[i].fraction, want[i].fraction);
        EXPECT_EQ(s.loops[i].playCount, want[i].playCount);
    }
    EXPECT_EQ(s.samplerSpecificData.size(), 0);
}

void expectBroadcast(const Case& c, const CWaveFile& wf, const SndfileView& sv) {
    if (!(c.meta & kBroadcast)) {
        EXPECT_EQ(wf.broadcastData, nullptr);
        return;
    }
    ASSERT_NE(wf.broadcastData, nullptr);
    ASSERT_TRUE(sv.hasBroadcast);
    SF_BROADCAST_INFO bi;
    setBroadcast(bi);
    const CWaveBroadcast& b = *wf.broadcastData;
    EXPECT_EQ(bytesOf(b.description), std::string(256, 'd'));
    EXPECT_EQ(bytesOf(b.originator), "Quelmar");
    EXPECT_EQ(bytesOf(b.originatorReference), std::string(bi.originator_reference, 32));
    EXPECT_EQ(bytesOf(b.originationDate), "2026-12-13");
    EXPECT_EQ(bytesOf(b.originationTime), "18:30:05");
    EXPECT_EQ(b.timeReference, 0x289ABCDEFull);
    EXPECT_EQ(b.version, 2u);
    EXPECT_EQ(std::memcmp(b.umid, bi.umid, 64), 0);
    // Version 2 loudness values, little-endian int16, at the start of the reserved area.
    const int16_t loudness[5] = {bi.loudness_value, bi.loudness_range, bi.max_true_peak_level,
                                 bi.max_momentary_loudness, bi.max_shortterm_loudness};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int16_t(b.loudnessAndReserved[2 * i] | b.loudnessAndReserved[2 * i + 1] << 8), loudness[i]);
    // libsndfile appends a line of its own to the coding history.
    const std::string history = bytesOf(b.codingHistory);
    EXPECT_EQ(history, std::string(sv.broadcast.coding_history,
                                   strnlen(sv.broadcast.coding_history, sv.broadcast.coding_history_size)));
    EXPECT_EQ(history.rfind(bi.coding_history, 0), 0u);
}

}  // namespace

class SndfileCompare : public ::testing::Test {
protected:
    qeltest::CTempFolder folder{"tesk-wave-sndfile"};
};

TEST_F(SndfileCompare, EveryContainerAndFormat) {
    ASSERT_TRUE(folder.valid());
    int index = 0;
    for (const Case& c : kCases) {
        const std::string name = caseName(c);
        SCOPED_TRACE(name);
        const std::string path = folder.file("case" + std::to_string(index++));
        ASSERT_EQ(writeCase(c, path), "");
        ASSERT_EQ(formOf(fileBytes(path)), c.form);

        SndfileView sv;
        ASSERT_EQ(readWithSndfile(path, sv), "");
        ASSERT_EQ(sv.info.frames, kFrames);

        CWaveFile wf;
        ASSERT_EQ(takeAll(wf.open(CString(path.c_str()))), "");
        EXPECT_EQ(wf.sampleRate, double(c.rate));
        EXPECT_EQ(wf.sampleRate, double(sv.info.samplerate));
        ASSERT_EQ(wf.channelCount, c.channels);
        EXPECT_EQ(wf.frameCount, kFrames);
        EXPECT_EQ(wf.isFloat, intBits(c.subtype) == 0);
        EXPECT_EQ(wf.blockAlign, bytesPerSample(c.subtype) * c.channels);
        EXPECT_EQ(wf.isLittleEndian, c.major != SF_FORMAT_AIFF || c.endian == SF_ENDIAN_LITTLE);
        EXPECT_EQ(wf.isWave64, std::string(c.form) == "riff");
        // libsndfile's RF64 files carry a RIFF size of 0xFFFFFFFF and the real sizes in ds64.
        EXPECT_EQ(wf.isRF64, std::string(c.form) == "RF64");
        EXPECT_EQ(wf.needsDS64 && wf.hasDS64, wf.isRF64);

        // Whole blocks of the analysis, and a size that splits the reader's blocks.
        const Planar ours = readAll(wf, index % 2 ? kSampleBufferFrames : 1000);
        ASSERT_EQ(ours.error, "");
        ASSERT_EQ(int64_t(ours.channels[0].size()), kFrames);
        int64_t mismatches = 0;
        for (int64_t i = 0; i < kFrames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                const double want = expectedSample(c.subtype, i, ch);
                const double mine = ours.channels[size_t(ch)][size_t(i)];
                const double theirs = sv.interleaved[size_t(i * c.channels + ch)];
                if (mine == want && theirs == want) continue;
                if (mismatches++ < 3)
                    ADD_FAILURE() << "frame " << i << " channel " << ch << ": ours " << mine << ", libsndfile "
                                  << theirs << ", written " << want;
            }
        EXPECT_EQ(mismatches, 0);

        expectTexts(c, wf, sv);
        expectCues(c, wf);
        expectSampler(c, wf);
        expectBroadcast(c, wf, sv);
    }
}

// Files that libsndfile writes in forms the reader does not take: each is
// refused with a message that names the reason.
TEST_F(SndfileCompare, RefusedForms) {
    struct Refused {
        const char* what;
        int format;
        int channels;
        const char* message;
    };
    const Refused cases[] = {
        // Big-endian RIFF ("RIFX" read as a little-endian number).
        {"RIFX", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, "Unrecognized file type '1481001298'."},
        {"WAV mu-law", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, "Unsupported format tag '7'."},
        {"WAV IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, "Unsupported format tag '17'."},
        {"W64 mu-law", SF_FORMAT_W64 | SF_FORMAT_ULAW, 1, "Unsupported format tag '7'."},
        {"WAVEX mu-law", SF_FORMAT_WAVEX | SF_FORMAT_ULAW, 2, "Unsupported extensible WAVE format."},
        {"AIFC unsigned 8-bit ('raw ')", SF_FORMAT_AIFF | SF_FORMAT_PCM_U8, 2, "Unsupported AIFF file format."},
        {"AIFC mu-law", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1, "Unsupported AIFF file format."},
        // An explicit big-endian request makes AIFC with "twos" / "in24" / "in32".
        {"AIFC 'twos'", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, "Unsupported AIFF file format."},
        {"AIFC 'in24'", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 2, "Unsupported AIFF file format."},
        {"AIFC 'in32'", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_BIG, 2, "Unsupported AIFF file format."},
        // Little-endian 24 and 32 bits are "42n1" and "23ni", not "sowt".
        {"AIFC '42n1'", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 1, "Unsupported AIFF file format."},
        {"AIFC '23ni'", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 3, "Unsupported AIFF file format."},
        // Doubles are "FL64"; only the lower-case "fl64" is taken.
        {"AIFC 'FL64'", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2, "Unsupported AIFF file format."},
    };
    ASSERT_TRUE(folder.valid());
    int index = 0;
    for (const Refused& r : cases) {
        SCOPED_TRACE(r.what);
        const std::string path = folder.file("refused" + std::to_string(index++));
        SF_INFO info = {};
        info.samplerate = 44100;
        info.channels = r.channels;
        info.format = r.format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<short> silence(size_t(2048 * r.channels), 0);
        ASSERT_EQ(sf_writef_short(f, silence.data(), 2048), 2048);
        ASSERT_EQ(sf_close(f), 0);

        CWaveFile wf;
        CErrorTrace* e = wf.open(CString(path.c_str()));
        ASSERT_NE(e, nullptr);
        const std::string all = takeAll(e);
        EXPECT_EQ(all.substr(0, all.find('\n')), r.message);
        EXPECT_NE(all.find("Sources/Other/CWaveFile"), std::string::npos) << all;
    }
}

// A libsndfile file cut inside its sample data opens with the frame count of
// its header; the frames before the cut read as libsndfile reads them, and
// the block that reaches the cut fails with the file reader's message.
TEST_F(SndfileCompare, TruncatedInsideData) {
    ASSERT_TRUE(folder.valid());
    const Case c = {"WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 0, 2, 44100, "RIFF", 0};
    const std::string full = folder.file("full.wav");
    ASSERT_EQ(writeCase(c, full), "");
    std::string bytes = fileBytes(full);
    // Keep the header and 16384 + 100 frames (4 bytes each).
    const size_t cut = bytes.size() - size_t(kFrames - 16484) * 4;
    const std::string cutPath = folder.file("cut.wav");
    std::ofstream(cutPath, std::ios::binary).write(bytes.data(), std::streamsize(cut));

    CWaveFile wf;
    ASSERT_EQ(takeAll(wf.open(CString(cutPath.c_str()))), "");
    EXPECT_EQ(wf.frameCount, kFrames);
    std::vector<double> left(kSampleBufferFrames), right(kSampleBufferFrames);
    double* ptrs[] = {left.data(), right.data()};
    int32_t n = 0;
    ASSERT_EQ(takeAll(wf.readSamples(ptrs, 16000, n)), "");
    ASSERT_EQ(n, 16000);
    for (int32_t i = 0; i < n; i += 997) {
        EXPECT_EQ(left[size_t(i)], expectedSample(c.subtype, i, 0));
        EXPECT_EQ(right[size_t(i)], expectedSample(c.subtype, i, 1));
    }
    // The rest of the first block, then the second block runs past the end.
    n = 0;
    const std::string message = takeMessage(wf.readSamples(ptrs, kSampleBufferFrames, n));
    EXPECT_EQ(n, 0);
    EXPECT_NE(message.find("Unable to read from file"), std::string::npos) << message;
    EXPECT_NE(message.find("required 14464 bytes, read 400 bytes"), std::string::npos) << message;
}
