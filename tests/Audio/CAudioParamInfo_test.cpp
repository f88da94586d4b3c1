// Parameter definitions ("audio:param") and their info records: flags,
// converters, ranges, state names, switch values, defaults and the message
// form.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/CAudioParamDef.h"
#include "Audio/Converters/CAudioParamConverterNumber.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

std::vector<std::string> names(const CStringArray& a) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < a.count(); ++i) v.push_back(utf8(a[i]));
    return v;
}

std::vector<double> values(const CArray<double>& a) { return std::vector<double>(a.begin(), a.end()); }

}  // namespace

TEST(ParamDef, DescriptionDefinitionsBecomeInfos) {
    const CAudioParamInfo& low = paramInfo("range-low");
    EXPECT_EQ(low.elementSize, 1);
    EXPECT_EQ(low.dataType, CAudioParamStorage::kNumber);
    EXPECT_TRUE(low.isStorable);
    EXPECT_TRUE(low.isGlobal);
    EXPECT_FALSE(low.isPersistent);
    EXPECT_EQ(utf8(low.visualName), "Spectrum range low");
    EXPECT_EQ(utf8(low.name), "audio.params.range-low");
    // The pointers are compared, so the info has to refer to the shared converter object itself.
    EXPECT_EQ(low.getConverter(0), converter("gain"));
    EXPECT_DOUBLE_EQ(low.getMin(0), dbToGain(-180));  // a range in the converter's units
    EXPECT_DOUBLE_EQ(low.getMax(0), dbToGain(-40));
    ASSERT_EQ(low.defaultValues.getDefaultCount(), 1);
    EXPECT_DOUBLE_EQ(low.defaultValues.getDefaults()[0], dbToGain(-72));

    const CAudioParamInfo& sel = paramInfo("groupsel");  // storable and persistent
    // When a definition sets both flags, persistent wins and storable is cleared.
    EXPECT_FALSE(sel.isStorable);
    EXPECT_TRUE(sel.isPersistent);
    EXPECT_TRUE(sel.isGlobal);

    const CAudioParamInfo& names16 = paramInfo("in-channel-names");
    EXPECT_EQ(names16.dataType, CAudioParamStorage::kString);
    EXPECT_TRUE(names16.isSingleGroup);
    EXPECT_FALSE(names16.isGlobal);
    // A string parameter gets this fixed range whatever its definition says; the error cases below
    // give one the equal limits 3 and 3 and expect no failure.
    EXPECT_EQ(names16.getMin(0), 0.0);
    EXPECT_EQ(names16.getMax(0), 8388608.0);

    const CAudioParamInfo& band = paramInfo("band");
    EXPECT_EQ(band.elementSize, 3);
    EXPECT_TRUE(band.isSingleElement);
    EXPECT_TRUE(band.isGlobal);
    EXPECT_EQ(utf8(band.registryName), "plugin.registry-x");
    EXPECT_EQ(band.getConverter(2), converter("enum"));
    // The limits belong to the three positions of one element, each in the units of its own
    // converter: 20 to 20000, a gain for -24 to 24 dB, and 0 to 5 for the six states.
    EXPECT_EQ(values(band.minValues), std::vector<double>({20, dbToGain(-24), 0}));  // the fourth piece is ignored
    EXPECT_EQ(values(band.maxValues), std::vector<double>({20000, dbToGain(24), 5}));
    EXPECT_EQ(names(band.stateNames),
              std::vector<std::string>({"Off", "Peaking", "Lo-shelf", "Hi-shelf", "Lo-pass", "Hi-pass"}));
    EXPECT_EQ(names(band.shortStateNames),
              std::vector<std::string>({"Off", "Peaking", "Lo-shlf", "Hi-shlf", "Lo-pass", "Hi-pass"}));
    // The definition has two switch values but one name. An empty text fills the gap, so one index
    // fits both lists.
    EXPECT_EQ(values(band.switchValues), std::vector<double>({20, 30}));
    EXPECT_EQ(names(band.switchNames), std::vector<std::string>({"Off", ""}));  // padded
    EXPECT_EQ(band.defaultValues.getGroupCount(), 2);
    EXPECT_DOUBLE_EQ(band.defaultValues.getValue(0, 0, 0), 1000);  // "1k"
    EXPECT_DOUBLE_EQ(band.defaultValues.getValue(0, 1, 1), dbToGain(-6));

    const CAudioParamInfo& rev = paramInfo("reverse");  // min above max is allowed
    EXPECT_EQ(rev.getMin(0), 20000);
    EXPECT_EQ(rev.getMax(0), 20);

    const CAudioParamInfo& mix = paramInfo("mix");
    // The default is written as a name in the definition and stored as the value of that switch.
    EXPECT_EQ(mix.defaultValues.getValue(0, 0, 0), 0);  // the switch name "Off"
}

