// tesk-factorydata: writes the factory bank and the settings defaults that the
// plug-in embeds.
//
//   tesk-factorydata <SharedData.bin> --out-dir <dir>
//
// Writes <dir>/<symbol>.cpp for every resource of kOutputs (a blob as
// tesk_add_resource takes it). The preset lists are written from the tables
// below with the storage headers of the parameter definitions; the factory
// bank is captured from an instance stamped from the compiled shared
// description. No settings folder is read or written: the stores see none.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetList.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Converters/CAudioParamConverterNumber.h"
#include "BlobSource.h"
#include "Core/CAppData.h"
#include "Core/CClassRegistry.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "PalettePresets.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/UIClassTable.h"
#include "fft/FFT.h"
#include "platform/MainLoop.h"

using namespace qel;

// The palette of the interface description, with a bridge that reaches no
// parameter: values are applied and written directly.
extern const unsigned char tesk_desc_palette_host[];

namespace {

// Builds eight embedded resources in memory and writes them as C++ sources at the end. The
// metering, routing, spectrum and colour preset lists share one path: rows of keys and values go
// through writeList and writeEntry, which ask a CEntrySource for the layout and for decibel
// conversion. The metering list must exist before the shared description loads, so it is made with
// assumed layouts, registered as a resource and later compared with a second build from the real
// definitions. The factory bank is captured from live instances, a fresh one per preset, and the
// colour data from a palette description of its own.
const char* const kTool = "tesk-factorydata";

// The result owns its bytes, as the converted text u ends with the function.
std::string utf8(const CString& s) {
    const CString u = s.toUtf8();
    return std::string(u.c8(), static_cast<size_t>(u.length()));
}

// Prints and frees the trace; true when there was one.
bool failed(CErrorTrace* e, const std::string& what) {
    // A null trace means success, so calls can be wrapped directly: if (failed(call, what)) return
    // false.
    if (!e) return false;
    CString text;
    errorTraceTake(e, text, true);
    std::fprintf(stderr, "%s: error: %s: %s\n", kTool, what.c_str(), utf8(text).c_str());
    return true;
}

// The false result lets a bool function report and leave in one statement; run writes "fail(...),
// 1" to get an exit code from it.
bool fail(const std::string& what) {
    std::fprintf(stderr, "%s: error: %s\n", kTool, what.c_str());
    return false;
}

// An empty vector may have a null data pointer, so the copy is skipped for size 0.
std::vector<uint8_t> bytesOf(CWriteSeqBuffer& out) {
    std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
    if (!b.empty()) out.copyTo(b.data());
    return b;
}

std::vector<uint8_t> bytesOf(const CByteBuffer& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// The u32 size prefix of an embedded blob.
std::vector<uint8_t> withSize(const std::vector<uint8_t>& payload) {
    // The lowest byte comes first whatever the host's byte order: 300 bytes (0x12c) give the
    // prefix 2c 01 00 00.
    std::vector<uint8_t> b;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// --- list entries ------------------------------------------------------------

// The value layout of a parameter as its definition gives it.
struct Header {
    // These defaults describe a plain number with one value per element; CMeterBootSource starts
    // from them and changes just what differs.
    int32_t elementSize = 1;
    int32_t dataType = CAudioParamStorage::kNumber;
    bool singleGroup = false;
    bool singleElement = false;
};

// Takes over the four fields that shape a stored record, so that a list entry is laid out as its
// definition asks.
Header headerOf(const CAudioParamInfo& info) {
    return Header{info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement};
}

// One value of an entry: a number, a text, or decibels that the gain
// converter turns into a linear factor.
struct Value {
    // Tells which other field counts: number for kNumber and kDecibels, text for kText, raw for
    // kRaw.
    enum Kind { kNumber, kText, kDecibels, kRaw } kind = kNumber;
    double number = 0;
    std::string text;
    std::vector<uint8_t> raw;
};

Value num(double v) { return Value{Value::kNumber, v, {}, {}}; }
Value txt(const char* t) { return Value{Value::kText, 0, t, {}}; }
// The number stays in decibels until writeEntry converts it, since the converter belongs to the
// definition and is not known when the rows are built.
Value db(double v) { return Value{Value::kDecibels, v, {}, {}}; }
Value raw(const std::vector<uint8_t>& bytes) { return Value{Value::kRaw, 0, {}, bytes}; }

struct Entry {
    // The name without its path prefix. It serves to find the definition and as the entry's name
    // in the preset; the full path goes inside the entry's bytes.
    std::string key;
    std::vector<Value> values;  // the elements of the one stored group
};

// Where a list gets its headers and decibel values from.
class CEntrySource {
public:
    virtual ~CEntrySource() = default;
    // False means that no definition was found for the key, which ends the list.
    virtual bool header(const std::string& key, Header& out) = 0;
    // Gives the linear factor in out; false when the key has no gain converter or the text is not
    // accepted.
    virtual bool decibels(const std::string& key, double dB, double& out) = 0;
};

// An entry of one group: the definition path, then the value record.
bool writeEntry(CAudioPreset& preset, const std::string& path, const Entry& e, CEntrySource& source) {
    Header h;
    // The layout comes from the source and not from the row, so a value of the wrong kind is
    // noticed here instead of being stored in the wrong form.
    if (!source.header(e.key, h)) return fail("no definition for '" + e.key + "'");
    CAudioParamStorage s;
    s.reset(h.elementSize, h.dataType, h.singleGroup, h.singleElement);
    // With one number per element, the position in e.values is the element index, on which both
    // branches below rely.
    if (h.elementSize != 1) return fail("'" + e.key + "' has an element size other than 1");
    if (h.dataType == CAudioParamStorage::kString || h.dataType == CAudioParamStorage::kRaw) {
        const bool isText = h.dataType == CAudioParamStorage::kString;
        // Texts and data blocks are kept in items, and the storage refers to them by id. The ids
        // travel as doubles because an update carries its values as an array of doubles.
        CAudioParamData items;
        std::vector<double> ids;
        for (const Value& v : e.values) {
            // The whole entry has to be of one kind: texts for a string parameter, data for a raw
            // one.
            if (v.kind != (isText ? Value::kText : Value::kRaw))
                return fail("'" + e.key + "' takes " + (isText ? "texts" : "data"));
            if (isText) {
                ids.push_back(items.addString(CString(v.text.c_str())));
                continue;
            }
            // The size check keeps memcpy from being called with a null source when a block is
            // empty.
            CByteBuffer bytes;
            bytes.resize(static_cast<int32_t>(v.raw.size()));
            if (!v.raw.empty()) std::memcpy(bytes.data(), v.raw.data(), v.raw.size());
            ids.push_back(items.addRaw(bytes));
        }
        // The update merely points at ids and items, so both must stay alive until applyChange has
        // returned.
        CAudioParamUpdate u;
        u.count = static_cast<int32_t>(ids.size());
        u.resize = true;
        u.elementSize = h.elementSize;
        u.dataType = h.dataType;
        u.singleGroup = h.singleGroup;
        u.singleElement = h.singleElement;
        u.values = ids.data();
        u.data = &items;
        if (!s.applyChange(u)) return fail("values of '" + e.key + "' refused");
    } else if (h.dataType == CAudioParamStorage::kNumber) {
        for (size_t i = 0; i < e.values.size(); ++i) {
            const Value& v = e.values[i];
            double x = v.number;
            if (v.kind == Value::kText) return fail("'" + e.key + "' takes numbers");
            // Replaces x by the converted factor; a plain number keeps the value it was given
            // above.
            if (v.kind == Value::kDecibels && !source.decibels(e.key, v.number, x))
                return fail("no gain converter for '" + e.key + "'");
            // i counts the elements; with one group and an element size of 1 the other two indices
            // stay 0.
            if (!s.storeValue(0, static_cast<int32_t>(i), 0, x)) return fail("value of '" + e.key + "' refused");
        }
    } else {
        return fail("'" + e.key + "' is neither number, text nor data");
    }
    CByteBuffer bytes;
    if (failed(CAudioPreset::writeEntry(bytes, CString(path.c_str()), s, -1), e.key)) return false;
    // Stored under the short key, while the bytes already contain the full path; sameBytes later
    // finds entries by such a short key.
    preset.setEntry(CString(e.key.c_str()), bytes.data(), bytes.size());
    return true;
}

struct PresetRow {
    std::string name;
    std::vector<Entry> entries;
};

// One 'alst' block: list count 1, a bank with an empty name.
bool writeList(const std::vector<PresetRow>& rows, const std::string& pathPrefix, CEntrySource& source,
               std::vector<uint8_t>& out) {
    // out is assigned only after each row has been written and the block compressed, so on failure
    // the caller's bytes stay as they were.
    CPresetBankList list;
    CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
    list.add(bank);
    for (const PresetRow& row : rows) {
        auto* p = new CAudioPreset();
        bank->presets.add(p);
        p->name = CString(row.name.c_str());
        for (const Entry& e : row.entries)
            if (!writeEntry(*p, pathPrefix + e.key, e, source)) return fail("in preset '" + row.name + "'");
    }
    CWriteSeqBuffer block;
    if (failed(list.saveCompressed(block), "list")) return false;
    out = bytesOf(block);
    return true;
}

// Headers and gains from the loaded definitions under `defPrefix`.
class CDefinitionSource : public CEntrySource {
public:
    // Keeps a plain pointer, so the root has to outlive this source.
    CDefinitionSource(CObject* root, const std::string& defPrefix) : m_root(root), m_prefix(defPrefix) {}
    bool header(const std::string& key, Header& out) override {
        const CAudioParamInfo* info = find(key);
        // Without a definition, out is left untouched and the result is false.
        if (info) out = headerOf(*info);
        return info != nullptr;
    }
    bool decibels(const std::string& key, double dB, double& out) override {
        const CAudioParamInfo* info = find(key);
        // Converter 0 serves the single value of an element; a missing definition gives null here.
        CAudioParamConverter* c = info ? info->getConverter(0) : nullptr;
        // The cast turns away a null converter as well as one of another class, so a decibel value
        // cannot end up on a parameter that does not hold a gain.
        if (!dynamic_cast<CAudioParamConverterGain*>(c)) return false;
        bool ok = false;
        // The value goes in as text, as a user would type it: -72 becomes "-72.000000". The
        // clamped call keeps the result within the limits that the definition sets.
        out = c->textToClampedPlain(*info, 0, CString(std::to_string(dB).c_str()), &ok);
        return ok;
    }

private:
    const CAudioParamInfo* find(const std::string& key) {
        // The cast gives null both for a path that leads nowhere and for an object that is not a
        // parameter definition.
        auto* def = dynamic_cast<CAudioParamDef*>(m_root->findObject(CString((m_prefix + key).c_str())));
        return def ? &def->getInfo() : nullptr;
    }
    CObject* m_root;
    std::string m_prefix;
};

// --- the output-metering list --------------------------------------------------

// Its entries carry the paths of the module the list was made for; only the
// keys select parameters.
const char* const kMeterPathPrefix = "audio.modMain.modOmbrel.outmeter-params.";
// Where the definitions for these keys are looked up in the second build of the list. This path is
// not written into the entries, which carry the prefix above.
const char* const kMeterDefPrefix = "shared::audio.modMain.modTESK.outmeter-params.";

std::vector<PresetRow> meterRows() {
    struct Row {
        const char* name;
        // The two gains are in decibels and the rest are plain numbers. In the K rows gain and
        // peakGain add up to the number in the name, as 23 - 3 = 20 for K-20; their full-range
        // rows span 52, from -32 to 20, while the "C" rows run from -3 to 3. The LU rows are the
        // LUFS rows with gain, min and max raised by 23: 3 becomes 26, -59 becomes -36 and -5
        // becomes 18.
        double gain, peakGain, min, max, yellow, red, rmsTime, relTime, timeEnable;
        const char* stepping;
        bool ebu128;
    };
    // The order is the "outmeter-type" value.
    const Row rows[] = {
        {"dBFS", 0, 0, -60, 6, -12, 0, 0.002, 0.75, 0, "", false},
        {"dBFS+3", 3, -3, -60, 6, -12, 0, 0.002, 0.75, 0, "", false},
        {"K-20", 23, -3, -32, 20, 0, 4, 0.6, 0.6, 1, "1/4", false},
        {"K-14", 17, -3, -38, 14, 0, 4, 0.6, 0.6, 1, "1/4", false},
        {"K-12", 15, -3, -40, 12, 0, 4, 0.6, 0.6, 1, "1/4", false},
        {"K-20 C", 23, -3, -3, 3, 0, 4, 0.6, 0.6, 1, "0.1/0.5", false},
        {"K-14 C", 17, -3, -3, 3, 0, 4, 0.6, 0.6, 1, "0.1/0.5", false},
        {"K-12 C", 15, -3, -3, 3, 0, 4, 0.6, 0.6, 1, "0.1/0.5", false},
        {"dBFS.30", 0, 0, -30, 3, -12, 0, 0.002, 0.75, 0, "", false},
        {"dBFS.15", 0, 0, -15, 3, -12, 0, 0.002, 0.75, 0, "", false},
        {"LUFS-ML", 3, -3, -59, -5, -12, 0, 0.4, 0.4, 1, "", true},
        {"LUFS-SL", 3, -3, -59, -5, -12, 0, 3, 0.4, 1, "", true},
        {"LU-ML", 26, -3, -36, 18, 0, 12, 0.4, 0.4, 1, "", true},
        {"LU-SL", 26, -3, -36, 18, 0, 12, 3, 0.4, 1, "", true},
    };
    std::vector<PresetRow> out;
    for (const Row& r : rows) {
        // The prefix belongs to the preset's name alone; the "name" entry below holds the bare
        // text, so "K-20" is stored in both forms.
        PresetRow p{std::string("p87x2:") + r.name, {}};
        p.entries = {{"name", {txt(r.name)}},        {"gain", {db(r.gain)}},
                     {"peakgain", {db(r.peakGain)}}, {"min", {num(r.min)}},
                     {"max", {num(r.max)}},          {"zyellow", {num(r.yellow)}},
                     {"zred", {num(r.red)}},         {"rmstime", {num(r.rmsTime)}},
                     {"reltime", {num(r.relTime)}},  {"timeenable", {num(r.timeEnable)}},
                     {"stepping", {txt(r.stepping)}}};
        // Just the four LUFS and LU rows get this entry; the others leave it out instead of
        // storing a 0.
        if (r.ebu128) p.entries.push_back({"ebu128enable", {num(1)}});
        out.push_back(p);
    }
    return out;
}

// Before the description is loaded (its "outmeter-type" reads this list):
// every entry one element of one group per channel group, gains through a gain
// converter of our own. Checked against the definitions afterwards.
class CMeterBootSource : public CEntrySource {
public:
    // The converter stays with the scratch tree that made it, so this source must not be used once
    // that tree is destroyed.
    explicit CMeterBootSource(CAudioParamConverter* gain) : m_gain(gain) {}
    bool header(const std::string& key, Header& out) override {
        // Clears what an earlier key may have left in out before the metering layout is filled in.
        out = Header{};
        out.singleElement = true;
        // The two text parameters of the list. A further text key has to be added here too, or
        // writeEntry will treat it as a number and refuse its text. A misspelt key passes at this
        // stage and is caught in the second build, where no definition answers to it.
        if (key == "name" || key == "stepping") out.dataType = CAudioParamStorage::kString;
        return true;
    }
    bool decibels(const std::string&, double dB, double& out) override {
        // A default info stands in for the definition that is not loaded yet, and no limits are
        // applied. If the definition would clamp a gain, the two builds differ and the run stops.
        CAudioParamInfo unbounded;
        bool ok = false;
        out = m_gain->textToPlain(unbounded, 0, CString(std::to_string(dB).c_str()), &ok);
        return ok;
    }

private:
    CAudioParamConverter* m_gain;
};

// --- the spectrum list -----------------------------------------------------------

std::vector<PresetRow> spectrumRows() {
    struct Row {
        const char* name;
        // overlap is a fraction, as 0.9375 for 15/16; the two range values are in decibels and go
        // through the gain converter; the enable and disable columns hold 0 or 1.
        double blockSize, overlap, avgTime, type, secEnable, secType, smoothing, freqLow, freqHigh, rangeLow, rangeHigh,
            disable;
    };
    // "Off" is the one row that sets disable. The rows are positional, so a new column has to be
    // added at the same place in Row and in each row.
    const Row rows[] = {
        {"Off", 5, 0.5, 0.5, 0, 0, 3, 0, 20, 20000, -72, -18, 1},
        {"Default", 5, 0.5, 1, 0, 0, 3, 0, 20, 20000, -78, -18, 0},
        {"Slower", 5, 0.75, 3, 0, 0, 3, 0, 20, 20000, -81, -21, 0},
        {"High Res", 9, 0.9375, 0.5, 0, 0, 3, 0, 20, 20000, -76, -18, 0},
        {"96 kHz", 7, 0.75, 1, 0, 0, 3, 0, 40, 96000, -78, -24, 0},
        {"Master", 7, 0.75, 6, 0, 1, 3, 8, 20, 20000, -69, -12, 0},
        {"Average", 6, 0.75, 1, 2, 0, 3, 0, 20, 20000, -78, -21, 0},
        {"Avg+Max", 6, 0.75, 1, 2, 1, 1, 0, 20, 20000, -78, -9, 0},
    };
    std::vector<PresetRow> out;
    for (const Row& r : rows) {
        // The row's name appears only in this prefixed preset name; the "mode-name" entry is
        // "User" in every row.
        PresetRow p{std::string("QLSP:") + r.name, {}};
        // slope (4.5) and fill (1) at the end are the same for all rows and so are not columns of
        // the table.
        p.entries = {{"mode-name", {txt("User")}},
                     {"block-size", {num(r.blockSize)}},
                     {"overlap", {num(r.overlap)}},
                     {"avgtime", {num(r.avgTime)}},
                     {"type", {num(r.type)}},
                     {"secenable", {num(r.secEnable)}},
                     {"sectype", {num(r.secType)}},
                     {"smoothing", {num(r.smoothing)}},
                     {"freq-low", {num(r.freqLow)}},
                     {"freq-high", {num(r.freqHigh)}},
                     {"range-low", {db(r.rangeLow)}},
                     {"range-high", {db(r.rangeHigh)}},
                     {"disable", {num(r.disable)}},
                     {"slope", {num(4.5)}},
                     {"fill", {num(1)}}};
        out.push_back(p);
    }
    return out;
}

// --- routing -----------------------------------------------------------------------

constexpr int32_t kChannels = 8;
// The number of group names written per layout. The arrays of eight below are spelled out by hand
// and do not grow with this constant.
constexpr int32_t kGroups = 8;

// A routing layout: eight values per array; no side-chain arrays where the
// layout leaves them out; names padded ("g-" or "IN" and the position + 1).
struct Routing {
    // Factory presets refer to a layout by this exact text, so renaming one here means changing
    // kFactory as well.
    const char* name;
    // An empty sidechain or sidechainMute means that the list gets no such entry, which is not the
    // same as eight zeros.
    std::vector<double> inRouting, outRouting, grouping, msPairs, sidechain, sidechainMute;
    // 0 for the two side-chain layouts and 1 for the rest.
    double showAll;
    // Only the names that differ from the padding; "Stereo" gives one and gets g-2 to g-8 added.
    std::vector<const char*> groupNames;
    std::vector<const char*> channelNames;
    // How many channel names are written, not how many are given: "Stereo" names L and R, and its
    // 16 adds IN3 to IN16.
    int32_t channelCount;
};

// Marks an array that the layout leaves out; compare kZeros, which is written as eight values.
const std::vector<double> kNone = {};
// The round brackets matter: they make eight zeros, while braces would make a list of the two
// values 8 and 0.
const std::vector<double> kZeros(kChannels, 0.0);
const std::vector<double> kIdentity = {0, 1, 2, 3, 4, 5, 6, 7};
// Neighbouring channels share a number: 0 and 1 are in group 0, 2 and 3 in group 1, and so on.
// expectedGrouping uses the same array, so a change here moves the factory preset and its check
// together.
const std::vector<double> kPairs = {0, 0, 1, 1, 2, 2, 3, 3};
const std::vector<double> kStereo = {1, 2, 0, 0, 0, 0, 0, 0};
const std::vector<double> kFirstAlone = {0, 1, 1, 1, 1, 1, 1, 1};
const std::vector<double> kMidSide = {1, 1, 0, 0, 0, 0, 0, 0};

const std::vector<Routing>& routings() {
    // Built on the first call and kept until the program ends, so the pointers that routing
    // returns stay valid.
    static const std::vector<Routing> r = {
        {"Stereo", kStereo, kStereo, kPairs, kZeros, kNone, kNone, 1, {"Stereo"}, {"L", "R"}, 16},
        {"2.1 Stereo",
         {1, 2, 3, 0, 0, 0, 0, 0},
         kStereo,
         {0, 0, 1, 1, 1, 1, 1, 1},
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"Front", "LFE"},
         {"L", "R", "C"},
         16},
        {"5.1 Surround (Multi)",
         {1, 2, 3, 4, 5, 6, 0, 0},
         {1, 2, 3, 4, 5, 6, 0, 0},
         {0, 0, 0, 0, 0, 0, 3, 3},
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"Multi"},
         {"L", "R", "C", "Lfe", "Ls", "Rs"},
         6},
        {"5.1 Surround (Groups)",
         {1, 2, 3, 4, 5, 6, 0, 0},
         {1, 2, 3, 4, 5, 6, 0, 0},
         {0, 0, 1, 2, 3, 3, 3, 3},
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"Front", "Cntr", "LFE", "Side"},
         {"L", "R", "C", "Lfe", "Ls", "Rs"},
         6},
        {"7.1 Surround (Multi)",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8},
         kZeros,
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"Multi"},
         {"L", "R", "C", "Lfe", "Ls", "Rs", "Lc", "Rc"},
         8},
        {"7.1 Surround (Groups)",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {0, 0, 1, 2, 3, 3, 4, 4},
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"Front", "Cntr", "LFE", "Sur", "SurB"},
         {"L", "R", "C", "Lfe", "Ls", "Rs", "Lc", "Rc"},
         8},
        {"Dual Mono", kStereo, kStereo, kFirstAlone, kZeros, kIdentity, kZeros, 1, {"Left", "Right"}, {"L", "R"}, 16},
        {"Mid-Side Stereo", kStereo, kStereo, kFirstAlone, kMidSide, kNone, kNone, 1, {"Mid", "Side"}, {"M", "S"}, 16},
        {"Mid-Side Linked", kStereo, kStereo, kPairs, kMidSide, kNone, kNone, 1, {"M & S"}, {"M", "S"}, 16},
        {"Mono To Stereo",
         {1, 0, 0, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0},
         kPairs,
         kZeros,
         kNone,
         kNone,
         1,
         {"Mono"},
         {"L", "R"},
         16},
        {"Stereo Side-Chain",
         {1, 2, 3, 4, 0, 0, 0, 0},
         kStereo,
         kPairs,
         kZeros,
         {2, 3, 2, 3, 4, 5, 6, 7},
         {0, 0, 1, 1, 0, 0, 0, 0},
         0,
         {"S.Schn"},
         {"L", "R", "scL", "scR"},
         8},
        {"Mono Side-Chain",
         kStereo,
         {1, 0, 0, 0, 0, 0, 0, 0},
         kPairs,
         kZeros,
         {1, 1, 2, 3, 4, 5, 6, 7},
         {0, 1, 0, 0, 0, 0, 0, 0},
         0,
         {"M.Schn"},
         {"L", "scL"},
         8},
        {"Force Mono",
         {1, 0, 0, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0},
         kPairs,
         kZeros,
         kNone,
         kNone,
         1,
         {"F.Mono"},
         {"L", "R"},
         16},
        {"Stereo Swap",
         {2, 1, 0, 0, 0, 0, 0, 0},
         kStereo,
         kPairs,
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"S.Swap"},
         {"L", "R"},
         16},
        {"Stereo To Mono",
         {1, 1, 0, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0},
         kPairs,
         kZeros,
         kIdentity,
         kZeros,
         1,
         {"S-To-M"},
         {"L", "R"},
         16},
    };
    return r;
}

