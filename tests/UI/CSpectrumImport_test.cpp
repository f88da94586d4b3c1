// Spectra from CSV tables and from sound streams, stored into a static
// slot's parameter: the table's rows and header, its limits, and the audio
// analysis against FFTW transforms of the same hops.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Audio/Processes/CModSpectrum.h"
#include "Other/CFLACReader.h"
#include "Other/CWaveFile.h"
#include "SpectrumParamTestUtil.h"
#include "UI/CSpectrumData.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumStaticEditor.h"
#include "support/MixBits.h"
#include "support/TempFolder.h"

using namespace spectest;

namespace {

// "test:param-owner": an object that may own UI parameters.
class CParamOwner : public CObject, public CUIParamUpdateHandler {};

// Each test gets a fresh parameter under ui whose slot 1 is the target of the import or analysis.
// The tests judge success by decoding the bytes in that slot through stored(), not just by the
// returned error.
class SpectrumImportTest : public CSpectrumParamFixture {
protected:
    void SetUp() override {
        // The function-local static runs its initialiser once per process, while SetUp runs before
        // each test, so the class id is registered a single time.
        static const bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:param-owner", createObjectOf<CParamOwner>, nullptr},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // The base set-up has to come first, because the next line hangs the owner object under
        // ui.
        CSpectrumParamFixture::SetUp();
        data = bridged(makeChild(ui, "test:param-owner", "owner"), "static-data", "specstatic-data-bridge");
        drain();
    }
    // The record in slot 1; "empty" without one, else the load error.
    std::string stored(CSpectrumData& record) {
        // A missing item and one of zero size both give "empty", and the record passed in is then
        // left as it was. Otherwise the bytes are copied, so loading works on a buffer of its own
        // and not on the slot's.
        const CByteBuffer* item = data->getDataItem(1, 0);
        if (!item || item->size() == 0) return "empty";
        CByteBuffer bytes(item->size());
        std::copy(item->data(), item->data() + item->size(), bytes.data());
        return takeAll(CDataSet::loadMemory(record, bytes));
    }
    CUIParam* data = nullptr;
};

// --- CSV tables

struct CSVCase {
    const char* name;
    std::string text;
    const char* error;  // message line, "" for success
    // From here on the fields are the expected contents of the stored record. They are not looked
    // at when error is set, because the loop moves on after checking the message and the slot.
    double rate;
    uint32_t blockSize, type;
    double time;
    uint32_t window;
    const char* names;
    uint32_t bins;
};

// n rows of levels -1, -2, ...; with `step` a frequency column i * step first.
std::string rows(int n, double step = 0.0, const char* separator = ";") {
    // With a step of 1470 the sixteenth row starts with 15 * 1470 = 22050, which is how a case
    // controls the highest frequency in its table. With a step of 0 each row is a single level
    // without a separator.
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (step > 0.0) s += std::to_string(i * step) + separator;
        s += std::to_string(-1 - i) + "\r\n";
    }
    return s;
}

