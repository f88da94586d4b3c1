/*
 * Builds the description of one parameter in one of two ways, from definition text through the
 * parse methods or from a stream through load, and writes it out again with save. elementSize,
 * dataType and converterNames must be filled before parsing starts, and converter names are
 * resolved before ranges because the limits of a number parameter are read by its converters. load
 * follows the same order itself and finishes with the default values. The bounding and switch
 * lookups only read the filled record.
 */
#include "Audio/CAudioParamInfo.h"

#include <cmath>
#include <utility>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"

namespace qel {

namespace {

constexpr int32_t kShortNameChars = 7;
constexpr double kNonNumberMax = 8388608.0;  // 2^23

// One reader for the whole process, kept in a function-local static and returned by reference so
// that setPresetListReader can assign it. It is a plain pointer without a lock, so it has to be
// installed before other threads parse state names.
CAudioParamInfo::PresetListReader& presetListReader() {
    static CAudioParamInfo::PresetListReader reader = nullptr;
    return reader;
}

[[nodiscard]] CErrorTrace* countError(const char* what, int64_t count, int64_t left) {
    return QEL_ERROR("@qelstr_CAudioParamInfo_load_CountError %1 count %2 does not fit the %3 bytes left.",
                     CString(what), CString::fromInt64(count), CString::fromInt64(left));
}

// Checks `count` records of at least `bytes` each against what is left.
[[nodiscard]] CErrorTrace* checkCount(CInputStream& in, const char* what, uint32_t count, int64_t bytes) {
    int64_t left = kCompressedDataMaxBytes;  // streams of unknown size
    streamBytesLeft(in, left);
    // The product is taken in 64 bits: a count of 4294967295 with 20 bytes each gives 85899345900
    // and is refused, where 32-bit arithmetic would wrap to a small number. `bytes` is the least a
    // record can take, so passing only bounds the loop that follows; each read can still fail.
    if (static_cast<int64_t>(count) * bytes > left) return countError(what, count, left);
    return nullptr;
}

}  // namespace

void CAudioParamInfo::setPresetListReader(PresetListReader reader) { presetListReader() = reader; }

CErrorTrace* CAudioParamInfo::parseConverterNames() {
    converters.clear();
    CObject* shared = CObject::getSharedRoot();
    for (int32_t i = 0; i < converterNames.count(); ++i) {
        const CString& path = converterNames[i];
        CObject* found = path.isEmpty() || !shared ? nullptr : shared->findObject(path);
        // An empty path, a missing root, an unknown name and an object of another class all end in
        // the same error. The pointer is stored as a CAudioParamConverter, which is what the
        // static_cast in getConverter relies on.
        CAudioParamConverter* converter = found ? dynamic_cast<CAudioParamConverter*>(found) : nullptr;
        if (!converter)
            return QEL_ERROR(
                "@qelstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter '%1' not "
                "found.",
                path);
        converters.add(converter);
    }
    // Surplus converters are accepted: with an element size of 2, three names pass and one name
    // fails.
    if (converters.count() < elementSize)
        return QEL_ERROR(
            "@qelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters defined %1 (should "
            "be %2).",
            CString::fromInt(converters.count()), CString::fromInt(elementSize));
    return nullptr;
}

CErrorTrace* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText) {
    minValues.clear();
    maxValues.clear();
    // String and raw parameters leave here before any converter is used, so their limit texts are
    // not looked at.
    if (dataType != CAudioParamStorage::kNumber) {
        for (int32_t i = 0; i < elementSize; ++i) {
            minValues.add(0.0);
            maxValues.add(kNonNumberMax);
        }
        return nullptr;
    }
    // Checked again because the loops below call through getConverter(i) without testing for null.
    if (converters.count() < elementSize)
        return QEL_ERROR(
            "@qelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters defined %1 (should "
            "be %2).",
            CString::fromInt(converters.count()), CString::fromInt(elementSize));
    CStringArray pieces;
    minText.split(' ', pieces, false, true);
    if (pieces.count() < elementSize)
        return QEL_ERROR(
            "@qelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum values defined %1 (should be "
            "%2).",
            CString::fromInt(pieces.count()), CString::fromInt(elementSize));
    // While position i is being converted its own limits are not in the arrays yet, so a converter
    // that asks this record gets 0 from getMin(i) and 1 from getMax(i). In the loop for the
    // maximum, getMin(i) already gives the real value.
    for (int32_t i = 0; i < elementSize; ++i) minValues.add(getConverter(i)->textToPlain(*this, i, pieces[i], nullptr));
    maxText.split(' ', pieces, false, true);
    if (pieces.count() < elementSize)
        return QEL_ERROR(
            "@qelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum values defined %1 (should be "
            "%2).",
            CString::fromInt(pieces.count()), CString::fromInt(elementSize));
    for (int32_t i = 0; i < elementSize; ++i) {
        maxValues.add(getConverter(i)->textToPlain(*this, i, pieces[i], nullptr));
        // Only equal limits are refused, since they leave no span to scale over. A minimum above
        // the maximum is kept as a reversed range, which boundValue puts in order for itself.
        if (maxValues[i] == minValues[i])
            return QEL_ERROR(
                "@qelstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values difference detected in "
                "element %1.",
                CString::fromInt(i));
    }
    return nullptr;
}