const Routing* routing(const char* name) {
    // Compares whole names with case; an unknown name gives null, which capturePreset reports.
    for (const Routing& r : routings())
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

std::vector<std::string> padded(const std::vector<const char*>& names, int32_t count, const char* prefix) {
    std::vector<std::string> out;
    // The result has exactly count names: {"Left", "Right"} with count 4 and prefix "g-" gives
    // Left, Right, g-3, g-4, and given names beyond count are dropped.
    for (int32_t i = 0; i < count; ++i)
        out.push_back(i < static_cast<int32_t>(names.size()) ? std::string(names[size_t(i)])
                                                             : prefix + std::to_string(i + 1));
    return out;
}

std::vector<Value> numbers(const std::vector<double>& v) {
    std::vector<Value> out;
    for (double x : v) out.push_back(num(x));
    return out;
}

std::vector<Value> texts(const std::vector<std::string>& v) {
    std::vector<Value> out;
    for (const std::string& t : v) out.push_back(txt(t.c_str()));
    return out;
}

std::vector<PresetRow> routingRows() {
    std::vector<PresetRow> out;
    for (const Routing& r : routings()) {
        PresetRow p{std::string("QLIO:") + r.name, {}};
        p.entries = {{"in-routing", numbers(r.inRouting)},
                     {"out-routing", numbers(r.outRouting)},
                     {"grouping", numbers(r.grouping)},
                     {"ms-pairs", numbers(r.msPairs)},
                     {"show-all-channels", {num(r.showAll)}}};
        // The side-chain arrays are stored just where the layout has them; "Stereo", for one, gets
        // neither entry.
        if (!r.sidechain.empty()) p.entries.push_back({"sidechain", numbers(r.sidechain)});
        if (!r.sidechainMute.empty()) p.entries.push_back({"sidechain-mute", numbers(r.sidechainMute)});
        p.entries.push_back({"group-names", texts(padded(r.groupNames, kGroups, "g-"))});
        // The count varies with the layout, from 6 for the 5.1 ones to 16 for "Stereo", whereas
        // group names come to eight each time.
        p.entries.push_back({"in-channel-names", texts(padded(r.channelNames, r.channelCount, "IN"))});
        out.push_back(p);
    }
    return out;
}

// --- the factory bank -------------------------------------------------------------

struct FactoryPreset {
    const char* name;
    // How many groups each stored spectrum setting has after capture, with groups 1 and up as
    // copies of group 0.
    int32_t spectrumGroups;
    // rangeLow and rangeHigh are in decibels and are converted through the definitions before they
    // are set.
    double blockSize, overlap, avgTime, type, secEnable, secType, smoothing, rangeLow, rangeHigh;
    // Stored together as the two elements of "main-window-size", width first.
    double width, height;
    const char* routing;  // the routing layout
    // Used in place of the layout's own group names: the layout "Stereo" says "Stereo" where the
    // presets based on it say "STEREO".
    std::vector<const char*> groupNames;
    bool staticSpectra;  // the import/export slots and static spectra travel
};

// The order is the order of the bank. The first row has to stay on a layout with the channels L
// and R and the grouping kPairs, because writeBank compares two of its entries with fixed bytes.
const FactoryPreset kFactory[] = {
    {"Default", 8, 5, 0.5, 2, 0, 0, 3, 0, -72, -18, 850, 620, "Stereo", {"STEREO"}, true},
    {"Stereo Mastering", 2, 7, 0.75, 6, 0, 1, 3, 6, -66, -12, 850, 620, "Dual Mono", {"Left", "Right"}, true},
    {"Lo-Freq Inspection", 2, 9, 0.95, 2, 0, 0, 3, 0, -72, -18, 850, 620, "Stereo", {"STEREO"}, true},
    {"Slope -4.5 Estimator", 8, 7, 0.95, 2, 2, 0, 3, 4, -72, -18, 850, 620, "Stereo", {"STEREO"}, true},
    {"Stereo Smoothed", 8, 5, 0.5, 2, 0, 0, 3, 1, -78, -18, 845, 505, "Dual Mono", {"Left", "Right"}, false},
    {"Avg and Max", 8, 5, 0.5, 2, 0, 1, 3, 0, -78, -12, 845, 505, "Stereo", {"STEREO"}, false},
    {"AvgMax Stereo Slow", 8, 7, 0.9375, 4, 0, 1, 3, 4, -78, -18, 845, 505, "Dual Mono", {"Left", "Right"}, false},
    {"Mid-Side Stereo", 8, 5, 0.5, 2, 0, 0, 3, 1, -78, -18, 845, 505, "Mid-Side Stereo", {"Mid", "Side"}, false},
    {"Sigma Psycho-Dominants", 8, 7, 0.95, 0.810728, 0, 1, 4, 1, -78, -18, 845, 505, "Stereo", {"STEREO"}, false},
};

// The two entries of the first preset whose bytes are fixed.
std::vector<uint8_t> u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Writes the length first and no closing zero: "L" becomes 01 00 00 00 4c.
void appendString(std::vector<uint8_t>& to, const std::string& s) {
    append(to, u32(static_cast<uint32_t>(s.size())));
    to.insert(to.end(), s.begin(), s.end());
}

std::vector<uint8_t> expectedChannelNames() {
    // Comes to 102 bytes: 44 for the path with its length, 20 for the first five numbers, 13 for
    // each of the two names and 12 for the last three numbers.
    std::vector<uint8_t> b;
    appendString(b, "audio.modMain.io-params.in-channel-names");
    for (uint32_t v : {1u, 1u, 1u, 1u, 2u}) append(b, u32(v));
    for (uint32_t id = 1; id <= 2; ++id) {
        // One name takes its id, a number 1 and the length-prefixed text, so the first is 1, 1, 1,
        // "L" and the second 2, 1, 1, "R".
        append(b, u32(id));
        append(b, u32(1));
        appendString(b, id == 1 ? "L" : "R");
    }
    for (uint32_t v : {2u, 1u, 2u}) append(b, u32(v));
    return b;
}

std::vector<uint8_t> expectedGrouping() {
    // Comes to 120 bytes: 36 for the path with its length, 20 for the five numbers and 64 for
    // eight doubles.
    std::vector<uint8_t> b;
    appendString(b, "audio.modMain.io-params.grouping");
    for (uint32_t v : {1u, 1u, 0u, 1u, 8u}) append(b, u32(v));
    for (double x : kPairs) {
        uint64_t bits = 0;
        // Copies the bit pattern instead of converting the value. The lower half is written first,
        // so 1.0 gives six zero bytes, then f0 and 3f, whatever the host's byte order.
        std::memcpy(&bits, &x, 8);
        append(b, u32(uint32_t(bits)));
        append(b, u32(uint32_t(bits >> 32)));
    }
    return b;
}

// One instance stamped from "plugin" with its root process; destroyed with it.
class CInstance {
public:
    ~CInstance() {
        // The process goes first because it was created with the environment and collector of the
        // stamped tree, which the next line destroys. m_pool, a member, is released after this
        // body and so outlives the process. Both pointers may still be null when build failed
        // early.
        delete m_root;
        if (m_stampRoot) m_stampRoot->destroy();
    }

    bool build(CObject* shared) {
        // A separate root with its own notify server holds the stamped tree, so the shared
        // description serves as the source and is not the parent of the instance.
        m_stampRoot = new CObject();
        m_stampRoot->initRoot(new CNotifyServer());
        CObject* stamped = nullptr;
        if (failed(m_stampRoot->createChild(&stamped, "plugin", "plugin", true), "stamping \"plugin\"")) return false;
        // The three children are found by name inside the stamped object and stay owned by it; a
        // cast gives null if one is missing or of another class.
        m_env = dynamic_cast<CAudioEnv*>(stamped->findChild("audio-env"));
        m_params = dynamic_cast<CAudioParamCollector*>(stamped->findChild("param-collector"));
        m_master = dynamic_cast<CAudioParamRegistry*>(stamped->findChild("param-registry"));
        if (!m_env || !m_params || !m_master) return fail("the instance lacks its environment, collector or registry");
        // The sample rate is set and the parameters are bound before the process is created, as it
        // receives both the environment and the collector.
        m_env->sampleRate = 48000.0;
        m_params->bindAll();
        // The definition comes from the shared tree, while the process made from it carries the
        // instance path "plugin.modMain", the start of the record names used below.
        auto* def = dynamic_cast<CAudioProcessDefBase*>(shared->findObject("shared::audio.modMain"));
        if (!def) return fail("no \"audio.modMain\"");
        if (failed(def->createProcess(&m_root, "plugin.modMain", m_env, m_params, 0, 0, &m_pool, false, false),
                   "creating \"plugin.modMain\""))
            return false;
        // Every stored parameter of the main process and the analysis
        // container gets its record, as an open editor gives it; the master
        // binds their definitions when it captures.
        touchRecords(def, "plugin.modMain.");
        // touchRecords does not enter modules, so modTESK, a module within the main one, needs a
        // call of its own.
        CObject* tesk = def->findChild("modTESK");
        if (!tesk) return fail("no \"audio.modMain.modTESK\"");
        touchRecords(tesk, "plugin.modMain.modTESK.");
        // The captured values are thrown away; the call is made for its effect on the records.
        CAudioPreset scratch;
        m_master->captureValues(scratch, -1);
        // The empty first program the instance starts with set every record
        // back to its base rows; those with defaults of their own per group
        // take them again in every group.
        for (const std::string& name : m_perGroupDefaults) {
            // m_perGroupDefaults was filled by the two touchRecords calls above, so this loop has
            // to come after them as well as after the capture.
            CAudioParam* p = m_params->findParam(CString(name.c_str()));
            if (!p || !p->getInfo()) return fail("no bound record \"" + name + "\"");
            p->resetValue(-1, -1, nullptr, CAudioParamChangeContext(), false);
        }
        return true;
    }

    CAudioParam* param(const std::string& key) {
        // Keys are given relative to the main process: "io-params.grouping" means
        // "plugin.modMain.io-params.grouping". A record without a definition counts as missing;
        // the error is printed here, so callers just return false.
        CAudioParam* p = m_params->findParam(CString(("plugin.modMain." + key).c_str()));
        if (!p || !p->getInfo()) fail("no bound record \"plugin.modMain." + key + "\"");
        return p && p->getInfo() ? p : nullptr;
    }

    // Group `group` becomes exactly these elements.
    bool set(const std::string& key, int32_t group, const std::vector<double>& values) {
        CAudioParam* p = param(key);
        if (!p) return false;
        // The single-group and single-element flags come from the record itself, so the update
        // matches the layout it is applied to.
        p->setValues(CAudioParamUpdate::numbers(group, values.data(), static_cast<int32_t>(values.size()),
                                                p->getStorage().isSingleGroup(), p->getStorage().isSingleElement()),
                     nullptr, CAudioParamChangeContext());
        // setValues gives no result that is looked at, so the record is read back to find out
        // whether the group has the new size.
        return sameGroup(p, key, group, static_cast<int32_t>(values.size()));
    }
    bool setTexts(const std::string& key, int32_t group, const std::vector<std::string>& values) {
        CAudioParam* p = param(key);
        if (!p) return false;
        // Texts go through a pool of ids as in writeEntry; items and ids have to live until
        // setValues returns.
        CAudioParamData items;
        std::vector<double> ids;
        for (const std::string& t : values) ids.push_back(items.addString(CString(t.c_str())));
        CAudioParamUpdate u;
        u.group = group;
        u.count = static_cast<int32_t>(ids.size());
        // Lets the group shrink or grow to count elements instead of keeping its former length.
        u.resize = true;
        u.elementSize = 1;
        u.dataType = CAudioParamStorage::kString;
        u.singleGroup = p->getStorage().isSingleGroup();
        u.singleElement = p->getStorage().isSingleElement();
        u.values = ids.data();
        u.data = &items;
        p->setValues(u, nullptr, CAudioParamChangeContext());
        return sameGroup(p, key, group, static_cast<int32_t>(values.size()));
    }
    // Keeps groups 0 .. count - 1, each a copy of group 0.
    bool spreadGroups(const std::string& key, int32_t count) {
        CAudioParam* p = param(key);
        if (!p) return false;
        const CAudioParamStorage& s = p->getStorage();
        // A record with a single group has nothing to copy and counts as done, whatever count is.
        if (s.isSingleGroup()) return true;
        // The number of doubles in group 0: elements times values per element.
        const int32_t n = s.getElementCount(0) * s.getElementSize();
        if (s.getDataType() == CAudioParamStorage::kString) {
            std::vector<std::string> t;
            // The texts are copied out first, since setTexts then changes the storage they are
            // read from.
            for (int32_t e = 0; e < s.getElementCount(0); ++e) t.push_back(utf8(p->getString(0, e)));
            for (int32_t g = 1; g < count; ++g)
                if (!setTexts(key, g, t)) return false;
        } else if (s.getDataType() == CAudioParamStorage::kNumber) {
            // A copy is needed here: getGroupValues points into the storage that set changes in
            // the loop below.
            const std::vector<double> v(s.getGroupValues(0), s.getGroupValues(0) + n);
            for (int32_t g = 1; g < count; ++g)
                if (!set(key, g, v)) return false;
        } else {
            return fail("\"" + key + "\" cannot be spread over groups");
        }
        // The loops add or overwrite groups but remove none. A record that already had eight
        // groups would therefore fail here with a count of 2 instead of keeping six groups too
        // many.
        if (p->getStorage().getGroupCount() != count) return fail("\"" + key + "\" holds another group count");
        return true;
    }

    CAudioParamRegistry* master() { return m_master; }

private:
    // The definitions of `o` and of its plain groups, not those of modules.
    void touchRecords(CObject* o, const std::string& prefix) {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            CObject* c = o->getChild(i);
            const std::string name = prefix + utf8(c->getName());
            if (auto* d = dynamic_cast<CAudioParamDef*>(c)) {
                // A parameter that is neither storable nor persistent gets no record and is passed
                // over.
                if (!d->getInfo().isStorable && !d->getInfo().isPersistent) continue;
                // The result is not used: asking for the name is what gives the parameter its
                // record.
                m_params->findParam(CString(name.c_str()));
                // A definition with several default groups is remembered, because build has to
                // reset its record after the first capture.
                if (d->getInfo().defaultValues.getGroupCount() > 1) m_perGroupDefaults.push_back(name);
            } else if (utf8(c->getClassTag()) == "core:object") {
                // Plain groups extend the path by their name and a dot, so "grouping" in
                // "io-params" is reached as "plugin.modMain.io-params.grouping".
                touchRecords(c, name + ".");
            }
        }
    }

    bool sameGroup(CAudioParam* p, const std::string& key, int32_t group, int32_t count) {
        // Compares the number of elements and not the values themselves.
        if (p->getStorage().getElementCount(group) != count)
            return fail("\"" + key + "\" group " + std::to_string(group) + " did not take the values");
        return true;
    }

    CSampleBufferPool m_pool;
    // Owns the stamped tree, and with it the three objects pointed to below; these are not deleted
    // on their own.
    CObject* m_stampRoot = nullptr;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_params = nullptr;
    CAudioParamRegistry* m_master = nullptr;
    CAudioProcessBase* m_root = nullptr;
    std::vector<std::string> m_perGroupDefaults;  // records whose definitions give several groups
};

