// The stored form of one spectrum ('aspc'): analysis fields, the channel
// group's name and channel names, and one 12-bit level code per bin, packed
// two codes in three bytes. The bare record is the value of a static-spectrum
// parameter; a "csf" file holds it in one compressed block. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CString.h"

namespace qel {

class CAudioVizDataSpectrum;

class CSpectrumData : public CDataSet {
public:
    static constexpr uint32_t kVersion = 1;
    static constexpr int32_t kMaxCode = 4095;
    // Bounds a record must keep to be loaded.
    static constexpr uint32_t kMinBlockSize = 64;
    static constexpr uint32_t kMaxBlockSize = 65536;
    static constexpr uint32_t kMaxBinCount = kMaxBlockSize / 2 + 1;
    static constexpr double kMinSampleRate = 1.0;
    static constexpr double kMaxSampleRate = 1e7;
    // Longest averaging or covered time, seconds (about 31 years).
    static constexpr double kMaxTime = 1e9;
    // Largest level magnitude of floor and top, dB: every code's magnitude
    // stays finite.
    static constexpr double kMaxLevel = 1000.0;
    // Level range of the records this side writes, dB.
    static constexpr double kFloor = -300.0;
    static constexpr double kTop = 20.0;
    // Largest serialised record: two strings of the stream's longest and the
    // codes of the most bins.
    static constexpr uint32_t kMaxRecordBytes =
        64 + 2 * (4 + static_cast<uint32_t>(kStreamStringMaxBytes)) + (kMaxBinCount * 3 / 2 + 1);

    uint32_t getDataSetId() const override;
    // Reads the record and checks it; a record of another version takes the
    // defaults. A failure leaves the fields read so far.
    [[nodiscard]] CErrorTrace* load(CInputStream& in) override;
    // Always the extended form (the name behind a "`").
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const override;
    // The read checks: a read error naming the first field out of range.
    [[nodiscard]] CErrorTrace* check() const;

    // Takes the record's analysis fields and bins: linear magnitudes, or
    // levels in dB; the level range becomes -300..20 dB.
    void fromVizData(const CAudioVizDataSpectrum& record, const CString& groupName, const CString& names,
                     bool valuesAreLinear);
    // Fills the record (header cleared, time stamp 0, export slot -1) with
    // one linear magnitude per bin; false when no memory is left for them.
    bool toVizData(CAudioVizDataSpectrum& record, CString& groupName, CString& names) const;

    // --- codes
    // Packed size of n codes.
    static int64_t packedSize(uint32_t n) { return static_cast<int64_t>(n) * 3 / 2 + n % 2; }
    int32_t levelToCode(double db) const;
    int32_t magnitudeToCode(double magnitude) const;
    double codeToMagnitude(int32_t code) const;
    int32_t getCode(uint32_t i) const;
    void setCode(uint32_t i, int32_t code);
    // n codes of 0.
    void resizeCodes(uint32_t n);
    // Scale and step from floor and top.
    void updateScale();

    double sampleRate = 0.0;
    uint32_t blockSize = 0;
    uint32_t analysisType = 0;
    uint32_t window = 0;
    double time = 0.0;
    CString name;
    CString channelNames;
    uint32_t binCount = 0;
    CByteBuffer packed;
    double levelFloor = kFloor;
    double levelTop = kTop;
    double codeScale = kMaxCode / (kTop - kFloor);
    double codeStep = (kTop - kFloor) / kMaxCode;

private:
    void setDefaults();
    // Sample rate, block size, time and bin count.
    [[nodiscard]] CErrorTrace* checkFields() const;
    [[nodiscard]] CErrorTrace* checkLevelRange() const;
};

}  // namespace qel
