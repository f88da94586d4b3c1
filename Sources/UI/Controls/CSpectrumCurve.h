// One shown spectrum curve: the latest analysis record of each channel slot,
// merged into one record in dB and built into at most one point per pixel
// column (frequency placement on a logarithmic axis, fractional-octave
// smoothing, interpolation or per-column peaks, slope, level alignment and the
// mapping of dB to rows). A plain record owned by its view or by matching;
// main thread only. Arrays keep their storage between builds.
#pragma once

#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"
#include "Other/CPathDraw.h"

namespace qel {

class CSpectrumCurve {
public:
    // Smoothing indices 1 .. kSmoothingCount select a window of the table.
    static constexpr int32_t kSmoothingCount = 15;

    CSpectrumCurve() = default;
    ~CSpectrumCurve();
    CSpectrumCurve(const CSpectrumCurve&) = delete;
    CSpectrumCurve& operator=(const CSpectrumCurve&) = delete;

    // n channel slots: new slots get an empty record and a cleared present
    // flag, surplus slots are freed. Negative counts as 0.
    void setChannelCount(int32_t n);
    int32_t getChannelCount() const { return records.count(); }

    // Rebuilds the merged record (dB), the linear magnitudes, the sample rate
    // and the bin count from the present channel records.
    void mergeRecords();
    // Merges, then fills `points`. peakPerPixel: the largest source value of
    // a column (else the mean of the linear values, smoothing off only);
    // mapToDisplay: slope, rows and offset mode (else y is the level in dB).
    void build(bool peakPerPixel, bool mapToDisplay);

    // Monotone cubic through v[i] and v[i + 1] at x (0 <= x < m), i the
    // integer part of x.
    static double interpolate(const double* v, int32_t m, double x);
    // The level of a linear magnitude, dB.
    static double toDb(double linear);
    // What the drawn levels add to the records' for a record's block size
    // (nothing without one), or with align0dB, dB.
    static double levelCorrection(int32_t blockSize, bool align0dB);

    // --- inputs
    COwnedPtrArray<CAudioVizDataSpectrum> records;  // one per channel slot
    CArray<uint8_t> present;                        // 1 where the slot's record is valid
    double slope = 0.0;                             // dB per octave, pivot 1000 Hz
    int32_t smoothing = 0;                          // 0 off, 1 .. 15 the table's index
    uint32_t offsetMode = 0;                        // 0 off, 1 normalise, 2 centre
    bool align0dB = false;                          // 3.01 dB instead of the block-size correction
    double lowestFrequency = 0.0;                   // Hz, at the first point
    double highestFrequency = 0.0;                  // Hz, at the last point
    int32_t pointCount = 0;                         // pixel columns
    double dbBottom = 0.0;
    double dbTop = 0.0;
    double gainShift = 0.0;  // dB
    double xOrigin = 0.0;    // x of the first point
    double topRow = 0.0;     // row of dbTop
    double bottomRow = 0.0;  // row of dbBottom

    // --- results
    CArray<CPathPoint> points;
    double sampleRate = 0.0;  // of the merged record, 0 without one
    int32_t binCount = 0;
    CAudioVizDataSpectrum* merged = nullptr;  // created by the first merge
    // dB on the smoothing grid of the last smoothed build.
    const CArray<double>& getSmoothedTable() const { return m_smoothed; }

private:
    // The smoothed table (dB) on a logarithmic grid of r per entry, from the
    // bin position g0 on.
    void buildSmoothedTable(int32_t index, int32_t m, double g0, double r);
    void updateSlopeTable(int32_t n, double d);

    CArray<double> m_linear;
    CArray<double> m_smoothed;
    CArray<double> m_slopeTable;
    double m_keySlope = 0.0;
    double m_keyLowest = 0.0;
    double m_keyHighest = 0.0;
    int32_t m_keyBlockSize = -1;
    bool m_keyAlign = false;
};

}  // namespace qel