// A linear factor from decibels through the definition's converter.
bool gainOf(CObject* shared, const std::string& key, double dB, double& out) {
    // The prefix ends at the main module, so keys reach into it, as in
    // "modTESK.spectrum-params.range-low".
    CDefinitionSource defs(shared, "shared::audio.modMain.");
    return defs.decibels(key, dB, out);
}

bool capturePreset(CObject* shared, const FactoryPreset& f, CAudioPreset& record) {
    // Each preset starts from a new instance, so a setting left by one cannot show up in the next.
    CInstance inst;
    if (!inst.build(shared)) return false;
    const Routing* r = routing(f.routing);
    if (!r) return fail(std::string("no routing layout ") + f.routing);

    // The chain stops at the first setting that is refused. Where the layout has no side-chain
    // arrays, kIdentity and kZeros are set here, whereas the routing list leaves those entries
    // out.
    bool ok = inst.set("main-window-size", 0, {f.width, f.height}) && inst.setTexts("preset-name", 0, {f.name}) &&
              inst.set("io-params.in-routing", 0, r->inRouting) &&
              inst.set("io-params.out-routing", 0, r->outRouting) && inst.set("io-params.grouping", 0, r->grouping) &&
              inst.set("io-params.ms-pairs", 0, r->msPairs) &&
              inst.set("io-params.show-all-channels", 0, {r->showAll}) &&
              inst.set("io-params.sidechain", 0, r->sidechain.empty() ? kIdentity : r->sidechain) &&
              inst.set("io-params.sidechain-mute", 0, r->sidechainMute.empty() ? kZeros : r->sidechainMute) &&
              inst.setTexts("io-params.group-names", 0, padded(f.groupNames, kGroups, "G-")) &&
              inst.setTexts("io-params.in-channel-names", 0, padded(r->channelNames, 2, "IN"));
    if (!ok) return false;

    double rangeLow = 0, rangeHigh = 0;
    // The spectrum records hold linear factors, so the decibel limits are converted before they
    // are set as plain numbers.
    if (!gainOf(shared, "modTESK.spectrum-params.range-low", f.rangeLow, rangeLow) ||
        !gainOf(shared, "modTESK.spectrum-params.range-high", f.rangeHigh, rangeHigh))
        return fail("no gain converter for the spectrum range");
    const struct {
        const char* key;
        double value;
    } spectrum[] = {
        {"block-size", f.blockSize}, {"overlap", f.overlap}, {"avgtime", f.avgTime},     {"type", f.type},
        {"secenable", f.secEnable},  {"sectype", f.secType}, {"smoothing", f.smoothing}, {"range-low", rangeLow},
        {"range-high", rangeHigh},   {"slope", 4.5},         {"freq-low", 20},           {"freq-high", 20000},
    };
    const std::string prefix = "modTESK.spectrum-params.";
    // Writes group 0 alone; the copies for the other groups are made below, once the whole of
    // group 0 is in place.
    for (const auto& s : spectrum)
        if (!inst.set(prefix + s.key, 0, {s.value})) return false;
    // Every stored spectrum setting of the groups that travel: group 0's.
    auto* group = shared->findObject("shared::audio.modMain.modTESK.spectrum-params");
    if (!group) return fail("no spectrum parameters");
    // Walks the definitions instead of the table above, so stored settings that the table does not
    // name are spread over the groups as well.
    for (int32_t i = 0; i < group->getChildCount(); ++i) {
        auto* def = dynamic_cast<CAudioParamDef*>(group->getChild(i));
        if (!def || !def->getInfo().isStorable) continue;
        if (!inst.spreadGroups(prefix + utf8(def->getName()), f.spectrumGroups)) return false;
    }

    // Has to come after the last change to the instance, as the record receives the values as they
    // are at this moment.
    inst.master()->captureValues(record, -1);
    record.name = CString((std::string("f9c2:") + f.name).c_str());
    // Applies to the last five presets of kFactory. The entries are dropped from the captured
    // record, not from the instance.
    if (!f.staticSpectra) {
        CAudioPreset kept;
        kept.name = record.name;
        // Copies what is to stay into a second preset, byte for byte. The rfind call with position
        // 0 tests for a key that begins with "modTESK.specstatic-params.".
        for (auto& e : record.entries()) {
            const std::string key = utf8(e.key);
            if (key == "modTESK.spec-export-slot" || key == "modTESK.spec-import-slot" ||
                key.rfind("modTESK.specstatic-params.", 0) == 0)
                continue;
            kept.setEntry(e.key, e.value->data(), e.value->size());
        }
        // Replaces the full capture by the reduced one, which was given the preset's name
        // beforehand.
        record.copyFrom(kept);
    }
    return true;
}