// Each case writes its text to one file, imports that into slot 1 and compares either the first
// line of the error or all fields of the record. Without a usable rate in a header, the expected
// rate is twice the last frequency (15 * 1000 gives 30000), or 48000 when there is no frequency
// column.
TEST_F(SpectrumImportTest, CSVTablesGiveTheirRowsAndHeader) {
    // CSVCase keeps a bare pointer to the message, so this string has to live as long as the table
    // of cases.
    const std::string tooShort = "The CSV file is too short.";
    // The accepted sizes are pinned from both sides: 15 rows fail and 16 pass, 32769 rows (65536 /
    // 2 + 1) pass and 32770 fail. The cases with bad header values carry 16 good rows, so the
    // header alone causes their error.
    const std::vector<CSVCase> cases = {
        {"15 levels", rows(15), tooShort.c_str(), 0, 0, 0, 0, 0, "", 0},
        {"16 levels", rows(16), "", 48000.0, 2048, 0, 0.0, 0, "", 16},
        {"frequencies up to 22050", rows(16, 1470.0), "", 44100.0, 2048, 0, 0.0, 0, "", 16},
        {"six header cells", "48000;4096;1;2.5;2;L+R\r\n" + rows(20), "", 48000.0, 4096, 1, 2.5, 2, "L+R", 20},
        {"comma separated", "48000,4096,1,2.5,2,L+R\r\n" + rows(20, 10.0, ","), "", 48000.0, 4096, 1, 2.5, 2, "L+R",
         20},
        {"the writer's header, titles and notes",
         "Frequency (Hz);Power (dB);96000.0000;1024;2;1.5000;1;L+R+3\r\nFrequency (Hz);Power (dB)\r\nnote\r\n" +
             rows(17, 100.0),
         "", 96000.0, 1024, 2, 1.5, 1, "L+R+3", 17},
        {"a header rate of 0 falls back to the frequencies", "0;0;0;0;0\r\n" + rows(16, 1000.0), "", 30000.0, 2048, 0,
         0.0, 0, "", 16},
        {"short header rows are ignored", "1;2;3;4\r\n" + rows(16), "", 48000.0, 2048, 0, 0.0, 0, "", 16},
        {"32769 values", rows(32769), "", 48000.0, 2048, 0, 0.0, 0, "", 32769},
        {"32770 values", rows(32770), "The CSV file is too long.", 0, 0, 0, 0, 0, "", 0},
        {"block size beyond the record", "48000;131072;0;1;0\r\n" + rows(16), "Invalid block size in spectrum record.",
         0, 0, 0, 0, 0, "", 0},
        {"negative rate", "-48000;4096;0;1;0\r\n" + rows(16), "Invalid sample rate in spectrum record.", 0, 0, 0, 0, 0,
         "", 0},
        {"rate of 1e308", "1e308;4096;0;1;0\r\n" + rows(16), "Invalid sample rate in spectrum record.", 0, 0, 0, 0, 0,
         "", 0},
        {"averaging time of 1e308", "48000;4096;0;1e308;0\r\n" + rows(16), "Invalid time in spectrum record.", 0, 0, 0,
         0, 0, "", 0},
        {"negative averaging time", "48000;4096;0;-2;0\r\n" + rows(16), "Invalid time in spectrum record.", 0, 0, 0, 0,
         0, "", 0},
        {"unknown analysis type", "48000;4096;5;1;0\r\n" + rows(16), "Invalid analysis type or window in the CSV file.",
         0, 0, 0, 0, 0, "", 0},
    };
    qeltest::CTempFolder folder("tesk-spectrum-csv");
    ASSERT_TRUE(folder.valid());
    for (const CSVCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A bad table leaves the slot's earlier record.
        CByteBuffer none;
        // Storing an empty buffer clears what the previous case left, so "empty" after a failure
        // shows that this import stored nothing.
        data->setDataItem(1, 0, none);
        const std::string path = folder.file("t.csv");
        // The temporary stream is closed at the end of the statement, which flushes the text
        // before the import opens the file. Truncating matters because a short table may follow
        // one of 32770 rows.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        const std::string error = takeAll(CSpectrum::readFromCSVFile(ui, CString(path.c_str()), data, 1));
        CSpectrumData record;
        if (*c.error) {
            // The comparison covers the first line of the trace. When there is no line break, find
            // gives npos and substr returns the whole text.
            EXPECT_EQ(error.substr(0, error.find('\n')), c.error);
            EXPECT_EQ(stored(record), "empty");
            continue;
        }
        ASSERT_EQ(error, "");
        ASSERT_EQ(stored(record), "");
        EXPECT_EQ(record.sampleRate, c.rate);
        EXPECT_EQ(record.blockSize, c.blockSize);
        EXPECT_EQ(record.analysisType, c.type);
        EXPECT_EQ(record.time, c.time);
        EXPECT_EQ(record.window, c.window);
        EXPECT_EQ(utf8(record.name), "");
        EXPECT_EQ(utf8(record.channelNames), c.names);
        ASSERT_EQ(record.binCount, c.bins);
        // Row i holds the level -1 - i, and stopping before 299 keeps the expected levels above
        // -300 dB. A stored level is quantised, so it may differ by half a code step, plus a
        // little for floating-point rounding.
        for (uint32_t i = 0; i < c.bins && i < 299; i += 7)
            EXPECT_NEAR(20.0 * std::log10(record.codeToMagnitude(record.getCode(i))), -1.0 - i,
                        record.codeStep / 2 + 1e-9)
                << i;
    }
}