using ParamDefErrors = ParamDefTest;

// The data type is matched with case: "String" is not "string", so that case is an ordinary number
// parameter with two positions and none of the string rules.
TEST_F(ParamDefErrors, FailuresAndFlagRules) {
    const char* gain = "shared::audio.paramcvt.gain";
    const char* freq = "shared::audio.paramcvt.freq";
    struct Case {
        const char* what;
        // Pairs of attribute name and text. "converter" belongs to position 0, "converter2" and
        // "converter3" to positions 1 and 2, so leaving out "converter2" is reported with an empty
        // path.
        std::vector<std::pair<const char*, const char*>> attrs;
        // An empty text means that the definition is accepted.
        std::string error;
    };
    // Each failing case supplies what the earlier checks need, so that the one under test is the
    // first to fail. The texts thus also fix the order: element size, converters, minimums and
    // maximums, state names, and the defaults last. The zero range case, for example, has no
    // defaults and still reports the range.
    const std::vector<Case> cases = {
        {"no element size", {{"converter", gain}}, "Invalid element size  specified."},
        {"element size 0", {{"element-size", "0"}}, "Invalid element size 0 specified."},
        {"string of two",
         {{"element-size", "2"}, {"data-type", "string"}},
         "Invalid element size 2 for non-float data specified."},
        {"'String' is a number type",
         {{"element-size", "2"},
          {"data-type", "String"},
          {"converter", gain},
          {"converter2", gain},
          {"min-values", "-6 -6"},
          {"max-values", "6 6"},
          {"def-values", "0 0"}},
         ""},
        {"second converter missing",
         {{"element-size", "3"}, {"converter", gain}, {"converter3", gain}},
         "Audio parameter converter '' not found."},
        {"path to no converter",
         {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.not-a-converter"}},
         "Audio parameter converter 'shared::audio.paramcvt.not-a-converter' not found."},
        {"missing object",
         {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.nothing"}},
         "Audio parameter converter 'shared::audio.paramcvt.nothing' not found."},
        {"two minimums for three",
         {{"element-size", "3"},
          {"converter", freq},
          {"converter2", freq},
          {"converter3", freq},
          {"min-values", "0 0"},
          {"max-values", "1 1 1"}},
         "Not enough minimum values defined 2 (should be 3)."},
        {"four minimums for three",
         {{"element-size", "3"},
          {"converter", freq},
          {"converter2", freq},
          {"converter3", freq},
          {"min-values", "20  20 20 20"},
          {"max-values", "100 100 100"},
          {"def-values", "50 50 50"}},
         ""},
        {"too few maximums",
         {{"element-size", "2"},
          {"converter", freq},
          {"converter2", freq},
          {"min-values", "20 20"},
          {"max-values", "100"}},
         "Not enough maximum values defined 1 (should be 2)."},
        {"zero range",
         {{"element-size", "2"},
          {"converter", freq},
          {"converter2", freq},
          {"min-values", "20 30"},
          {"max-values", "100 30"}},
         "Zero default min-max values difference detected in element 1."},
        {"no defaults for a number",
         {{"element-size", "1"}, {"converter", freq}, {"min-values", "20"}, {"max-values", "100"}},
         "Default values parsing error."},
        {"empty preset list item",
         {{"element-size", "1"},
          {"converter", freq},
          {"min-values", "20"},
          {"max-values", "100"},
          {"state-names", "@outmeter-presets"}},
         "No state names data available in '@outmeter-presets'."},
        {"string ranges ignore the texts",
         {{"element-size", "1"},
          {"data-type", "string"},
          {"converter", "shared::audio.paramcvt.text"},
          {"min-values", "3"},
          {"max-values", "3"}},
         ""},
    };
    // Surplus limits are ignored and a double blank makes no empty item: "20  20 20 20" is enough
    // for three positions. The range is tested per position, counted from 0, so 20 to 100 passes
    // and 30 to 30 is reported for element 1.
    for (const Case& c : cases) EXPECT_EQ(define(c.attrs), c.error) << c.what;
}

TEST_F(ParamDefErrors, StateNamesAndSwitchValues) {
    struct Case {
        const char* stateNames;
        std::vector<std::string> states;
        std::vector<std::string> shorts;
    };
    // Semicolons separate the items, empty items are dropped and blanks around a name are trimmed.
    // The part behind a bar is the short name; without one the name itself serves. Short names are
    // cut to seven characters, so "Verylongname" gives "Verylon". Text behind a second bar is
    // ignored, and a bar standing alone is taken as a name.
    const Case cases[] = {
        {"A;;B", {"A", "B"}, {"A", "B"}},
        {" Long name |Ab ", {"Long name"}, {"Ab"}},
        {"Verylongname", {"Verylongname"}, {"Verylon"}},
        {"x|Longshortname|z", {"x"}, {"Longsho"}},
        {"|", {"|"}, {""}},
    };
    for (const Case& c : cases) {
        CAudioParamInfo info;
        EXPECT_EQ(takeAll(info.parseStateNames(nullptr, c.stateNames)), "");
        EXPECT_EQ(names(info.stateNames), c.states) << c.stateNames;
        EXPECT_EQ(names(info.shortStateNames), c.shorts) << c.stateNames;
    }

    CAudioParamInfo info;
    // One piece that is not a number discards the whole list, the readable 1 and 3 included.
    info.parseSwitchValues("1,x,3", "a,b,c");
    EXPECT_EQ(info.switchValues.count(), 0);
    EXPECT_EQ(info.switchNames.count(), 0);  // not read
    info.parseSwitchValues("0", "Off");
    CString name;
    // No switch has the value -1, so the 0 seen after the lookup must have been written by it.
    double v = -1;
    EXPECT_TRUE(info.getSwitchName(0.004, name));  // absolute tolerance
    EXPECT_EQ(utf8(name), "Off");
    EXPECT_FALSE(info.getSwitchName(0.006, name));
    EXPECT_TRUE(info.getSwitchValue("Off", v));
    EXPECT_EQ(v, 0);
    // Names are compared with case.
    EXPECT_FALSE(info.getSwitchValue("off", v));
    // A second parse replaces the earlier switches. A difference of 4 from 1000 is accepted
    // although 0.006 was too far from 0, because the tolerance grows with the value.
    info.parseSwitchValues("1000,2000", "Max,Top");
    EXPECT_TRUE(info.getSwitchName(1004, name));  // relative tolerance
    EXPECT_FALSE(info.getSwitchName(1006, name));
    EXPECT_FALSE(info.getSwitchName(2000, name));  // only the first entry is looked up
}

namespace {

// The reader is a plain function and cannot carry state, so the bytes it serves and the request it
// saw live in function statics.
std::vector<uint8_t>& presetListData() {
    static std::vector<uint8_t> data;
    return data;
}
std::string& presetListRequest() {
    static std::string request;
    return request;
}

// Serves the bytes set by the test and notes which item was asked for. The flag goes into the
// noted text as a prefix, so one comparison covers both the scope and the name.
CErrorTrace* testPresetListReader(bool global, const CString& name, CByteBuffer& data) {
    presetListRequest() = (global ? "global:" : "local:") + utf8(name);
    data.resize(static_cast<int32_t>(presetListData().size()));
    // The data pointer of an empty vector may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (!presetListData().empty()) std::memcpy(data.data(), presetListData().data(), presetListData().size());
    return nullptr;
}

struct ReaderScope {
    // The reader is a setting of the whole class. Resetting it in the destructor keeps it out of
    // later tests, also when an assertion leaves the test early.
    ReaderScope() { CAudioParamInfo::setPresetListReader(testPresetListReader); }
    ~ReaderScope() { CAudioParamInfo::setPresetListReader(nullptr); }
};

}  // namespace

TEST(ParamInfo, PresetListStateNames) {
    ReaderScope scope;
    // One entry: the length 3 and then that many bytes. The parser has to step over them to find
    // the next preset's name.
    const std::vector<uint8_t> entryBytes = Bytes().u32(3).raw({1, 2, 3}).b;
    presetListData() = Bytes()
                           .u32(1)
                           .str("Meters")
                           .u32(4)
                           .str("p87x2:dBFS")
                           .u32(0)
                           .str("p87x2:K-20 ;K20")
                           .u32(1)
                           .str("key")
                           .raw(entryBytes)
                           .str("plain;")
                           .u32(0)
                           .str("p87x2:")
                           .u32(0)
                           .b;
    CAudioParamInfo info;
    ASSERT_EQ(takeAll(info.parseStateNames(nullptr, "@outmeter-presets")), "");
    EXPECT_EQ(presetListRequest(), "local:outmeter-presets");
    // The text up to the colon is removed, and what follows a semicolon is the short name:
    // "p87x2:K-20 ;K20" gives "K-20" and "K20". "plain;" is kept whole, semicolon included.
    // "p87x2:" leaves an empty name that still takes its place, so state numbers keep matching
    // preset positions.
    EXPECT_EQ(names(info.stateNames), std::vector<std::string>({"dBFS", "K-20", "plain;", ""}));
    EXPECT_EQ(names(info.shortStateNames), std::vector<std::string>({"dBFS", "K20", "plain;", ""}));

    presetListData() = Bytes().u32(0).b;  // no list: no names, no error
    CAudioParamInfo none;
    // A slash behind the @ asks for the global item and is not part of the item's name.
    EXPECT_EQ(takeAll(none.parseStateNames(nullptr, "@/shared-list")), "");
    EXPECT_EQ(presetListRequest(), "global:shared-list");
    EXPECT_EQ(none.stateNames.count(), 0);

    // The count is signed: a negative one is no list either, whatever follows.
    presetListData() = Bytes().u32(0xFFFFFFFFu).str("B").u32(0x10000000u).b;
    CAudioParamInfo negative;
    // The word reads as -1. Going on would meet a preset count far beyond the data and fail, so an
    // empty result shows that reading stopped at the first word.
    EXPECT_EQ(takeAll(negative.parseStateNames(nullptr, "@negative-list")), "");
    EXPECT_EQ(negative.stateNames.count(), 0);
    EXPECT_EQ(negative.shortStateNames.count(), 0);

    // A preset's entry count is signed as the bank reader reads it: below 1
    // is no entries, and the list reads as it does for the registries.
    presetListData() = Bytes().u32(1).str("B").u32(2).str("p:Neg").u32(0xFFFFFFFFu).str("p:Next").u32(0).b;
    CAudioParamInfo noEntries;
    EXPECT_EQ(takeAll(noEntries.parseStateNames(nullptr, "@entries")), "");
    // The entry count of "p:Neg" reads as -1. Taken as no entries, it leaves the position right
    // behind it, where "p:Next" begins.
    EXPECT_EQ(names(noEntries.stateNames), std::vector<std::string>({"Neg", "Next"}));

    presetListData() = Bytes().u32(1).str("B").u32(0x10000000u).b;  // more presets than bytes
    CAudioParamInfo bad;
    // 0x10000000 is 268435456. The count is compared with the bytes left, so a wild number gives
    // an error at once.
    EXPECT_EQ(takeMessage(bad.parseStateNames(nullptr, "@x")), "Preset count 268435456 does not fit the 0 bytes left.");
}

namespace {

std::vector<uint8_t> saveInfo(const CAudioParamInfo& info) {
    return written([&](COutputStream& o) { return info.save(o); });
}

// The pointer is passed by reference because loadShared may change it: a null pointer receives a
// new record, an existing record is refilled, and a failure leaves null.
CErrorTrace* loadShared(CAudioParamInfo*& info, const std::vector<uint8_t>& bytes) {
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    return CAudioParamInfo::loadShared(info, in);
}

}  // namespace

TEST(ParamInfo, MessageFormRoundTrip) {
    for (const char* param : {"band", "in-channel-names", "blob", "mix"}) {
        const CAudioParamInfo& info = paramInfo(param);
        const std::vector<uint8_t> bytes = saveInfo(info);
        CAudioParamInfo* back = nullptr;
        ASSERT_EQ(takeAll(loadShared(back, bytes)), "") << param;
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->isGlobal, info.isGlobal);
        EXPECT_EQ(back->isStorable, info.isStorable);
        EXPECT_EQ(back->isPersistent, info.isPersistent);
        EXPECT_EQ(utf8(back->visualName), utf8(info.visualName));
        EXPECT_EQ(utf8(back->name), utf8(info.name));
        EXPECT_EQ(utf8(back->registryName), utf8(info.registryName));
        EXPECT_EQ(back->elementSize, info.elementSize);
        EXPECT_EQ(back->dataType, info.dataType);
        EXPECT_EQ(back->isSingleGroup, info.isSingleGroup);
        EXPECT_EQ(back->isSingleElement, info.isSingleElement);
        // The message holds converter paths, which have to lead back to the same shared objects.
        for (int32_t i = 0; i < info.elementSize; ++i) EXPECT_EQ(back->getConverter(i), info.getConverter(i)) << param;
        EXPECT_EQ(values(back->minValues), values(info.minValues));
        EXPECT_EQ(values(back->maxValues), values(info.maxValues));
        EXPECT_EQ(names(back->stateNames), names(info.stateNames));
        EXPECT_EQ(names(back->shortStateNames), names(info.shortStateNames));
        EXPECT_EQ(values(back->switchValues), values(info.switchValues));
        EXPECT_EQ(names(back->switchNames), names(info.switchNames));
        EXPECT_EQ(back->defaultValues.getDefaultCount(), info.defaultValues.getDefaultCount());
        EXPECT_EQ(saveInfo(*back), bytes) << param;  // every field, item texts included
        // Reloading in place replaces the record's contents.
        ASSERT_EQ(takeAll(loadShared(back, saveInfo(paramInfo("range-low")))), "");
        // "band" has state names and "range-low" has none, so names left from the first load would
        // show here.
        EXPECT_EQ(back->stateNames.count(), 0);
        EXPECT_EQ(saveInfo(*back), saveInfo(paramInfo("range-low")));
        // The records come from the pool, so they go back through poolDelete and not through
        // delete.
        poolDelete(back);
    }
}

TEST(ParamInfo, MessageFormLayout) {
    const std::vector<uint8_t> bytes = saveInfo(paramInfo("mix"));
    // Version and flags, three names, format, one position, no states, one
    // switch, then the default values' record.
    const std::vector<uint8_t> expect = Bytes()
                                            .u32s({1, 0, 0, 0})
                                            .str("")
                                            .str("audio.params.mix")
                                            .str("")
                                            .u32s({1, 0, 0, 0})
                                            .str("shared::audio.paramcvt.percent")
                                            .f64(0)
                                            .f64(1)
                                            .u32s({0, 1})
                                            .f64(0)
                                            .str("Off")
                                            .u32s({1, 1, 0, 1, 1})
                                            .f64(0)
                                            .b;
    // The fields carry no markers, so one added or moved word shifts everything behind it. In the
    // second group of four words the first two are the element size 1 and the data type 0, a
    // number.
    EXPECT_EQ(bytes, expect);
}

TEST(ParamInfo, BadMessagesLeaveNoRecord) {
    const std::vector<uint8_t> good = saveInfo(paramInfo("band"));
    std::vector<uint8_t> version2 = good;
    // The message begins with the version word, lowest byte first, so changing this one byte turns
    // version 1 into 2.
    version2[0] = 2;
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
    // One value position, then a state count beyond the bytes left.
    std::vector<uint8_t> manyStates = Bytes()
                                          .u32s({1, 0, 0, 0})
                                          .str("")
                                          .str("x")
                                          .str("")
                                          .u32s({1, 0, 0, 0})
                                          .str("shared::audio.paramcvt.real")
                                          .f64(0)
                                          .f64(1)
                                          .u32(0x20000000u)
                                          .b;
    // Element size 2 with data type 1, a string. The record ends here because the format has to be
    // refused before a converter is read.
    std::vector<uint8_t> badFormat = Bytes().u32s({1, 0, 0, 0}).str("").str("x").str("").u32s({2, 1, 0, 0}).b;
    std::vector<uint8_t> badConverter = Bytes()
                                            .u32s({1, 0, 0, 0})
                                            .str("")
                                            .str("x")
                                            .str("")
                                            .u32s({1, 0, 0, 0})
                                            .str("shared::audio.nothing")
                                            .f64(0)
                                            .f64(1)
                                            .b;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;  // "*" for any failure
    };
    // 0x20000000 is 536870912. Only the truncated record accepts any message, as its text depends
    // on the field that the cut hits.
    const Case cases[] = {
        {"version 2", version2, "Unsupported data set version 2."},
        {"truncated", truncated, "*"},
        {"state count", manyStates, "State count 536870912 does not fit the 0 bytes left."},
        {"string of two", badFormat, "Invalid parameter format (esize=2, dtype=1)."},
        {"unknown converter", badConverter, "Audio parameter converter 'shared::audio.nothing' not found."},
    };
    for (const Case& c : cases) {
        CAudioParamInfo* info = poolNew<CAudioParamInfo>();  // an existing record is destroyed too
        const std::string err = takeMessage(loadShared(info, c.bytes));
        if (c.error == "*")
            EXPECT_NE(err, "") << c.what;
        else
            EXPECT_EQ(err, c.error) << c.what;
        // The null pointer tells the caller that nothing is left to use or to give back to the
        // pool.
        EXPECT_EQ(info, nullptr) << c.what;
    }
}