bool sameBytes(const CAudioPreset& p, const char* key, const std::vector<uint8_t>& expected) {
    const CByteBuffer* e = p.findEntry(key);
    if (!e) return fail(std::string("the first factory preset has no entry \"") + key + "\"");
    // Compares length and content, so a change in the way records are stored shows up here even
    // when the values are the same.
    if (bytesOf(*e) != expected) return fail(std::string("entry \"") + key + "\" of the first factory preset differs");
    return true;
}

bool writeBank(CObject* shared, std::vector<uint8_t>& out) {
    CAudioPresetBank bank;
    // The bank carries a name of its own, unlike the unnamed bank inside the preset lists.
    bank.name = "Bank";
    for (const FactoryPreset& f : kFactory) {
        auto* p = new CAudioPreset();
        bank.presets.add(p);
        if (!capturePreset(shared, f, *p)) return fail(std::string("capturing \"") + f.name + "\"");
    }
    // Checks one text entry and one number entry of the first preset, which covers both ways of
    // storing values; a mismatch means that no bank is returned.
    if (!sameBytes(*bank.presets[0], "io-params.in-channel-names", expectedChannelNames()) ||
        !sameBytes(*bank.presets[0], "io-params.grouping", expectedGrouping()))
        return false;
    CWriteSeqBuffer block;
    if (failed(bank.saveCompressed(block), "bank")) return false;
    out = bytesOf(block);
    return true;
}