// The wording of the loader's message is left open here; what counts is that there is an error and
// that the slot stays empty.
TEST_F(SpectrumImportTest, AMissingTableFailsWithTheLoadersError) {
    const std::string error = takeAll(CSpectrum::readFromCSVFile(ui, CString("/nonexistent/x.csv"), data, 1));
    EXPECT_NE(error, "");
    CSpectrumData record;
    EXPECT_EQ(stored(record), "empty");
}

// A record of 1025 bins at 44100 Hz: 1.0, 0.5, 0 and then noise.
void fillRecord(CAudioVizDataSpectrum& record) {
    // A failed ASSERT in a helper leaves the helper but not the calling test. The count is that of
    // a 2048 sample block, 2048 / 2 + 1 = 1025.
    ASSERT_TRUE(record.values.setCount(1025));
    record.sampleRate = 44100.0;
    record.blockSize = 2048;
    record.spectrumType = 2;
    record.typeTime = 0.5;
    record.window = 1;
    // The first three values have known levels: 1.0 is 0 dB, 0.5 is -6.02 dB, and 0 shows how the
    // export writes silence.
    record.values[0] = 1.0;
    record.values[1] = 0.5;
    record.values[2] = 0.0;
    for (int32_t i = 3; i < 1025; ++i) record.values[i] = double(qeltest::mixBits(uint32_t(i))) / 4294967296.0;
}

// Binary mode keeps the carriage return at the end of each line, so the expected strings end in
// \r. The final line break adds no empty entry, since getline then fails.
std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(SpectrumImportTest, TheCSVExportWritesTheHeaderAndOneRowPerBin) {
    qeltest::CTempFolder folder("tesk-spectrum-csv");
    ASSERT_TRUE(folder.valid());
    CAudioVizDataSpectrum record;
    fillRecord(record);
    const std::string path = folder.file("out.csv");
    ASSERT_EQ(takeAll(CSpectrumStaticEditor::writeCSV(ui, CString(path.c_str()), record, CString("L+R"))), "");
    const std::vector<std::string> lines = fileLines(path);
    // One header line and 1025 bins make 1026 lines, so bin i is found in lines[i + 1].
    ASSERT_EQ(lines.size(), 1026u);
    EXPECT_EQ(lines[0], "Frequency (Hz);Power (dB);44100.0000;2048;2;0.5000;1;L+R\r");
    EXPECT_EQ(lines[1], "0.00;0.00\r");
    // Bins lie 44100 / 2048 = 21.533 Hz apart, and 20 * log10(0.5) is -6.02.
    EXPECT_EQ(lines[2], "21.53;-6.02\r");
    // The expected level of a zero magnitude comes from adding 1e-15 before the logarithm: 20 *
    // log10(1e-15) = -300. Without that offset it would be minus infinity.
    EXPECT_EQ(lines[3], "43.07;-300.00\r");
    // Bin 1024 is half the sample rate. Its magnitude comes from the noise, so just the frequency
    // is compared.
    EXPECT_EQ(lines[1025].substr(0, 9), "22050.00;");

    // Read back: the header's fields and every level within half a code step
    // of the written one.
    ASSERT_EQ(takeAll(CSpectrum::readFromCSVFile(ui, CString(path.c_str()), data, 1)), "");
    CSpectrumData read;
    ASSERT_EQ(stored(read), "");
    EXPECT_EQ(read.sampleRate, 44100.0);
    EXPECT_EQ(read.blockSize, 2048u);
    EXPECT_EQ(read.analysisType, 2u);
    EXPECT_EQ(read.time, 0.5);
    EXPECT_EQ(read.window, 1u);
    EXPECT_EQ(utf8(read.name), "");
    EXPECT_EQ(utf8(read.channelNames), "L+R");
    ASSERT_EQ(read.binCount, 1025u);
    for (uint32_t i = 0; i < 1025; ++i) {
        const std::string& line = lines[i + 1];
        // The level starts after the first semicolon, and stod stops at the carriage return that
        // is still on the line.
        const double written = std::stod(line.substr(line.find(';') + 1));
        const double level = 20.0 * std::log10(read.codeToMagnitude(read.getCode(i)));
        EXPECT_NEAR(level, std::max(written, -300.0), read.codeStep / 2 + 1e-9) << i;
        // The file has two decimals, so the written text may be off by up to 0.005 dB from the
        // level of the source record.
        EXPECT_NEAR(written, 20.0 * std::log10(record.values[int32_t(i)] + 1e-15), 0.005) << i;
    }
}

