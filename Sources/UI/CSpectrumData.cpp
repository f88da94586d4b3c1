/*
 * Converts spectra between audio records with one value per bin and a compact stored form of
 * 12-bit level codes, and reads and writes that form as a stream. Codes divide the range from
 * levelFloor to levelTop into equal dB steps. codeScale and codeStep are derived from those two
 * levels, so updateScale has to run after either changes and before a code is converted. On
 * loading, fields are checked before they size the buffer or set the scale.
 */
#include "UI/CSpectrumData.h"

#include <cmath>
#include <cstring>

#include "Audio/CAudioVizData.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

constexpr double kDbPerLn = 8.685889638065035;    // 20 / ln 10
constexpr double kLnPerDb = 0.11512925464970229;  // ln 10 / 20
// Marks the extended form in front of the name.
constexpr char kExtendedMark = '`';

CErrorTrace* fieldError(const char* field) {
    return QEL_ERROR("@qelstr_CSpectrumData_load_InvalidField Invalid %1 in spectrum record.", CString(field));
}

}  // namespace

uint32_t CSpectrumData::getDataSetId() const { return makeTag("aspc"); }

// For -300..20 dB the scale is 4095 / 320 = 12.797 codes per dB and the step 0.0781 dB. Needs
// levelTop above levelFloor, or the division fails; checkLevelRange ensures this for loaded
// records.
void CSpectrumData::updateScale() {
    codeScale = kMaxCode / (levelTop - levelFloor);
    codeStep = (levelTop - levelFloor) / kMaxCode;
}

void CSpectrumData::setDefaults() {
    sampleRate = 44100.0;
    blockSize = 2048;
    analysisType = 0;
    window = 0;
    time = 0.5;
    name = "Stereo";
    channelNames = "L+R";
    // A block of 2048 samples has 2048 / 2 + 1 = 1025 bins; their codes of 0 put each at the
    // floor.
    resizeCodes(1025);
    levelFloor = kFloor;
    levelTop = kTop;
    updateScale();
}

void CSpectrumData::resizeCodes(uint32_t n) {
    binCount = n;
    packed.resize(static_cast<int32_t>(packedSize(n)));
    // setCode keeps the half byte it does not own, so the bytes need a defined start; with an odd
    // count the last half byte stays 0.
    if (packed.size() > 0) std::memset(packed.data(), 0, static_cast<size_t>(packed.size()));
}

CErrorTrace* CSpectrumData::checkFields() const {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) return fieldError("sample rate");
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) return fieldError("block size");
    if (!(time >= 0.0 && time <= kMaxTime)) return fieldError("time");
    if (binCount > kMaxBinCount) return fieldError("bin count");
    return nullptr;
}

CErrorTrace* CSpectrumData::checkLevelRange() const {
    if (!(levelFloor >= -kMaxLevel && levelFloor <= kMaxLevel)) return fieldError("level floor");
    // A top strictly above the floor keeps the divisor in updateScale from being 0.
    if (!(levelTop > levelFloor && levelTop <= kMaxLevel)) return fieldError("level top");
    return nullptr;
}

CErrorTrace* CSpectrumData::check() const {
    if (CErrorTrace* e = checkFields()) return QEL_PASS(e);
    return QEL_PASS(checkLevelRange());
}

CErrorTrace* CSpectrumData::load(CInputStream& in) {
    uint32_t version = 0;
    if (CErrorTrace* e = in.readUInt32(version)) return QEL_PASS(e);
    if (version != kVersion) {
        // This counts as success, and the rest of the record is left unread in the stream.
        setDefaults();
        return nullptr;
    }
    CErrorTrace* e = in.readDouble(sampleRate);
    if (!e) e = in.readUInt32(blockSize);
    if (!e) e = in.readUInt32(analysisType);
    if (!e) e = in.readDouble(time);
    if (!e) e = in.readString(name);
    if (!e) e = in.readString(channelNames);
    if (!e) e = in.readUInt32(binCount);
    if (e) return QEL_PASS(e);
    // The count sizes the buffer: checked before it is used.
    if ((e = checkFields())) return QEL_PASS(e);
    // Two codes take 3 bytes and a last single one takes 2: 3 codes need 9 / 2 + 1 = 5 bytes. The
    // largest count allowed, 32769, needs 49154.
    packed.resize(static_cast<int32_t>(packedSize(binCount)));
    if ((e = in.read(packed.data(), packed.size()))) return QEL_PASS(e);

    // The mark sits in the name, ahead of the codes, but announces three fields behind them.
    // Without it the record ends with its codes, which are then read as levels on a -180..20 dB
    // scale.
    const bool extended = name.length() > 0 && name.at(0) == static_cast<uint8_t>(kExtendedMark);
    if (extended) {
        name = name.substring(1);
        e = in.readUInt32(window);
        if (!e) e = in.readDouble(levelFloor);
        if (!e) e = in.readDouble(levelTop);
        if (e) return QEL_PASS(e);
    } else {
        window = 0;
        levelFloor = -180.0;
        levelTop = kTop;
    }
    // Must come before updateScale, which divides by the range just read.
    if ((e = checkLevelRange())) return QEL_PASS(e);
    updateScale();
    return nullptr;
}