// --- the colour palettes ----------------------------------------------------------

// One settings item: a compressed block with its tag.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& bytes, uint32_t tag, bool* ok) {
    // The bytes are returned even when compression fails, so callers must look at ok. The flag is
    // overwritten and not combined with its former value, which is why the function is called only
    // while ok is still true.
    CByteBuffer content;
    content.resize(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(content.data(), bytes.data(), bytes.size());
    CWriteSeqBuffer block;
    *ok = !failed(block.writeCompressedData(content, tag), "settings item");
    return bytesOf(block);
}

bool paletteValue(CDynamicPalette* palette, std::vector<uint8_t>& out) {
    CWriteSeqBuffer value;
    if (failed(palette->writePaletteValue(value), "palette value")) return false;
    out = bytesOf(value);
    return true;
}

bool applyValue(CDynamicPalette* palette, const std::vector<uint8_t>& value) {
    return !failed(palette->applyPaletteValueData(value.data(), static_cast<int64_t>(value.size())), "palette value");
}

bool applyOverride(CDynamicPalette* palette, const char* preset, const PaletteOverride& o) {
    const std::string where = std::string("preset '") + preset + "', colour '" + o.color + "'";
    // Tells apart neither a missing name nor a colour that is not editable; both end with the same
    // message.
    CDynamicColor* color = palette->findColorObject(CString(o.color));
    if (!color || !color->isEditable()) return fail(where + " is no editable colour");
    const std::string attr = o.attr;
    // Each attribute has its own permission on the colour. An unknown attribute name matches none
    // of the four tests and is refused as well.
    const bool allowed =
        (attr == "tone" && color->isToneEditable()) || (attr == "brightness" && color->isBrightnessEditable()) ||
        (attr == "contrast" && color->isContrastEditable()) || (attr == "opacity" && color->isOpacityEditable());
    if (!allowed) return fail(where + ": '" + attr + "' is not editable");
    return !failed(color->setAttribute(CString(o.attr), CString(o.value), true), where);
}