// Two ways to fail are tried: a parent folder that does not exist, and a target path that is
// already a folder.
TEST_F(SpectrumImportTest, AFailedCSVExportKeepsTheOldFile) {
    qeltest::CTempFolder folder("tesk-spectrum-csv");
    ASSERT_TRUE(folder.valid());
    CAudioVizDataSpectrum record;
    fillRecord(record);
    EXPECT_NE(takeAll(CSpectrumStaticEditor::writeCSV(ui, CString(folder.file("none/out.csv").c_str()), record,
                                                      CString("L"))),
              "");
    // A folder in the file's place cannot be replaced.
    const std::string dir = folder.file("taken.csv");
    std::filesystem::create_directory(dir);
    // The file inside makes the folder non-empty, and its survival afterwards shows that the
    // export did not clear the path before it failed.
    std::ofstream(dir + "/keep") << "x";
    EXPECT_NE(takeAll(CSpectrumStaticEditor::writeCSV(ui, CString(dir.c_str()), record, CString("L"))), "");
    EXPECT_TRUE(std::filesystem::exists(dir + "/keep"));
}

// --- audio analysis

// A stream of a test signal handed out in chunks of at most `chunk` frames;
// `emptyReads` reads of 0 frames come before each chunk.
class CTestStream : public CWaveFileBase {
public:
    CTestStream(int32_t channels, int64_t frames, double rate, bool statesLength = true) {
        channelCount = channels;
        sampleRate = rate;
        // The base class's frameCount is what a reader states about its length, while length is
        // where the data really ends. Stating 0 stands for a stream of unknown length.
        frameCount = statesLength ? frames : 0;
        length = frames;
    }
    // The result has three meanings: a positive count is that many frames, 0 is nothing this time,
    // and -1 is the end of the stream. None of them is reported as an error.
    CErrorTrace* readSamples(double* const* out, int32_t maxFrames, int32_t& framesRead) override {
        // Counted before the early returns, so reads that give 0 frames or the end are included in
        // the numbers the tests compare.
        ++reads;
        if (neverEnds) {
            framesRead = 0;
            return nullptr;
        }
        if (pos >= length) {
            framesRead = -1;
            return nullptr;
        }
        int32_t n = maxFrames < chunk ? maxFrames : chunk;
        // Near the end the chunk shrinks to what remains: with 300 frames left and a chunk of
        // 1000, n becomes 300. The cast cannot lose bits because the difference is smaller than n.
        if (n > length - pos) n = int32_t(length - pos);
        for (int32_t c = 0; c < channelCount; ++c)
            for (int32_t j = 0; j < n; ++j) out[c][j] = sample(pos + j, c);
        pos += n;
        framesRead = n;
        return nullptr;
    }
    // A sine per channel under a little noise.
    static double sample(int64_t j, int32_t c) {
        // The noise depends on nothing but the frame and the channel, so the reference transform
        // and the file writer can compute the same sample again without reading a stream.
        const double noise = double(qeltest::mixBits(uint32_t(j * 3 + c))) / 4294967296.0 - 0.5;
        return 0.5 * std::sin(0.05 * double(j) * (c + 1)) + 0.01 * noise;
    }
    int64_t length = 0;
    int64_t pos = 0;
    int32_t chunk = kSampleBufferFrames;
    bool neverEnds = false;
    int32_t reads = 0;
};

