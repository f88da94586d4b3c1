// Spectra from CSV tables and from the samples of sound files.
#include <algorithm>
#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Audio/CFFTObject.h"
#include "Audio/Processes/CModSpectrum.h"
#include "Core/CArray.h"
#include "Core/CRounding.h"
#include "Other/CCSVTable.h"
#include "Other/CWaveFile.h"
#include "UI/CParamBridge.h"
#include "UI/CSpectrumData.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CSpectrum.h"
#include "fft/FFT.h"

namespace qel {

namespace {

// ln(10) / 20: 10^(x/20) as exp(x * kDbToExp).
constexpr double kDbToExp = 0.11512925464970228;

// A table that has no header row (or a rate of 0 there) and no frequencies.
constexpr double kDefaultCSVRate = 48000.0;
// A table with fewer level rows than this is refused.
constexpr int32_t kMinCSVValues = 16;
constexpr int32_t kDefaultBlockSize = 2048;

// A reader that returns this many empty reads in a row has ended.
constexpr int32_t kMaxEmptyReads = 64;

// A cell past the end of the row counts as empty, so a short row and one padded with empty cells
// are classed alike.
bool cellEmpty(const CStringArray& row, int32_t i) { return i >= row.count() || row[i].isEmpty(); }

// Serialises the record and stores it into the element.
CErrorTrace* storeRecord(const CAudioVizDataSpectrum& record, const CString& name, const CString& names,
                         CUIParam* param, int32_t element) {
    // The record is checked and serialised before the parameter is touched, so either failure
    // leaves the element as it was. Without a parameter the record is still checked but stored
    // nowhere.
    CSpectrumData data;
    data.fromVizData(record, name, names, true);
    if (CErrorTrace* e = data.check()) return e;
    CByteBuffer bytes;
    if (CErrorTrace* e = CDataSet::saveBuffer(data, bytes)) return e;
    if (param) param->setDataItem(element, 0, bytes);
    return nullptr;
}

// Gives the FFT set-up back on every path.
struct CFFTHolder {
    CFFTObject* fft = nullptr;
    ~CFFTHolder() { CFFTObject::release(fft); }
};

}  // namespace

// Sorts rows by their third and fourth cells: both empty makes a level row, otherwise the row may
// be a header. Levels become linear magnitudes in row order, and the header sets the analysis
// fields. The frequencies are not stored; the largest only supplies a sample rate when the header
// gives none. The parameter is written last, after the checks.
CErrorTrace* CSpectrum::readFromCSVFile(CObject* owner, const CString& path, CUIParam* param, int32_t element) {
    const CString ownerName = owner ? owner->getFullName() : CString();
    CCSVTable table;
    if (CErrorTrace* e = table.load(path)) return QEL_PASS_OBJ(e, ownerName);

    CArray<double> values;
    double maxFrequency = 0.0;
    bool hasFrequency = false;
    bool hasHeader = false;
    double rate = 0.0, time = 0.0;
    int32_t blockSize = 0, type = 0, window = 0;
    CString names;
    for (int32_t r = 0; r < table.rowCount(); ++r) {
        const CStringArray& row = table.row(r);
        // A level row holds a frequency and a level, or a level alone in its first cell.
        // "1000;-20" gives exp(-20 * 0.11513) = 0.1.
        if (cellEmpty(row, 2) && cellEmpty(row, 3)) {
            const bool levelSecond = !cellEmpty(row, 1);
            if (!levelSecond && cellEmpty(row, 0)) continue;
            bool ok = false;
            const double level = (levelSecond ? row[1] : row[0]).toDouble(&ok);
            if (!ok) continue;
            // One value more than a record holds is enough to refuse the table.
            if (values.count() <= int32_t(CSpectrumData::kMaxBinCount)) values.add(std::exp(level * kDbToExp));
            if (levelSecond) {
                const double f = row[0].toDouble(&ok);
                const double frequency = ok ? f : 0.0;
                if (!hasFrequency || frequency > maxFrequency) maxFrequency = frequency;
                hasFrequency = true;
            }
            continue;
        }
        if (row.count() < 5) continue;
        // Five or six cells begin with the rate; a longer row has two caption cells first, as in
        // the eight-cell header of writeCSV. With seven cells the window is still reached at index
        // 6 and the names stay empty.
        const int32_t first = row.count() <= 6 ? 0 : 2;
        bool ok = false;
        rate = row[first].toDouble(&ok);
        if (!ok) rate = 0.0;
        blockSize = row[first + 1].toInt();
        type = row[first + 2].toInt();
        time = row[first + 3].toDouble(&ok);
        if (!ok) time = 0.0;
        window = row[first + 4].toInt();
        names = first + 5 < row.count() ? row[first + 5] : CString();
        hasHeader = true;
    }
    if (values.count() < kMinCSVValues)
        return QEL_ERROR_OBJ(ownerName, "@qelstr_CSpectrum_readFromCSVFile_TooShort The CSV file is too short.");
    if (values.count() > int32_t(CSpectrumData::kMaxBinCount))
        return QEL_ERROR_OBJ(ownerName, "@qelstr_CSpectrum_readFromCSVFile_TooLong The CSV file is too long.");

    CAudioVizDataSpectrum record;
    if (!record.values.setCount(values.count()))
        return QEL_ERROR_OBJ(ownerName, "@qelstr_CSpectrum_readFromCSVFile_NoMemory Out of memory.");
    for (int32_t i = 0; i < values.count(); ++i) record.values[i] = values[i];
    // The highest listed frequency is taken as half the rate, so a table ending at 24000 Hz gives
    // 48000 Hz.
    if (!hasHeader || rate == 0.0) rate = hasFrequency ? 2.0 * maxFrequency : kDefaultCSVRate;
    record.sampleRate = rate;
    record.blockSize = blockSize == 0 ? kDefaultBlockSize : blockSize;
    record.spectrumType = type;
    record.typeTime = time;
    record.window = window;
    // Type and window come straight from the header, so they are held to the known ranges before
    // the record is stored.
    if (type < 0 || type > CModSpectrumModule::kRTSigma || window < 0 || window > CModSpectrumModule::kHiRes)
        return QEL_ERROR_OBJ(ownerName,
                             "@qelstr_CSpectrum_readFromCSVFile_BadHeader Invalid analysis type or window in the "
                             "CSV file.");
    return QEL_PASS_OBJ(storeRecord(record, CString(), names, param, element), ownerName);
}

// Feeds blocks of samples into one ring per channel and, after every hop frames, transforms the
// last n frames of each channel. The magnitudes of all channels and transforms are gathered in one
// record, as a sum or a maximum. A stop or a cancel returns null like a success, but stores
// nothing.
CErrorTrace* CSpectrum::analyseAudio(CObject* owner, CWaveFileBase& reader, CAnalysisProgress* progress,
                                     int32_t analysisType, int32_t blockSize, int32_t window, double overlap,
                                     CUIParam* param, int32_t element, const bool* stop) {
    const CString ownerName = owner ? owner->getFullName() : CString();
    const int32_t channels = reader.channelCount;
    if (channels <= 0 || !std::isfinite(reader.sampleRate) || reader.sampleRate <= 0.0)
        return QEL_ERROR_OBJ(ownerName, "@qelstr_CSpectrum_analyseAudio_BadStream Invalid sound format.");

    // Settings into range before anything is allocated.
    int32_t order = 6;
    while (order < 16 && (int32_t(1) << (order + 1)) <= blockSize) ++order;
    // The loop leaves n as the largest power of two not above blockSize, held to 64 .. 65536: 3000
    // gives 2048 and 10 gives 64.
    const int32_t n = int32_t(1) << order;
    // The negated comparison also turns a NaN overlap into 0.5.
    if (!(overlap >= 0.5)) overlap = 0.5;
    if (overlap > 0.95) overlap = 0.95;
    analysisType = std::clamp<int32_t>(analysisType, CModSpectrumModule::kRTAvg, CModSpectrumModule::kRTSigma);
    window = std::clamp<int32_t>(window, CModSpectrumModule::kHann, CModSpectrumModule::kHiRes);
    // The real-time variants have no meaning for a whole file, so the record is marked either as
    // maximum or as average; every type other than the two maxima is averaged.
    const bool isMax = analysisType == CModSpectrumModule::kMax || analysisType == CModSpectrumModule::kRTMax;
    const int32_t recordedType = isMax ? CModSpectrumModule::kMax : CModSpectrumModule::kAvg;
    // With n = 2048 an overlap of 0.75 gives a hop of 512 frames, and the limit of 0.95 gives 102.
    int32_t hop = int32_t(roundHalfAway((1.0 - overlap) * n));
    if (hop < 1) hop = 1;

    const int32_t half = n / 2;
    CArray<double> readBuffer, ring, windowTable, transform;
    CArray<double*> readPtrs;
    readBuffer.resize(channels * kSampleBufferFrames);
    ring.resize(channels * n);
    windowTable.resize(n);
    transform.resize(n);
    readPtrs.resize(channels);
    // The reader fills one separate run of kSampleBufferFrames samples per channel.
    for (int32_t c = 0; c < channels; ++c) readPtrs[c] = readBuffer.data() + int64_t(c) * kSampleBufferFrames;
    CAudioVizDataSpectrum record;
    if (!record.values.setCount(half + 1))
        return QEL_ERROR_OBJ(ownerName, "@qelstr_CSpectrum_analyseAudio_NoMemory Out of memory.");
    CModSpectrumModule::fillSpectrumWindow(window, windowTable.data(), n);
    CFFTHolder holder;
    holder.fft = CFFTObject::acquire(order);
    if (!holder.fft) return QEL_ERROR_OBJ(ownerName, "@qelstr_CSpectrum_analyseAudio_NoMemory Out of memory.");

    const int64_t total = reader.frameCount;
    int64_t framesDone = 0;  // silent frames included
    int64_t fileFrames = 0;
    int64_t threshold = 0;
    int64_t reports = 0;
    // Frames still to come before the next transform.
    int32_t missing = hop;
    // The next ring slot to write, shared by all channels. Just after a write it is also the slot
    // of the oldest sample.
    int32_t writePos = 0;
    int64_t transforms = 0;
    int64_t avgCount = 0;
    bool ended = false;
    int32_t emptyReads = 0;
    double* values = record.values.data;
    for (;;) {
        if (stop && *stop) return nullptr;
        int32_t frames = 0;
        if (!ended) {
            if (CErrorTrace* e = reader.readSamples(readPtrs.data(), kSampleBufferFrames, frames))
                return QEL_PASS_OBJ(e, ownerName);
            // An empty read is retried until kMaxEmptyReads come in a row; a negative count ends
            // the stream at once.
            if (frames == 0 && ++emptyReads < kMaxEmptyReads) continue;
            if (frames <= 0) {
                ended = true;
                // The reader is not called again after the end, so the buffer is cleared once and
                // serves every later silent block.
                for (int32_t i = 0; i < readBuffer.count(); ++i) readBuffer[i] = 0.0;
                frames = kSampleBufferFrames;
            } else {
                emptyReads = 0;
                if (frames > kSampleBufferFrames) frames = kSampleBufferFrames;
                fileFrames += frames;
            }
        } else {
            frames = kSampleBufferFrames;
        }
        int32_t fed = 0;
        bool done = false;
        while (fed < frames && !done) {
            for (int32_t c = 0; c < channels; ++c) ring[c * n + writePos] = readPtrs[c][fed];
            ++fed;
            if (++writePos == n) writePos = 0;
            if (--missing > 0) continue;
            missing = hop;
            for (int32_t c = 0; c < channels; ++c) {
                const double* ch = ring.data() + int64_t(c) * n;
                double* t = transform.data();
                // Unrolls the ring so the window starts at the oldest sample: with n = 2048 and
                // writePos = 512, slots 512 .. 2047 come first, then 0 .. 511.
                const int32_t first = n - writePos;
                for (int32_t j = 0; j < first; ++j) t[j] = windowTable[j] * ch[writePos + j];
                for (int32_t j = first; j < n; ++j) t[j] = windowTable[j] * ch[j - first];
                fft::fftForwardReal(t, t, holder.fft->context, holder.fft->workData);
                for (int32_t k = 0; k <= half; ++k) {
                    // The transform packs the real values of bin 0 and bin n / 2 into t[0] and
                    // t[1]. The pair formula would mix them up at k = 0 and read past the array at
                    // k = half.
                    const double m = k == 0      ? std::fabs(t[0])
                                     : k == half ? std::fabs(t[1])
                                                 : std::sqrt(t[2 * k] * t[2 * k] + t[2 * k + 1] * t[2 * k + 1]);
                    if (isMax)
                        values[k] = values[k] < m ? m : values[k];
                    else
                        values[k] += m;
                }
                // Counted per channel, so the mean also runs over the channels: 10 stereo
                // transforms divide by 20.
                ++avgCount;
            }
            ++transforms;
            // Once the file has ended, one transform that takes in the silence is enough.
            done = ended;
        }
        framesDone += fed;
        if (progress) {
            // A stream of unknown length pumps events every block, the bar at 0.
            if (total <= 0 || framesDone >= threshold) {
                if (progress->isCancelled()) return nullptr;
                // The silent frames can carry framesDone past the total, hence the limit of 1
                // below.
                const double fraction = total > 0 ? double(framesDone) / double(total) : 0.0;
                if (CErrorTrace* e = progress->setProgress(fraction < 1.0 ? fraction : 1.0))
                    return QEL_PASS_OBJ(e, ownerName);
                // Reports come at steps of one percent: with 480000 frames the second waits for
                // frame 4800.
                if (total > 0) threshold = ++reports * total / 100;
            }
        }
        if (stop && *stop) return nullptr;
        // A file shorter than one hop keeps getting silent blocks until its first transform, so
        // avgCount cannot be 0 in the division below.
        if (ended && transforms > 0) break;
    }

    if (!isMax)
        for (int32_t k = 0; k <= half; ++k) values[k] /= double(avgCount);
    record.sampleRate = reader.sampleRate;
    record.blockSize = n;
    record.spectrumType = recordedType;
    record.window = window;
    // The length in seconds; a stream of unknown length uses the frames actually read, without the
    // added silence.
    record.typeTime = double(total > 0 ? total : fileFrames) / reader.sampleRate;
    CString name, names;
    if (channels == 1) {
        name = "Mono";
        names = "L";
    } else {
        name = channels == 2 ? "Stereo" : "Multi";
        names = "L+R";
        // Channels from the third on are named by number: four channels give "L+R+3+4".
        for (int32_t c = 3; c <= channels; ++c) {
            names.appendChar('+');
            names.append(CString::fromInt(c));
        }
    }
    return QEL_PASS_OBJ(storeRecord(record, name, names, param, element), ownerName);
}

}  // namespace qel