void CAudioParamInfo::addStateName(const CString& stateName, const CString& shortSource) {
    stateNames.add(stateName);
    shortStateNames.add(shortSource.substring(0, kShortNameChars));
}

CErrorTrace* CAudioParamInfo::parseStateNames(const CObject* def, const CString& text) {
    if (text.isEmpty()) return nullptr;
    if (text.at(0) == '@') {
        CErrorTrace* e = parsePresetListNames(text);
        return def ? QEL_PASS_OBJ(e, def->getFullName()) : QEL_PASS(e);
    }
    // "Low Shelf|LS;Bell" gives the names "Low Shelf" and "Bell" with the short names "LS" and
    // "Bell". Without the "|LS" part the short name is the full name cut to 7 characters, "Low
    // She".
    CStringArray pieces;
    text.split(';', pieces, false, true);
    for (int32_t i = 0; i < pieces.count(); ++i) {
        CStringArray parts;
        pieces[i].split('|', parts, false, true);
        // A piece without parts still gets an empty short name, because both arrays are read with
        // the same index.
        if (parts.count() == 0) {
            stateNames.add(pieces[i]);
            shortStateNames.addNew();
        } else {
            const CString stateName = parts[0].trim();
            addStateName(stateName, parts.count() >= 2 ? parts[1].trim() : stateName);
        }
    }
    return nullptr;
}

CErrorTrace* CAudioParamInfo::parsePresetListNames(const CString& text) {
    const bool global = text.length() > 1 && text.at(1) == '/';
    const CString itemName = text.substring(global ? 2 : 1);
    CByteBuffer data;
    // Without an installed reader the buffer stays empty and the size test below reports the
    // missing data.
    if (PresetListReader reader = presetListReader()) {
        if (CErrorTrace* e = reader(global, itemName, data)) return QEL_PASS(e);
    }
    if (data.size() == 0)
        return QEL_ERROR("@qelstr_CAudioParamInfo_parseStateNames_NoData No state names data available in '%1'.", text);
    CMemoryReader in(data.data(), data.size());
    // The list count is signed, as the registries read it: below 1 is no list.
    int32_t listCount = 0;
    if (CErrorTrace* e = in.readInt32(listCount)) return QEL_PASS(e);
    // An empty list is a success that adds no names. With more than one bank in the list, only the
    // first is read.
    if (listCount < 1) return nullptr;
    // A bank record; only the preset names are needed here.
    CString bankName;
    uint32_t presetCount = 0;
    CErrorTrace* e = in.readString(bankName);
    if (!e) e = in.readUInt32(presetCount);
    if (!e) e = checkCount(in, "Preset", presetCount, 8);
    if (e) return QEL_PASS(e);
    for (uint32_t p = 0; p < presetCount; ++p) {
        CString presetName;
        int32_t entries = 0;
        e = in.readString(presetName);
        if (!e) e = in.readInt32(entries);
        // Signed, as the bank reader takes it: below 1 is no entries.
        if (entries < 0) entries = 0;
        // Negative counts were raised to 0 just above; cast as they are, -1 would become
        // 4294967295 and fail this check.
        if (!e) e = checkCount(in, "Preset entry", static_cast<uint32_t>(entries), 8);
        if (e) return QEL_PASS(e);
        for (int32_t k = 0; k < entries; ++k) {
            CString key;
            uint32_t bytes = 0;
            e = in.readString(key);
            if (!e) e = in.readUInt32(bytes);
            if (!e) e = checkCount(in, "Preset entry byte", bytes, 1);
            if (!e) e = in.skip(static_cast<int32_t>(bytes));
            if (e) return QEL_PASS(e);
        }
        // The part before ":" is dropped and the rest may carry its own short name: "EQ:Bell;BL"
        // gives "Bell" and "BL". A name without ":" is used whole.
        CString head, shown;
        if (presetName.findChar(':') >= 0)
            presetName.splitAt(head, shown);
        else
            shown = presetName;
        CStringArray parts;
        shown.split(';', parts, false, true);
        // A preset without a usable name still adds an empty pair, so each further preset keeps
        // its place in the list of states.
        if (parts.count() == 0)
            addStateName(CString(), CString());
        else if (parts.count() == 1)
            addStateName(shown.trim(), shown.trim());
        else
            addStateName(parts[0].trim(), parts[1].trim());
    }
    return nullptr;
}