// Magnitudes of the analysis by FFTW: transforms at every multiple of the
// hop up to the file's end and the first one after it.
std::vector<double> referenceSpectrum(int32_t channels, int64_t length, int32_t n, int32_t hop, int32_t window,
                                      bool isMax) {
    // This is a slow but direct version of the analysis. It recomputes the input of each hop from
    // CTestStream::sample, so it shares no buffering with the code under test and is independent
    // of the chunk size.
    std::vector<double> table(size_t(n), 0.0);
    // The window comes from CModSpectrumModule. No factor is applied to the transform afterwards,
    // so any scaling has to be part of these coefficients.
    CModSpectrumModule::fillSpectrumWindow(window, table.data(), n);
    std::vector<double> in(static_cast<size_t>(n));
    std::vector<fftw_complex> out(static_cast<size_t>(n / 2 + 1));
    // The plan is tied to the addresses of in and out, so neither vector may be resized before the
    // plan is destroyed.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    std::vector<double> result(size_t(n / 2 + 1), 0.0);
    int64_t count = 0;
    // Here p is the frame just after the transform's block, which covers p - n to p - 1. For 32768
    // frames and a hop of 1024, p = 32768 is not beyond the end, so p = 33792 follows as the 33rd
    // and last position. For 100 frames and a hop of 512 there is one.
    for (int64_t p = hop;; p += hop) {
        for (int32_t c = 0; c < channels; ++c) {
            for (int32_t j = 0; j < n; ++j) {
                const int64_t at = p - n + j;
                // Frames before the start and after the end of the file count as silence, which
                // the first and last hops depend on.
                in[size_t(j)] = table[size_t(j)] * (at >= 0 && at < length ? CTestStream::sample(at, c) : 0.0);
            }
            fftw_execute(plan);
            for (size_t k = 0; k < result.size(); ++k) {
                const double m = std::hypot(out[k][0], out[k][1]);
                result[k] = isMax ? std::max(result[k], m) : result[k] + m;
            }
            // Counted per channel and hop, so an average runs over all channels together and
            // stereo divides by twice the number of hops.
            ++count;
        }
        if (p > length) break;
    }
    fftw_destroy_plan(plan);
    if (!isMax)
        for (double& v : result) v /= double(count);
    return result;
}

struct AnalysisCase {
    const char* name;
    int32_t channels;
    int64_t frames;
    // The requested settings, which may be out of range on purpose. The values that the analysis
    // is expected to use instead are in recordedType, usedBlock and usedHop.
    int32_t type, blockSize, window;
    double overlap;
    int32_t chunk;
    // In the table, the types 1 and 3 are recorded as 1, the maximum, and the others as 2, the
    // average. The unknown type 9 is among the averages.
    uint32_t recordedType;
    // The hop is the block times (1 - overlap), rounded: 256 * 0.1 = 25.6 gives 26. An overlap of
    // 2.0 is expected to act like 0.95, as 2048 * 0.05 = 102.4 gives 102.
    int32_t usedBlock, usedHop;
    const char* group;
    const char* names;
};