CErrorTrace* CSpectrumData::save(COutputStream& out) const {
    // load derives the number of code bytes from the bin count alone, so a mismatch would shift
    // the fields written after them.
    if (packed.size() != packedSize(binCount))
        return QEL_ERROR("@qelstr_CSpectrumData_save_BadCodes Level codes do not match the bin count.");
    CString marked;
    marked.appendChar(kExtendedMark);
    // load strips exactly one character, so a name that itself begins with the mark comes back
    // unchanged.
    marked.append(name);
    CErrorTrace* e = out.writeUInt32(kVersion);
    if (!e) e = out.writeDouble(sampleRate);
    if (!e) e = out.writeUInt32(blockSize);
    if (!e) e = out.writeUInt32(analysisType);
    if (!e) e = out.writeDouble(time);
    if (!e) e = out.writeString(marked);
    if (!e) e = out.writeString(channelNames);
    if (!e) e = out.writeUInt32(binCount);
    if (!e) e = out.write(packed.data(), packed.size());
    if (!e) e = out.writeUInt32(window);
    if (!e) e = out.writeDouble(levelFloor);
    if (!e) e = out.writeDouble(levelTop);
    return QEL_PASS(e);
}

// --- codes

int32_t CSpectrumData::levelToCode(double db) const {
    // Clamped as a double first: NaN and the infinities never reach the rounding.
    const double v = (db - levelFloor) * codeScale;
    // Catches NaN as well as levels at or below the floor. On the -300..20 scale, 0 dB gives 300 *
    // 12.797 = 3839.06 and so code 3839.
    if (!(v > 0.0)) return 0;
    if (v >= kMaxCode) return kMaxCode;
    return static_cast<int32_t>(roundHalfAway(v));
}

int32_t CSpectrumData::magnitudeToCode(double magnitude) const {
    // Zero, negative and NaN magnitudes have no usable logarithm and take the lowest code.
    if (!(magnitude > 0.0)) return 0;
    return levelToCode(std::log(magnitude) * kDbPerLn);
}

double CSpectrumData::codeToMagnitude(int32_t code) const {
    // Code 0 comes back as the floor's magnitude, not as zero: at -300 dB that is 1e-15. Code 3839
    // gives about -0.005 dB, or 0.9994, where 1.0 went in.
    return std::exp((levelFloor + code * codeStep) * kLnPerDb);
}

int32_t CSpectrumData::getCode(uint32_t i) const {
    // Codes i and i + 1 of an even i share three bytes: the first has its low 8 bits in byte 0 and
    // its high 4 in the lower half of byte 1, the second its low 4 in the upper half of byte 1 and
    // its high 8 in byte 2. Codes 0xABC and 0x123 are stored as BC 3A 12. The index is not checked
    // against binCount.
    const uint8_t* b = packed.data() + static_cast<size_t>(i / 2) * 3;
    if (i % 2 == 0) return b[0] + 256 * (b[1] & 15);
    return (b[1] >> 4) + 16 * b[2];
}

void CSpectrumData::setCode(uint32_t i, int32_t code) {
    uint8_t* b = packed.data() + static_cast<size_t>(i / 2) * 3;
    if (i % 2 == 0) {
        b[0] = static_cast<uint8_t>(code & 255);
        // Only this code's half of the shared byte changes, so codes can be set in any order. Bits
        // above the twelfth are dropped; levelToCode stays within 0..4095.
        b[1] = static_cast<uint8_t>((b[1] & 0xF0) | ((code >> 8) & 15));
    } else {
        b[1] = static_cast<uint8_t>((b[1] & 15) | ((code & 15) << 4));
        b[2] = static_cast<uint8_t>((code >> 4) & 255);
    }
}

// --- records

void CSpectrumData::fromVizData(const CAudioVizDataSpectrum& record, const CString& groupName, const CString& names,
                                bool valuesAreLinear) {
    sampleRate = record.sampleRate;
    blockSize = static_cast<uint32_t>(record.blockSize);
    analysisType = static_cast<uint32_t>(record.spectrumType);
    time = record.typeTime;
    window = static_cast<uint32_t>(record.window);
    name = groupName;
    channelNames = names;
    levelFloor = kFloor;
    levelTop = kTop;
    // The loop below encodes with this scale, so it has to be current before the first setCode.
    updateScale();
    const uint32_t n = record.values.count > 0 ? static_cast<uint32_t>(record.values.count) : 0;
    resizeCodes(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double v = record.values[static_cast<int32_t>(i)];
        setCode(i, valuesAreLinear ? magnitudeToCode(v) : levelToCode(v));
    }
}

bool CSpectrumData::toVizData(CAudioVizDataSpectrum& record, CString& groupName, CString& names) const {
    record.channel = 0;
    record.group = 0;
    record.stackIndex = 0;
    record.time = 0.0;
    record.exportSlot = -1;
    record.sampleRate = sampleRate;
    record.blockSize = static_cast<int32_t>(blockSize);
    record.spectrumType = static_cast<int32_t>(analysisType);
    record.typeTime = time;
    record.window = static_cast<int32_t>(window);
    groupName = name;
    names = channelNames;
    const auto n = static_cast<int32_t>(binCount);
    // On failure the header fields and both names have already been written; only the values are
    // missing.
    if (!record.values.refit(n) && !record.values.setCount(n)) return false;
    for (int32_t i = 0; i < n; ++i) record.values[i] = codeToMagnitude(getCode(static_cast<uint32_t>(i)));
    return true;
}

}  // namespace qel