// Old values and names go first, so a failed parse leaves no switch at all: "1,x,3" drops the 1 as
// well and the names are never split. When there are fewer names than values, empty names fill up
// the list so that both can be indexed together.
void CAudioParamInfo::parseSwitchValues(const CString& values, const CString& names) {
    switchValues.clear();
    switchNames.clear();
    if (values.isEmpty()) return;
    CStringArray pieces;
    values.split(',', pieces, false, true);
    for (int32_t i = 0; i < pieces.count(); ++i) {
        bool ok = false;
        const double v = pieces[i].toDouble(&ok);
        if (!ok) {
            switchValues.clear();
            return;
        }
        switchValues.add(v);
    }
    if (switchValues.count() == 0) return;
    names.split(',', switchNames, false, true);
    while (switchNames.count() < switchValues.count()) switchNames.addNew();
}

double CAudioParamInfo::boundValue(int32_t index, double v) const {
    double lo = getMin(index), hi = getMax(index);
    if (lo > hi) std::swap(lo, hi);
    // NaN has to go before the clamp, because its comparisons are all false and it would pass both
    // tests. The 0 put in its place is still clamped: with a range of 20 to 20000 the result is
    // 20.
    if (std::isnan(v)) v = 0.0;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    const CAudioParamConverter* c = getConverter(index);
    if (c && c->isDiscrete()) v = std::round(v);
    return v;
}

bool CAudioParamInfo::getSwitchValue(const CString& text, double& value) const {
    if (switchValues.count() == 0 || switchNames.count() == 0 || text != switchNames[0]) return false;
    value = switchValues[0];
    return true;
}

bool CAudioParamInfo::getSwitchName(double value, CString& outName) const {
    if (switchValues.count() == 0 || switchNames.count() == 0) return false;
    const double s = switchValues[0];
    const double d = value > s ? value - s : s - value;
    // For a switch value of 100 the first test allows a distance below 0.5, so 100.4 matches and
    // 100.6 does not. For a value of 0.1 it would allow only 0.0005, and the fixed 0.005 takes
    // over.
    if (d < 0.005 * s || d < 0.005) {
        outName = switchNames[0];
        return true;
    }
    return false;
}

// The order of the fields is the format: load reads them in exactly this sequence, so a change
// here needs the same change there and a new version number. After the first failed write the
// remaining ones are skipped.
CErrorTrace* CAudioParamInfo::save(COutputStream& out) const {
    CErrorTrace* e = out.writeUInt32(1);
    if (!e) e = out.writeUInt32(isGlobal ? 1 : 0);
    if (!e) e = out.writeUInt32(isStorable ? 1 : 0);
    if (!e) e = out.writeUInt32(isPersistent ? 1 : 0);
    if (!e) e = out.writeString(visualName);
    if (!e) e = out.writeString(name);
    if (!e) e = out.writeString(registryName);
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(elementSize));
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(dataType));
    if (!e) e = out.writeUInt32(isSingleGroup ? 1 : 0);
    if (!e) e = out.writeUInt32(isSingleElement ? 1 : 0);
    for (int32_t i = 0; !e && i < elementSize; ++i) {
        e = out.writeString(i < converterNames.count() ? converterNames[i] : CString::empty());
        if (!e) e = out.writeDouble(getMin(i));
        if (!e) e = out.writeDouble(getMax(i));
    }
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(stateNames.count()));
    for (int32_t i = 0; !e && i < stateNames.count(); ++i) {
        e = out.writeString(stateNames[i]);
        if (!e) e = out.writeString(i < shortStateNames.count() ? shortStateNames[i] : CString::empty());
    }
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(switchValues.count()));
    for (int32_t i = 0; !e && i < switchValues.count(); ++i) {
        e = out.writeDouble(switchValues[i]);
        if (!e) e = out.writeString(i < switchNames.count() ? switchNames[i] : CString::empty());
    }
    if (!e) e = defaultValues.saveBlock(out, -1);
    return QEL_PASS(e);
}