TEST_F(SpectrumImportTest, TheAnalysisMatchesFFTWOnTheSameHops) {
    // Block sizes are brought to a power of two from 64 to 65536: 10 gives 64, 3000 gives 2048 and
    // 1 << 20 gives 65536. The chunk of 1000 is no multiple of its hop of 128, so hops straddle
    // reads.
    const std::vector<AnalysisCase> cases = {
        {"mono average", 1, 50000, 0, 1024, 0, 0.5, 16384, 2, 1024, 512, "Mono", "L"},
        {"stereo maximum in odd chunks", 2, 40000, 3, 512, 1, 0.75, 1000, 1, 512, 128, "Stereo", "L+R"},
        {"six channels", 6, 9000, 2, 256, 2, 0.9, 16384, 2, 256, 26, "Multi", "L+R+3+4+5+6"},
        {"shorter than the hop", 2, 100, 1, 1024, 0, 0.5, 16384, 1, 1024, 512, "Stereo", "L+R"},
        {"the hop ends the file", 1, 32768, 4, 2048, 0, 0.5, 16384, 2, 2048, 1024, "Mono", "L"},
        {"settings out of range", 1, 3000, 9, 3000, -1, 2.0, 16384, 2, 2048, 102, "Mono", "L"},
        {"tiny block", 1, 3000, 1, 10, 0, 0.5, 16384, 1, 64, 32, "Mono", "L"},
        {"huge block", 1, 3000, 1, 1 << 20, 0, 0.5, 16384, 1, 65536, 32768, "Mono", "L"},
    };
    for (const AnalysisCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTestStream stream(c.channels, c.frames, 44100.0);
        stream.chunk = c.chunk;
        ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, stream, nullptr, c.type, c.blockSize, c.window, c.overlap, data,
                                                  1, nullptr)),
                  "");
        CSpectrumData record;
        ASSERT_EQ(stored(record), "");
        EXPECT_EQ(record.sampleRate, 44100.0);
        EXPECT_EQ(record.blockSize, uint32_t(c.usedBlock));
        EXPECT_EQ(record.analysisType, c.recordedType);
        EXPECT_EQ(record.window, uint32_t(c.window < 0 ? 0 : c.window));
        EXPECT_DOUBLE_EQ(record.time, double(c.frames) / 44100.0);
        EXPECT_EQ(utf8(record.name), c.group);
        EXPECT_EQ(utf8(record.channelNames), c.names);
        const int32_t window = c.window < 0 ? 0 : c.window > 2 ? 2 : c.window;
        const std::vector<double> want =
            referenceSpectrum(c.channels, c.frames, c.usedBlock, c.usedHop, window, c.recordedType == 1);
        ASSERT_EQ(record.binCount, want.size());
        int32_t off = 0;
        for (uint32_t k = 0; k < record.binCount; ++k) {
            // Both sides are compared as stored codes, which puts the reference through the same
            // quantisation as the record.
            const int32_t code = record.magnitudeToCode(want[k]);
            // A value on a code boundary may round either way.
            EXPECT_LE(std::abs(record.getCode(k) - code), 1) << k;
            off += record.getCode(k) != code;
        }
        // The limit on differing codes grows with the spectrum: 513 bins allow at most 11, and the
        // 33 bins of the smallest block allow one.
        EXPECT_LT(off, int32_t(record.binCount) / 50 + 2);
    }
}

// Records progress, and cancels at a given report.
class CScriptedProgress : public CAnalysisProgress {
public:
    // The count goes up before the comparison, so cancelAt = 3 cancels at the third question, and
    // the default of -1 does not match.
    bool isCancelled() override { return ++asked == cancelAt; }
    CErrorTrace* setProgress(double fraction) override {
        fractions.push_back(fraction);
        // The flag is raised after the report was recorded. A test that sets stopAt must also set
        // stop, because the pointer is used without a check.
        if (stopAt && int32_t(fractions.size()) == stopAt) *stop = true;
        return nullptr;
    }
    int32_t asked = 0;
    int32_t cancelAt = -1;
    int32_t stopAt = 0;
    bool* stop = nullptr;
    std::vector<double> fractions;
};

