// The plug-in's parameter definitions of "modMain" and "modTESK": they load,
// every one reaches the collector, and their ranges, defaults and preset
// entries are the ones the rest of the system relies on.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetList.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "ParamTestUtil.h"

// Checks a loaded tree of parameter definitions against values written out by hand. The tree is
// built once, on first use, and the tests share it and only read from it. They reach definitions
// by path below "shared::audio.modMain", singly or by walking a subtree, and flatten default
// blocks into plain vectors that can be compared whole. The checks run from registration, ranges,
// flags and per-group layout to state names and the exact bytes of preset entries. Adding or
// removing a definition, or changing its defaults, means changing the counts and tables here too.
extern const unsigned char tesk_desc_main_params_test[];

namespace {

using namespace paramtest;

// The static local is initialised by calling the lambda, so the setup and the load run once, in
// whichever test asks first. Later calls return the same tree, which is why a test must not modify
// it.
CObject* root() {
    static CObject* r = [] {
        // The stores see no settings folder, only the embedded defaults: the
        // output-metering type reads its state names from one of them.
        const CString noFolder;
        CSystem::overrideUserPrefsFolder(&noFolder);
        CSystem::setBundlePath(CString());
        // The embedded table and the preset reader are installed before the load, because
        // definitions are initialised while the tree loads and the metering type already needs its
        // state names then.
        resourceRegisterTable(resourceEmbeddedTable());
        presetListInstallReader();
        return audiotest::loadSharedRoot(tesk_desc_main_params_test, {coreClassTable(), audioClassTable()});
    }();
    return r;
}

// The path is relative to "shared::audio.modMain.", so "io-params.grouping" finds a definition one
// folder down. Callers dereference the result without testing it, so the path must name an
// existing definition.
const CAudioParamDef* definition(const std::string& path) {
    return audiotest::findShared<CAudioParamDef>(root(), ("shared::audio.modMain." + path).c_str());
}

// Walks depth first and lists a parent before its children. The starting object itself is not
// tested, only what lies below it, and matches are appended to whatever the vector already holds.
void collectDefinitions(CObject* o, std::vector<const CAudioParamDef*>& out) {
    for (int32_t i = 0; i < o->getChildCount(); ++i) {
        CObject* c = o->getChild(i);
        // The cast gives null for objects of another type, such as the folders that group
        // definitions. These are not listed, but the walk still descends into them.
        if (const CAudioParamDef* d = dynamic_cast<const CAudioParamDef*>(c)) out.push_back(d);
        collectDefinitions(c, out);
    }
}

std::vector<const CAudioParamDef*> allDefinitions() {
    std::vector<const CAudioParamDef*> defs;
    collectDefinitions(audiotest::findShared(root(), "shared::audio.modMain"), defs);
    return defs;
}

// Group 0 of the default block: numbers, or the texts of string items.
std::vector<double> defaultNumbers(const CAudioParamInfo& info, int32_t group = 0) {
    std::vector<double> v;
    const CAudioParamStorage& s = info.defaultValues;
    // The group count is tested before the element count is asked for, so a group the block lacks
    // gives an empty vector. Value i of element e lands at e * elementSize + i: with two values
    // per element, the second value of element 1 is at index 3.
    for (int32_t e = 0; group < s.getGroupCount() && e < s.getElementCount(group); ++e)
        for (int32_t i = 0; i < info.elementSize; ++i) v.push_back(s.getValue(group, e, i));
    return v;
}

// A string block stores a number per item that is the id of a text in the block's own data, so
// each value is rounded to an id and looked up there. Only value 0 of an element is read, which is
// enough for elements of size 1.
std::vector<std::string> defaultTexts(const CAudioParamInfo& info) {
    std::vector<std::string> v;
    const CAudioParamStorage& s = info.defaultValues;
    for (int32_t e = 0; s.getGroupCount() > 0 && e < s.getElementCount(0); ++e)
        v.push_back(utf8(s.getData().getString(roundToId(s.getValue(0, e, 0)))));
    return v;
}

// Turns decibels into a linear factor, since the gain ranges and defaults are held as linear
// values: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
double dB(double d) { return std::pow(10.0, d / 20.0); }

// The tolerance is relative for expected values above 1 and a fixed 1e-9 below that. So 20000 may
// be off by 2e-5, while an expected 0 still has a tolerance that is not zero.
void expectClose(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace

// Loading initialises every definition (a failing one would leave an error
// line), and each one is registered: a process only registers global
// definitions, any other would be read as a fixed value.
TEST(ParamDefinitions, AllLoadAndAreRegistered) {
    const std::vector<const CAudioParamDef*> defs = allDefinitions();
    // An exact count catches a definition that was dropped or failed to appear in the tree, which
    // the loop below could not notice. It has to follow each addition or removal.
    EXPECT_EQ(defs.size(), 94u);  // every definition of the two sources
    for (const CAudioParamDef* d : defs) {
        const CAudioParamInfo& info = d->getInfo();
        const std::string name = utf8(info.name);
        EXPECT_TRUE(d->isRegistered()) << name;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // the prefix and not merely for its presence somewhere in the name.
        EXPECT_EQ(name.rfind("audio.modMain.", 0), 0u) << name;
        EXPECT_GE(info.defaultValues.getGroupCount(), 1) << name;
    }
}

// No default is silently clamped into the range: the stored defaults equal
// the unclamped reading of the "def-values" text.
TEST(ParamDefinitions, DefaultsLieInsideTheirRanges) {
    for (const CAudioParamDef* d : allDefinitions()) {
        const CAudioParamInfo& info = d->getInfo();
        // String and raw blocks hold ids in place of numbers, so their stored values cannot be
        // compared with the text or with a numeric range.
        if (info.dataType != CAudioParamStorage::kNumber) continue;
        const std::string name = utf8(info.name);
        // Groups split by ";", elements by ",", the values of an element by
        // a blank.
        CStringArray groups, pieces;
        std::vector<double> stored;
        // The text is taken apart into one flat list of pieces, in the order in which the stored
        // values are read. With two values per element, "20 1,30 2;40 1" has two groups and gives
        // the pieces 20, 1, 30, 2, 40, 1.
        d->getAttrString("def-values").split(';', groups, false, true);
        ASSERT_EQ(groups.count(), info.defaultValues.getGroupCount()) << name;
        for (int32_t g = 0; g < groups.count(); ++g) {
            CStringArray elements;
            groups[g].split(',', elements, false, true);
            for (int32_t e = 0; e < elements.count(); ++e) {
                CStringArray values;
                elements[e].split(' ', values, false, true);
                // Each element must supply exactly elementSize values. The position of a piece
                // modulo that size is used below to tell which value of its element it is, and one
                // short element would shift all that follow.
                ASSERT_EQ(values.count(), info.elementSize) << name;
                for (int32_t v = 0; v < values.count(); ++v) pieces.add(values[v]);
            }
            const std::vector<double> group = defaultNumbers(info, g);
            stored.insert(stored.end(), group.begin(), group.end());
        }
        // Both lists are indexed with the same i below, so their lengths have to agree first. The
        // assertion ends the test here if they do not.
        ASSERT_EQ(static_cast<size_t>(pieces.count()), stored.size()) << name;
        for (int32_t i = 0; i < pieces.count(); ++i) {
            // Converter and range belong to a value's place within its element, not to the
            // element. With an element size of 2, piece 3 has index 1 and is checked against the
            // second value's range.
            const int32_t index = i % info.elementSize;
            bool ok = false;
            const double plain = info.getConverter(index)->textToPlain(info, index, pieces[i], &ok);
            EXPECT_TRUE(ok) << name;
            // This comparison is what exposes clamping. A text of "12" under a maximum of 10 would
            // be stored as 10 but read back as 12; the range checks below would accept the 10,
            // this one would not.
            expectClose(stored[i], plain, name);
            // Taking the smaller and the larger of the two limits lets the check hold for a range
            // whose first limit is the higher one.
            EXPECT_GE(stored[i], std::min(info.getMin(index), info.getMax(index))) << name;
            EXPECT_LE(stored[i], std::max(info.getMin(index), info.getMax(index))) << name;
        }
    }
}

// Parameters that a stacked module or a registry reads per channel group
// must hold one value set per group.
TEST(ParamDefinitions, PerGroupParametersAreNotSingleGroup) {
    const char* const groups[] = {"modTESK.spectrum-params", "modTESK.outmeter-params", "modTESK.eq-params"};
    for (const char* group : groups) {
        std::vector<const CAudioParamDef*> defs;
        collectDefinitions(audiotest::findShared(root(), ("shared::audio.modMain." + std::string(group)).c_str()),
                           defs);
        // Without this, a folder holding no definitions would pass, because the loop after it
        // would have nothing to check.
        EXPECT_FALSE(defs.empty()) << group;
        for (const CAudioParamDef* d : defs) EXPECT_FALSE(d->getInfo().isSingleGroup) << utf8(d->getInfo().name);
    }
    // These definitions lie outside the three folders walked above, so they are named one by one.
    for (const char* path :
         {"modTESK.outmeter-type", "modTESK.true-peak", "modTESK.spec-export-slot", "io-params.channel-group-solo"})
        EXPECT_FALSE(definition(path)->getInfo().isSingleGroup) << path;
}

TEST(ParamDefinitions, RangesDefaultsAndFlags) {
    // The flags are separate bits, so a row combines them with |. Each bit is compared on its own
    // below, and a letter left out of a row therefore demands that the property is false.
    enum Flags { G = 1, S = 2, P = 4 };
    struct Case {
        const char* path;
        int dataType;
        bool singleGroup, singleElement;
        int flags;
        // Limits of value 0 in the units the definition stores. Gains are therefore written
        // through dB(), while a limit such as the -144 of "modTESK.outmeter-params.min" is stored
        // as it stands.
        double min, max;
        // The defaults of group 0 only, one entry per element, since the rows here have an element
        // size of 1. Rows of string or raw type leave this empty.
        std::vector<double> numbers;     // number defaults
        std::vector<std::string> texts;  // string defaults
    };
    constexpr int kNum = CAudioParamStorage::kNumber, kStr = CAudioParamStorage::kString,
                  kRaw = CAudioParamStorage::kRaw;
    const std::vector<std::string> channels = {"L",   "R",    "IN3",  "IN4",  "IN5",  "IN6",  "IN7",  "IN8",
                                               "IN9", "IN10", "IN11", "IN12", "IN13", "IN14", "IN15", "IN16"};
    const std::string unnamed = "Unnamed Spectrum";
    const Case cases[] = {
        {"bypass-enable", kNum, true, true, G | P, 0, 1, {0}, {}},
        {"groupsel", kNum, true, true, G | P, 0, 7, {0}, {}},
        {"instance-name", kStr, true, true, G | P, 0, 8388608, {}, {""}},
        {"main-window-size", kNum, true, false, G | P, 10, 8192, {850, 620}, {}},
        {"preset-name", kStr, true, true, G | S, 0, 8388608, {}, {"Default"}},
        {"ab-state", kNum, true, true, G, 0, 1, {0}, {}},
        {"mid-side-bypass", kNum, true, true, G, 0, 1, {1}, {}},
        {"group-solo-bypass", kNum, true, true, G, 0, 1, {1}, {}},
        {"channel-counts", kNum, true, false, G, 0, 16, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"meter-rmstime", kNum, true, true, G, 0, 5, {0.15}, {}},
        {"meter-peaktime", kNum, true, true, G, 0.001, 10, {1}, {}},
        {"host-bpm", kNum, true, true, G, -1, 999, {-1}, {}},
        {"io-params.in-routing", kNum, true, false, G | S, 0, 16, {1, 2, 0, 0, 0, 0, 0, 0}, {}},
        {"io-params.grouping", kNum, true, false, G | S, 0, 7, {0, 0, 1, 1, 2, 2, 3, 3}, {}},
        {"io-params.sidechain", kNum, true, false, G | S, 0, 7, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"io-params.show-all-channels", kNum, true, true, G | S, 0, 1, {1}, {}},
        {"io-params.group-names",
         kStr,
         true,
         false,
         G | S,
         0,
         8388608,
         {},
         {"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}},
        {"io-params.in-channel-names", kStr, true, false, G | S, 0, 8388608, {}, channels},
        {"io-params.channel-group-solo", kNum, false, true, G, 0, 1, {0}, {}},
        {"uicolor-params.palette", kRaw, true, true, G, 0, 8388608, {}, {}},
        {"uicolor-params.mode-name", kStr, true, true, G, 0, 8388608, {}, {"Default"}},
        {"modTESK.outmeter-type", kNum, false, true, G | S, 0, 13, {0}, {}},
        {"modTESK.true-peak", kNum, false, true, G | S, 0, 1, {1}, {}},
        {"modTESK.stats-reset", kNum, true, true, G, 0, 1, {0}, {}},
        {"modTESK.spec-import-color", kNum, false, false, G | S, 0, 16, {0, 1, 2, 3, 4}, {}},
        {"modTESK.spec-import-slot", kNum, true, false, G | S, 0, 48, {0}, {}},
        {"modTESK.spectrum-params.block-size", kNum, false, true, G | S, 0, 10, {5}, {}},
        {"modTESK.spectrum-params.overlap", kNum, false, true, G | S, 0.5, 0.95, {0.5}, {}},
        {"modTESK.spectrum-params.avgtime", kNum, false, true, G | S, 0.005, 10, {0.5}, {}},
        {"modTESK.spectrum-params.sectype", kNum, false, true, G | S, 0, 4, {3}, {}},
        {"modTESK.spectrum-params.reset", kNum, false, true, G, 0, 1, {0}, {}},
        {"modTESK.spectrum-params.slope", kNum, false, true, G | S, -9, 9, {4.5}, {}},
        {"modTESK.spectrum-params.freq-high", kNum, false, true, G | S, 1000, 96000, {20000}, {}},
        {"modTESK.spectrum-params.range-low", kNum, false, true, G | S, dB(-180), dB(-40), {dB(-72)}, {}},
        {"modTESK.spectrum-params.range-high", kNum, false, true, G | S, dB(-40), dB(24), {dB(-18)}, {}},
        {"modTESK.spectrum-params.mode-name", kStr, false, true, G | S, 0, 8388608, {}, {"User"}},
        {"modTESK.outmeter-params.name", kStr, false, true, G | S, 0, 8388608, {}, {"dBFS"}},
        {"modTESK.outmeter-params.gain", kNum, false, true, G | S, dB(-96), dB(96), {1}, {}},
        {"modTESK.outmeter-params.peakgain", kNum, false, true, G | S, dB(-12), dB(12), {1}, {}},
        {"modTESK.outmeter-params.rmstime", kNum, false, true, G | S, 0, 5, {0.002}, {}},
        {"modTESK.outmeter-params.reltime", kNum, false, true, G | S, 0, 5, {0.75}, {}},
        {"modTESK.outmeter-params.min", kNum, false, true, G | S, -144, 40, {-60}, {}},
        {"modTESK.eq-params.band-count", kNum, false, true, G | S, 0, 32, {0}, {}},
        {"modTESK.eq-params.freq", kNum, false, false, G | S, 20, 21000, {1000}, {}},
        {"modTESK.eq-params.gain", kNum, false, false, G | S, dB(-48), dB(48), {1}, {}},
        {"modTESK.eq-params.bw", kNum, false, false, G | S, 0.01, 7, {1}, {}},
        {"modTESK.specstatic-params.name",
         kStr,
         true,
         false,
         G | S,
         0,
         8388608,
         {},
         {unnamed, unnamed, unnamed, unnamed, unnamed}},
        {"modTESK.specstatic-params.shift", kStr, true, false, G | S, 0, 8388608, {}, {"0", "0", "0", "0", "0"}},
        {"modTESK.specstatic-params.color", kNum, true, false, G | S, 0, 16, {5, 6, 7, 8, 9}, {}},
    };
    for (const Case& c : cases) {
        const CAudioParamInfo& info = definition(c.path)->getInfo();
        // The name a definition carries must match the path it was found under, so that lookups by
        // either one agree.
        EXPECT_EQ(utf8(info.name), std::string("audio.modMain.") + c.path);
        EXPECT_EQ(info.elementSize, 1) << c.path;
        EXPECT_EQ(info.dataType, c.dataType) << c.path;
        EXPECT_EQ(info.isSingleGroup, c.singleGroup) << c.path;
        EXPECT_EQ(info.isSingleElement, c.singleElement) << c.path;
        EXPECT_EQ(info.isGlobal, (c.flags & G) != 0) << c.path;
        EXPECT_EQ(info.isStorable, (c.flags & S) != 0) << c.path;
        EXPECT_EQ(info.isPersistent, (c.flags & P) != 0) << c.path;
        expectClose(info.getMin(0), c.min, std::string(c.path) + " min");
        expectClose(info.getMax(0), c.max, std::string(c.path) + " max");
        if (c.dataType == kNum) {
            const std::vector<double> got = defaultNumbers(info);
            // Guards the indexing of both vectors in the next line. As an assertion it also ends
            // the whole test, leaving later rows unchecked until this one is put right.
            ASSERT_EQ(got.size(), c.numbers.size()) << c.path;
            for (size_t i = 0; i < got.size(); ++i) expectClose(got[i], c.numbers[i], c.path);
        } else if (c.dataType == kStr) {
            // Compares texts and not the stored ids, so the order in which strings were added to
            // the block does not matter.
            EXPECT_EQ(defaultTexts(info), c.texts) << c.path;
        } else {
            // For raw data only the presence of a single item in group 0 is checked; its content
            // is not compared.
            EXPECT_EQ(info.defaultValues.getElementCount(0), 1) << c.path;
        }
    }
}

// The EQ curves: per group, storable lists of (frequency, linear gain)
// points, one neutral point by default.
TEST(ParamDefinitions, EqCurvesHoldFrequencyAndGainPoints) {
    for (const char* path : {"modTESK.eq-params.curve", "modTESK.eq-params.curve2", "modTESK.eq-params.curve3",
                             "modTESK.eq-params.curve4", "modTESK.eq-params.curve5"}) {
        // The messages below, such as "freq min", are the same for each curve, so the trace adds
        // the path that tells which one failed.
        SCOPED_TRACE(path);
        const CAudioParamInfo& info = definition(path)->getInfo();
        // One element is one point: value 0 is the frequency and value 1 the gain, each with
        // limits of its own. Since the definition is not limited to a single element, a group can
        // hold several points.
        EXPECT_EQ(info.elementSize, 2);
        EXPECT_EQ(info.dataType, CAudioParamStorage::kNumber);
        EXPECT_FALSE(info.isSingleGroup);
        EXPECT_FALSE(info.isSingleElement);
        EXPECT_TRUE(info.isGlobal);
        EXPECT_TRUE(info.isStorable);
        EXPECT_FALSE(info.isPersistent);
        expectClose(info.getMin(0), 20, "freq min");
        expectClose(info.getMax(0), 21000, "freq max");
        expectClose(info.getMin(1), dB(-48), "gain min");
        expectClose(info.getMax(1), dB(48), "gain max");
        const std::vector<double> def = defaultNumbers(info);
        // Two values at this element size make exactly one point. A linear gain of 1 is 0 dB, so
        // that point changes nothing.
        ASSERT_EQ(def.size(), 2u);
        expectClose(def[0], 1000, "default frequency");
        expectClose(def[1], 1, "default gain");
    }
}

// Element 0 of a group of "spec-import-color" is that group's colour: every
// one of the eight groups starts with its own, none of them a static
// spectrum's default, and group 0 keeps the rows the other elements read.
TEST(ParamDefinitions, EachGroupHasItsOwnDefaultColour) {
    const CAudioParamInfo& info = definition("modTESK.spec-import-color")->getInfo();
    ASSERT_EQ(info.defaultValues.getGroupCount(), 8);
    const std::vector<double> base = defaultNumbers(info);
    EXPECT_EQ(base, (std::vector<double>{0, 1, 2, 3, 4}));
    const std::vector<double> statics = defaultNumbers(definition("modTESK.specstatic-params.color")->getInfo());
    std::vector<double> colours;
    for (int32_t g = 0; g < 8; ++g) {
        const std::vector<double> row = defaultNumbers(info, g);
        ASSERT_FALSE(row.empty()) << "group " << g;
        // Counts among the colours of the groups before this one, so the first group is compared
        // with an empty list and group 7 with seven entries. Only element 0 takes part: group 0's
        // elements 1 to 4 hold the same numbers with which groups 1 to 4 begin.
        EXPECT_EQ(std::count(colours.begin(), colours.end(), row[0]), 0) << "group " << g;
        EXPECT_EQ(std::count(statics.begin(), statics.end(), row[0]), 0) << "group " << g;
        colours.push_back(row[0]);
    }
    // The static spectra start with 5 to 9, so the first five groups take 0 to 4 and the last
    // three lie above that block. The comparison is by position, so 12, 14, 13 must stay in this
    // order.
    EXPECT_EQ(colours, (std::vector<double>{0, 1, 2, 3, 4, 12, 14, 13}));
}

// State names shown for enumerations, and the registry that the metering
// type drives.
TEST(ParamDefinitions, StateNamesAndRegistry) {
    struct Case {
        const char* path;
        int32_t count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"ab-state", 2, "A", "B"},
        {"io-params.ms-pairs", 5, "---", "MS4"},
        {"modTESK.spectrum-params.block-size", 11, "64", "65536"},
        {"modTESK.spectrum-params.window", 3, "Hann", "Hi-Res"},
        {"modTESK.outmeter-type", 14, "dBFS", "LU-SL"},
        {"modTESK.spectrum-params.type", 5, "RT Avg", "RT Sigma"},
        {"modTESK.spectrum-params.smoothing", 16, "Off", "1/48 oct"},
        {"modTESK.spectrum-params.offset", 3, "Off", "Center"},
        {"modTESK.eq-params.index", 6, "Off", "Hi-pass"},
    };
    for (const Case& c : cases) {
        const CAudioParamInfo& info = definition(c.path)->getInfo();
        // The count is asserted first because the last name is found at count - 1. For an
        // enumeration it is one more than the highest value: "modTESK.outmeter-type" runs from 0
        // to 13 and has 14 names.
        ASSERT_EQ(info.stateNames.count(), c.count) << c.path;
        EXPECT_EQ(utf8(info.stateNames[0]), c.first) << c.path;
        EXPECT_EQ(utf8(info.stateNames[c.count - 1]), c.last) << c.path;
    }
    // The output-metering entries in the order of their type values.
    EXPECT_EQ(utf8(definition("modTESK.outmeter-type")->getInfo().stateNames[3]), "K-14");
    EXPECT_EQ(utf8(definition("modTESK.outmeter-type")->getInfo().registryName), "plugin.param-registry-outmeter");
    // The short names are a list of their own, indexed by the same state value as the full ones.
    EXPECT_EQ(utf8(definition("modTESK.eq-params.index")->getInfo().shortStateNames[2]), "Lo-shlf");
}

// Preset entries made from the definitions: the host bypass entry of every
// factory preset, the two routing names of the factory default, and the
// default grouping.
TEST(ParamDefinitions, PresetEntryBytes) {
    const CAudioParamInfo& bypass = definition("bypass-enable")->getInfo();
    CByteBuffer entry;
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(entry, bypass.name, bypass.defaultValues, -1)), "");
    const std::vector<uint8_t> expectBypass = Bytes().str("audio.modMain.bypass-enable").u32s({1, 1, 0, 1, 1}).f64(0).b;
    // Checks the expected bytes themselves: the name takes 31 bytes, its 27 characters and four
    // more, then come five 32-bit numbers (20) and one double (8), 59 in all.
    ASSERT_EQ(expectBypass.size(), 59u);
    // The vector is built from the buffer's whole length, so surplus or missing bytes at the end
    // fail as well as differing ones.
    EXPECT_EQ(std::vector<uint8_t>(entry.data(), entry.data() + entry.size()), expectBypass);

    const CAudioParamInfo& names = definition("io-params.in-channel-names")->getInfo();
    // The definition's own default has sixteen names, so a separate block is parsed from "L,R"
    // under the same definition to get an entry with just the first two.
    CAudioParamStorage two;
    ASSERT_EQ(takeAll(two.parseDefValues("L,R", names)), "");
    // The same buffer is used again without being cleared here. The comparison below expects the
    // second entry alone, so writing an entry must replace what the buffer held.
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(entry, names.name, two, -1)), "");
    const std::vector<uint8_t> expectNames = Bytes()
                                                 .str("audio.modMain.io-params.in-channel-names")
                                                 .u32s({1, 1, 1, 1, 2, 1, 1})
                                                 .str("L")
                                                 .u32s({2, 1})
                                                 .str("R")
                                                 .u32s({2, 1, 2})
                                                 .b;
    // The sum is 44 bytes for the 40-character name, 48 for twelve 32-bit numbers and 5 for each
    // of the two one-letter texts, which makes 102.
    ASSERT_EQ(expectNames.size(), 102u);
    EXPECT_EQ(std::vector<uint8_t>(entry.data(), entry.data() + entry.size()), expectNames);

    const CAudioParamInfo& grouping = definition("io-params.grouping")->getInfo();
    // Here the value block is saved on its own, without a parameter name, so the expected bytes
    // begin directly with the numbers of the header.
    const std::vector<uint8_t> block =
        written([&](COutputStream& o) { return grouping.defaultValues.saveBlock(o, -1); });
    Bytes expectGrouping;
    // The last header number is the element count, 8 here against 1 in the bypass entry. Eight
    // doubles follow in element order, so the block has 20 + 64 = 84 bytes.
    expectGrouping.u32s({1, 1, 0, 1, 8});
    for (double v : {0, 0, 1, 1, 2, 2, 3, 3}) expectGrouping.f64(v);
    EXPECT_EQ(block, expectGrouping.b);
}