// The default palette ("Gray": every colour at its description default), its
// computed tables, and the colour presets made by editing it.
bool writePalettes(CObject* shared, std::vector<uint8_t>& cacheOut, std::vector<uint8_t>& valueOut,
                   std::vector<uint8_t>& presetsOut) {
    // The palette lives in a tree of its own. From here on a failure is kept in ok instead of
    // returning at once, so that the tree is destroyed at one place below.
    auto* root = new CObject();
    root->initRoot(new CNotifyServer());
    const unsigned char* blob = tesk_desc_palette_host;
    // The first four bytes are the payload's size, lowest byte first, and the description follows
    // at blob + 4. The cast keeps the shift by 24 unsigned when the top byte is 0x80 or more.
    const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
    bool ok = !failed(root->loadXMLDataFromMemory(blob + 4, size, true, true), "palette description");
    auto* palette = ok ? dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette"))) : nullptr;
    if (ok && !palette) ok = fail("the palette description holds no ui.palette");

    // Version 1 without records: every editable colour takes its default.
    std::vector<uint8_t> gray;
    if (ok) {
        CWriteSeqBuffer empty;
        ok = !failed(empty.writeUInt32(1), "palette value") && !failed(empty.writeString(CString()), "palette value");
        std::vector<uint8_t> defaults = bytesOf(empty);
        // gray is read back from the palette after the defaults were applied, so it is the
        // palette's own full form and not the short input.
        ok = ok && applyValue(palette, defaults) && paletteValue(palette, gray);
    }
    if (ok) {
        // Must run before the preset loop, while the palette still shows the defaults that the
        // cache is meant for.
        CWriteSeqBuffer cache;
        ok = !failed(palette->writeCache(cache), "palette cache");
        if (ok) cacheOut = compressed(bytesOf(cache), makeTag("adat"), &ok);
    }
    if (ok) valueOut = compressed(gray, makeTag("adat"), &ok);

    std::vector<PresetRow> rows;
    for (const PalettePreset& preset : kPalettePresets) {
        if (!ok) break;
        // Without this reset the overrides of one preset would carry over to the next: Shadow
        // would stay at opacity 0 after "Beige".
        ok = applyValue(palette, gray);
        // Ends at the null colour of the end mark or at the first override that fails.
        for (const PaletteOverride* o = preset.overrides; ok && o && o->color; ++o)
            ok = applyOverride(palette, preset.name, *o);
        std::vector<uint8_t> bytes;
        ok = ok && paletteValue(palette, bytes);
        // rows is empty only for the first preset, so this is the check that keeps "Gray" at the
        // head of the table and without changes.
        if (ok && rows.empty() && bytes != gray) ok = fail("the first colour preset is not the default palette");
        rows.push_back({std::string("QLUS:") + preset.name, {{"mode-name", {txt("User")}}, {"palette", {raw(bytes)}}}});
    }
    // The palette is no longer needed: its values have been copied into rows as bytes.
    root->destroy();
    if (!ok) return false;
    // The list is laid out by the shared description's definitions, not by those of the palette
    // tree just destroyed.
    CDefinitionSource defs(shared, "shared::audio.modMain.uicolor-params.");
    return writeList(rows, "audio.modMain.uicolor-params.", defs, presetsOut);
}