// The stream has 300000 frames, and 300000 / 16384 = 18.3, so the last of its 19 blocks is partly
// filled.
TEST_F(SpectrumImportTest, ProgressRisesToTheEndAndCancellingStoresNothing) {
    {
        CTestStream stream(1, 300000, 48000.0);
        CScriptedProgress progress;
        ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, stream, &progress, 0, 1024, 0, 0.5, data, 1, nullptr)), "");
        // One report per block: 19 blocks of the file and one of silence.
        ASSERT_EQ(progress.fractions.size(), 20u);
        EXPECT_DOUBLE_EQ(progress.fractions[0], 16384.0 / 300000.0);
        EXPECT_EQ(progress.fractions.back(), 1.0);
        for (size_t i = 1; i < progress.fractions.size(); ++i)
            EXPECT_GE(progress.fractions[i], progress.fractions[i - 1]);
        CSpectrumData record;
        EXPECT_EQ(stored(record), "");
    }
    CByteBuffer none;
    // The complete run above left a record in the slot, which would otherwise hide whether the
    // cancelled runs store one.
    data->setDataItem(1, 0, none);
    {
        CTestStream stream(2, 300000, 48000.0);
        CScriptedProgress progress;
        progress.cancelAt = 3;
        ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, stream, &progress, 0, 1024, 0, 0.5, data, 1, nullptr)), "");
        // Two reports against three reads fix the order within a block: read, ask whether to
        // cancel, then report.
        EXPECT_EQ(progress.fractions.size(), 2u);
        EXPECT_EQ(stream.reads, 3);
        CSpectrumData record;
        EXPECT_EQ(stored(record), "empty");
    }
    {
        // The stop flag that closing the window sets ends the loop too.
        CTestStream stream(2, 300000, 48000.0);
        bool stop = false;
        CScriptedProgress progress;
        progress.stopAt = 4;
        progress.stop = &stop;
        ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, stream, &progress, 0, 1024, 0, 0.5, data, 1, &stop)), "");
        // The flag is raised during the fourth report, so a fifth read would mean that it is not
        // checked between blocks.
        EXPECT_EQ(stream.reads, 4);
        CSpectrumData record;
        EXPECT_EQ(stored(record), "empty");
    }
}

TEST_F(SpectrumImportTest, AStreamOfUnknownLengthStillReportsAndEnds) {
    CTestStream stream(1, 40000, 48000.0, false);
    CScriptedProgress progress;
    // The 40000 frames fill three blocks of 16384, and one of silence follows, which makes the
    // four reports expected below.
    ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, stream, &progress, 1, 1024, 0, 0.5, data, 1, nullptr)), "");
    // Events are pumped every block with the bar at 0.
    EXPECT_EQ(progress.fractions, std::vector<double>(4, 0.0));
    CSpectrumData record;
    ASSERT_EQ(stored(record), "");
    // The time is what was read from the stream.
    EXPECT_DOUBLE_EQ(record.time, 40000.0 / 48000.0);

    // A reader that only ever delivers 0 frames is ended, not read for ever.
    CTestStream stuck(1, 40000, 48000.0);
    stuck.neverEnds = true;
    ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, stuck, nullptr, 1, 1024, 0, 0.5, data, 1, nullptr)), "");
    // The number of empty reads tolerated is left open; the limit just shows that the loop gives
    // up by itself.
    EXPECT_LT(stuck.reads, 100);
}