CErrorTrace* CAudioParamInfo::load(CInputStream& in) {
    uint32_t version = 0;
    if (CErrorTrace* e = in.readUInt32(version)) return QEL_PASS(e);
    if (version != 1)
        return QEL_ERROR("@qelstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.",
                         CString::fromInt64(version));
    uint32_t flags[3] = {0, 0, 0}, esize = 0, dtype = 0, single[2] = {0, 0};
    CErrorTrace* e = nullptr;
    for (uint32_t& f : flags)
        if (!e) e = in.readUInt32(f);
    if (!e) e = in.readString(visualName);
    if (!e) e = in.readString(name);
    if (!e) e = in.readString(registryName);
    if (!e) e = in.readUInt32(esize);
    if (!e) e = in.readUInt32(dtype);
    for (uint32_t& f : single)
        if (!e) e = in.readUInt32(f);
    if (e) return QEL_PASS(e);
    isGlobal = flags[0] != 0;
    isStorable = flags[1] != 0;
    isPersistent = flags[2] != 0;
    isSingleGroup = single[0] != 0;
    isSingleElement = single[1] != 0;
    // Only the formats a definition can produce are accepted.
    if (esize < 1 || dtype > 2 || (dtype != 0 && esize != 1))
        return QEL_ERROR("@qelstr_CAudioParamInfo_load_FormatError Invalid parameter format (esize=%1, dtype=%2).",
                         CString::fromInt64(esize), CString::fromInt64(dtype));
    // Besides guarding the loop, this keeps esize small enough for the cast to int32_t. The 20
    // bytes are two doubles of 8 and at least 4 for the converter name.
    if ((e = checkCount(in, "Value position", esize, 20))) return QEL_PASS(e);
    elementSize = static_cast<int32_t>(esize);
    dataType = static_cast<int32_t>(dtype);

    converterNames.clear();
    converters.clear();
    minValues.clear();
    maxValues.clear();
    for (int32_t i = 0; i < elementSize; ++i) {
        double lo = 0, hi = 0;
        e = in.readString(*converterNames.addNew());
        if (!e) e = in.readDouble(lo);
        if (!e) e = in.readDouble(hi);
        if (e) return QEL_PASS(e);
        minValues.add(lo);
        maxValues.add(hi);
    }
    // Only names travel in the stream, so the shared root on the reading side must offer the same
    // converters or the load fails here.
    if ((e = parseConverterNames())) return QEL_PASS(e);

    stateNames.clear();
    shortStateNames.clear();
    switchValues.clear();
    switchNames.clear();
    uint32_t count = 0;
    e = in.readUInt32(count);
    if (!e) e = checkCount(in, "State", count, 8);
    if (e) return QEL_PASS(e);
    for (uint32_t i = 0; i < count; ++i) {
        e = in.readString(*stateNames.addNew());
        if (!e) e = in.readString(*shortStateNames.addNew());
        if (e) return QEL_PASS(e);
    }
    e = in.readUInt32(count);
    if (!e) e = checkCount(in, "Switch", count, 12);
    if (e) return QEL_PASS(e);
    for (uint32_t i = 0; i < count; ++i) {
        double v = 0;
        e = in.readDouble(v);
        if (!e) e = in.readString(*switchNames.addNew());
        if (e) return QEL_PASS(e);
        switchValues.add(v);
    }
    // The storage takes its shape from the format read above, so this has to come before its
    // values are loaded.
    defaultValues.reset(elementSize, dataType, isSingleGroup, isSingleElement);
    if ((e = defaultValues.load(in))) return QEL_PASS(e);
    defaultValues.captureDefaults();
    return nullptr;
}

CErrorTrace* CAudioParamInfo::loadShared(CAudioParamInfo*& info, CInputStream& in) {
    if (!info) info = poolNew<CAudioParamInfo>();
    CErrorTrace* e = info->load(in);
    if (e) {
        // A record passed in by the caller is destroyed too, so no other pointer to it may still
        // be in use.
        poolDelete(info);
        info = nullptr;
    }
    return QEL_PASS(e);
}

}  // namespace qel