// --- main ---------------------------------------------------------------------------

struct Output {
    const char* resource;
    // Names both the C++ array and the file, so two outputs must not share a symbol.
    const char* symbol;
    std::vector<uint8_t> bytes;
};

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // An empty file is read with success; run tests for that case itself.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The records need no pictures: fonts and image sets are read as plain
// objects and nothing is loaded for them.
const CClassIdEntry kPlainGraphics[] = {
    {"font", createObjectOf<CObject>, CObject::registerHandlers},
    {"imageset", createObjectOf<CObject>, CObject::registerHandlers},
    {nullptr, nullptr, nullptr},
};

int usage() {
    std::fprintf(stderr, "usage: %s <SharedData.bin> --out-dir <dir>\n", kTool);
    return 2;
}

// The order of the steps matters: classes before trees, the metering list before the description,
// the description before the definitions are asked, and the files last.
int run(const std::string& descPath, const std::string& outDir) {
    // The stores see no settings folder: only embedded defaults are read and
    // nothing can be written.
    const CString none;
    CSystem::overrideUserPrefsFolder(&none);
    CSystem::setBundlePath(CString());
    fft::fftInit();
    // Class tables are registered before the first object is created by its class id, which
    // happens below with "audio:cvt-gain".
    if (failed(registerClassTable(coreClassTable()), "classes") ||
        failed(registerClassTable(audioClassTable()), "classes") ||
        failed(registerClassTable(uiClassTable()), "classes") || failed(registerClassTable(kPlainGraphics), "classes"))
        return 1;
    presetListInstallReader();
    platform::CMainThreadGuard mainThread;
    // A loop with a manual clock does its work when runOnePass is called below. The former loop is
    // kept so that it can be put back.
    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = platform::setMainLoop(&loop);

    // The code below fills these by index, 0 to 7, so the rows must keep their order; add a new
    // one at the end.
    std::vector<Output> outputs = {
        {"AppDataLocal_outmeter-presets", "tesk_res_outmeter_presets", {}},
        {"AppDataGlobal_routing-presets-sys", "tesk_res_routing_presets_sys", {}},
        {"AppDataGlobal_spectrum-presets", "tesk_res_spectrum_presets", {}},
        {"AppDataLocal_uicolor-name", "tesk_res_uicolor_name", {}},
        {"FactoryROM.cbf", "tesk_res_factory_rom", {}},
        {"AppDataLocal_ui-palette-cache", "tesk_res_ui_palette_cache", {}},
        {"AppDataLocal_uicolor-palette", "tesk_res_uicolor_palette", {}},
        {"AppDataGlobal_uicolor-presets", "tesk_res_uicolor_presets", {}},
    };

    // The output-metering list first: the description reads it while it loads.
    CObject* scratch = new CObject();
    scratch->initRoot(nullptr);
    CAudioParamConverter* gain = nullptr;
    if (failed(scratch->createChild(&gain, "audio:cvt-gain", "gain", false), "gain converter")) return 1;
    CMeterBootSource boot(gain);
    const std::vector<PresetRow> meters = meterRows();
    if (!writeList(meters, kMeterPathPrefix, boot, outputs[0].bytes)) return 1;
    // Takes the converter with it; boot points to that converter and is not used after this line.
    scratch->destroy();
    // The table below points into this vector, so it has to stay alive and unchanged while the
    // resource can still be read.
    const std::vector<uint8_t> meterBlob = withSize(outputs[0].bytes);
    // The list is registered under the resource name of its output; the null row ends the table.
    const CResourceTableEntry table[] = {{meterBlob.data(), outputs[0].resource}, {nullptr, nullptr}};
    resourceRegisterTable(table);

    std::vector<uint8_t> desc;
    // The comma operator prints the message and gives 1 as the exit code.
    if (!readFile(descPath, desc) || desc.empty()) return fail("cannot read " + descPath), 1;
    auto* shared = new CObject();
    shared->initRoot(nullptr);
    CObject::setSharedRoot(shared);
    if (failed(shared->loadXMLDataFromMemory(desc.data(), static_cast<uint32_t>(desc.size()), true, true),
               "loading " + descPath))
        return 1;

    // The metering list again from the definitions: headers and gains agree.
    std::vector<uint8_t> check;
    CDefinitionSource meterDefs(shared, kMeterDefPrefix);
    if (!writeList(meters, kMeterPathPrefix, meterDefs, check)) return 1;
    // A byte difference means that the layouts or gains assumed for the first build no longer fit
    // the definitions. The description has by then already read the first list, so the run stops
    // instead of taking the second.
    if (check != outputs[0].bytes) return fail("the output-metering list disagrees with its definitions"), 1;

    CDefinitionSource routingDefs(shared, "shared::audio.modMain.io-params.");
    CDefinitionSource spectrumDefs(shared, "shared::audio.modMain.modTESK.spectrum-params.");
    if (!writeList(routingRows(), "audio.modMain.io-params.", routingDefs, outputs[1].bytes) ||
        !writeList(spectrumRows(), "audio.modMain.modTESK.spectrum-params.", spectrumDefs, outputs[2].bytes))
        return 1;

    CByteBuffer name;
    // The name has to go with output 6, the default palette, which is also the first colour
    // preset, "Gray".
    if (!appDataEncodeString("Gray", name)) return fail("colour name"), 1;
    CWriteSeqBuffer nameBlock;
    // The name is stored with the tag "dstr", whereas the palette items use "adat".
    if (failed(nameBlock.writeCompressedData(name, makeTag("dstr")), "colour name")) return 1;
    outputs[3].bytes = bytesOf(nameBlock);

    if (!writeBank(shared, outputs[4].bytes)) return 1;
    if (!writePalettes(shared, outputs[5].bytes, outputs[6].bytes, outputs[7].bytes)) return 1;
    // One pass of the loop while the shared tree still exists; the tree is taken down just after.
    loop.runOnePass();
    platform::setMainLoop(previousLoop);
    // The global pointer is cleared before the tree is destroyed, so it does not point at a dead
    // object.
    CObject::setSharedRoot(nullptr);
    shared->destroy();

    // Nothing is written until each output has been built, so a failure up to here leaves the
    // folder as it was. If a write fails, the files before it remain.
    for (const Output& o : outputs) {
        const std::string text = blobCppSource(o.bytes, o.symbol, kTool, o.resource);
        const std::string path = outDir + "/" + o.symbol + ".cpp";
        if (!blobWriteFile(path, text.data(), text.size())) return fail("cannot write " + path), 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string desc, outDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An --out-dir without a value fails this test and the next one, as it starts with '-',
        // and so ends in the usage text. A second plain argument ends there too, since desc is
        // already set.
        if (a == "--out-dir" && i + 1 < argc)
            outDir = argv[++i];
        else if (!a.empty() && a[0] != '-' && desc.empty())
            desc = a;
        else
            return usage();
    }
    if (desc.empty() || outDir.empty()) return usage();
    return run(desc, outDir);
}