TEST_F(SpectrumImportTest, StreamsWithoutChannelsOrRateAreRefused) {
    // NaN is a case of its own because it compares false with everything, so a plain test for
    // rates of 0 or less would let it pass.
    const struct {
        int32_t channels;
        double rate;
    } cases[] = {{0, 44100.0}, {2, 0.0}, {2, -1.0}, {2, HUGE_VAL}, {2, NAN}};
    for (const auto& c : cases) {
        CTestStream stream(c.channels, 1000, c.rate);
        const std::string error =
            takeAll(CSpectrum::analyseAudio(ui, stream, nullptr, 0, 1024, 0, 0.5, data, 1, nullptr));
        EXPECT_EQ(error.substr(0, error.find('\n')), "Invalid sound format.") << c.channels << " " << c.rate;
        // The format is checked before the first read, so a refused stream is left at its start.
        EXPECT_EQ(stream.reads, 0);
        CSpectrumData record;
        EXPECT_EQ(stored(record), "empty");
    }
}

// The same 16-bit samples as a WAVE file and, encoded by the flac program, as
// a FLAC file: both readers give the same stored spectrum.
TEST_F(SpectrumImportTest, WaveAndFLACFilesOfTheSameSamplesGiveTheSameSpectrum) {
    ASSERT_EQ(std::system("command -v flac > /dev/null 2>&1"), 0) << "the flac program is needed";
    qeltest::CTempFolder folder("tesk-spectrum-audio");
    ASSERT_TRUE(folder.valid());
    constexpr int32_t kFrames = 30000, kChannels = 2, kRate = 44100;
    std::string samples;
    for (int32_t j = 0; j < kFrames; ++j)
        for (int32_t c = 0; c < kChannels; ++c) {
            // The sine and noise together stay below 0.506, so the scaled value is under 16600 and
            // fits 16 bits without clipping.
            const int32_t v = int32_t(std::lround(CTestStream::sample(j, c) * 32767.0));
            samples.push_back(char(v & 0xFF));
            samples.push_back(char((v >> 8) & 0xFF));
        }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data chunk's header make 36, plus the samples. A frame of two 16-bit channels is 4 bytes,
    // hence kRate * 4 bytes per second.
    const std::string wave = "RIFF" + u32(36 + uint32_t(samples.size())) + "WAVEfmt " + u32(16) + u16(1) +
                             u16(kChannels) + u32(kRate) + u32(kRate * 4) + u16(4) + u16(16) + "data" +
                             u32(uint32_t(samples.size())) + samples;
    std::ofstream(folder.file("a.wav"), std::ios::binary) << wave;
    std::ofstream(folder.file("a.raw"), std::ios::binary) << samples;
    // Raw samples have no header, so byte order, sign, channels, width and rate are all given here
    // and must agree with the header of the WAVE file.
    const std::string cmd =
        "flac --silent --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
        "--sample-rate=44100 -o '" +
        folder.file("a.flac") + "' '" + folder.file("a.raw") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    CWaveFile waveReader;
    ASSERT_EQ(takeAll(waveReader.open(CString(folder.file("a.wav").c_str()))), "");
    ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, waveReader, nullptr, 0, 2048, 1, 0.75, data, 1, nullptr)), "");
    CFLACReader flacReader;
    ASSERT_EQ(takeAll(flacReader.openFLAC(CString(folder.file("a.flac").c_str()))), "");
    ASSERT_EQ(takeAll(CSpectrum::analyseAudio(ui, flacReader, nullptr, 0, 2048, 1, 0.75, data, 2, nullptr)), "");
    const CByteBuffer* a = data->getDataItem(1, 0);
    const CByteBuffer* b = data->getDataItem(2, 0);
    ASSERT_TRUE(a && b);
    // A minimum size keeps the comparison from passing on two nearly empty records.
    ASSERT_GT(a->size(), 1000);
    // FLAC is lossless, so both readers should deliver identical samples, and the records are
    // compared byte for byte instead of within a tolerance.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->data()), size_t(a->size())),
              std::string(reinterpret_cast<const char*>(b->data()), size_t(b->size())));
    CSpectrumData record;
    ASSERT_EQ(stored(record), "");
    EXPECT_EQ(utf8(record.name), "Stereo");
    EXPECT_DOUBLE_EQ(record.time, 30000.0 / 44100.0);
}

}  // namespace
