// Dynamic colours and the palette: the colour data's update rule, gradients
// and stored form, the colours' attributes and names, the palette value
// (apply, write, damaged values), the cache (record, settings store,
// damaged caches), lookups and the colour editor's list.
#include "UI/CDynamicPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UIParamTestUtil.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// Packs the first three bytes of a 4-byte entry, so 3a 3d 42 gives 0x3a3d42. A missing ramp or one
// not built yet gives -1, which no packed colour can equal. `entry` is not checked; the tests use
// 0 to 255.
int32_t rgbAt(const CColorRamp* c, int32_t entry) {
    if (!c || !c->entries) return -1;
    const uint8_t* e = c->entries + entry * 4;
    return e[0] << 16 | e[1] << 8 | e[2];
}

// Two ramps without entries do not count as equal, so a table that was not built cannot pass a
// comparison by accident.
bool sameEntries(const CColorRamp& a, const CColorRamp& b) {
    return a.entries && b.entries && std::equal(a.entries, a.entries + CColorRamp::kEntryBytes, b.entries);
}

// Copies what was written so far and leaves the writer usable; the cache test calls it twice on
// the same writer.
Bytes bytesOf(CWriteSeqBuffer& w) {
    Bytes out(static_cast<size_t>(w.getSize()));
    w.copyTo(out.data());
    return out;
}

// A palette value written record by record.
struct ValueRecord {
    const char* name;
    double brightness, contrast, opacity;
    // The first of the three tones of a record; paletteValue() writes the other two as -1.
    int32_t tone;
};
// Builds the stored form by hand: a 4-byte version, then per record the name (4-byte length and
// characters), three doubles and three 32-bit tones. A record for "Panel" takes 4 + 5 + 36 = 45
// bytes. `terminated` false leaves out the end mark, for tests of values cut short.
Bytes paletteValue(uint32_t version, const std::vector<ValueRecord>& records, bool terminated = true) {
    CWriteSeqBuffer w;
    EXPECT_EQ(takeAll(w.writeUInt32(version)), "");
    for (const ValueRecord& r : records) {
        EXPECT_EQ(takeAll(w.writeString(CString(r.name))), "");
        EXPECT_EQ(takeAll(w.writeDouble(r.brightness)), "");
        EXPECT_EQ(takeAll(w.writeDouble(r.contrast)), "");
        EXPECT_EQ(takeAll(w.writeDouble(r.opacity)), "");
        for (int32_t t : {r.tone, -1, -1}) {
            EXPECT_EQ(takeAll(w.writeInt32(t)), "");
        }
    }
    // An empty name ends the list of records.
    if (terminated) {
        EXPECT_EQ(takeAll(w.writeString(CString())), "");
    }
    return bytesOf(w);
}

// Also the name of the file in the settings folder, which ACacheFileWithBadContentIsMovedAside
// writes directly.
const CString kCacheKey("ui-palette-cache");
// Reading, writing and the content rule have to use the same tag.
const uint32_t kAdat = makeTag("adat");

// An empty vector stores an empty item, which the tests use as "no cache".
void writeCacheItem(const Bytes& bytes) {
    CByteBuffer b(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), b.data());
    EXPECT_TRUE(appDataLocal()->write(kCacheKey, b, nullptr, kAdat));
}
Bytes readCacheItem() {
    CByteBuffer b;
    appDataLocal()->read(kCacheKey, b, kAdat, false);
    return Bytes(b.data(), b.data() + b.size());
}

// The total of the revisions of every table of a colour name.
int32_t revisions(CDynamicPalette* p, const char* name) {
    // Loaded tables start at version 0 and each rebuild adds one, so a total of 0 means that
    // nothing was computed since loading. An unknown name gives -1 to keep it apart from that.
    CDynamicColorData* d = p->findColorData(CString(name));
    if (!d) return -1;
    int32_t n = d->getHoverTable() ? d->getHoverTable()->version : 0;
    for (int32_t i = 0; i < d->getTableCount(); ++i) n += d->getTable(i)->version;
    return n;
}

// The parameter "palette" of the shared tree: raw data, one element;
// storable, so that an edit gesture on it leaves an undo step.
void addPaletteParams(CObject* main) {
    CObject* group = uiparamtest::makeChild(main, "core:object", "uicolor-params");
    uiparamtest::makeChild(group, "audio:param", "palette",
                           {{"visual-name", "Palette"},
                            {"element-size", "1"},
                            {"data-type", "raw"},
                            {"converter", uiparamtest::kTextConverter},
                            {"is-global", "true"},
                            {"is-single-group", "true"},
                            {"is-single-element", "true"},
                            {"is-storable", "true"}});
}

// Class ids, the shared tree and a settings folder of the binary's own.
void setUpBinary() {
    uiparamtest::registerWithSharedRoot({uiparamtest::classEntry<CTestWindow>("test:window")}, [](CObject* shared) {
        uiparamtest::buildDefinitions(shared, addPaletteParams, "Front");
    });
    qeltest::usePrivatePrefsFolder("tesk-palette-tests");
}

// Builds "palette" under `ui` as a description builds it: its colour list,
// a group title, "Panel" (hoverable, with the derived "PanelGradient" and
// the alias "PanelBack"), "PanelText", "SimpleFrame" (defaults from
// "PanelText"), a second group with the switch "FlatPanels" and the 16-step
// "Alarm". The listeners "events" and "param" (made by the fixtures) count
// "dynamic-palette-updated" and "palette-updated-from-param".
class PaletteBuilder {
protected:
    static CObject* make(CObject* owner, const char* tag, const char* name, AttrPairs attrs = {}) {
        return uiparamtest::makeChild(owner, tag, name, attrs);
    }
    // Sets an attribute the way an edit does and returns the error text, "" for success.
    static std::string set(CObject* o, const char* name, const char* text) {
        return takeAll(o->setAttribute(CString(name), CString(text), true));
    }
    // The listeners refer to "ui.palette" by name and are made before build() creates it. Clearing
    // the journal afterwards makes the counts start at 0.
    void listen(CObject* at) {
        make(at, "test:window", "events")->listenObject("ui.palette", "dynamic-palette-updated", "probe");
        make(at, "test:window", "param")->listenObject("ui.palette", "palette-updated-from-param", "probe");
        journal().clear();
    }

    // `withParam`: the child ".ui-param-palette" on the bridge
    // "ui.uicolor-palette-bridge".
    std::string build(const char* name, bool withParam = false) {
        // The steps depend on their order: the attribute "color-list" is set before init(), the
        // children are added after createChilds(), and initChilds() runs last, when every colour
        // exists. Each step is skipped once one has failed, and the first error text is returned.
        CObject* p = nullptr;
        std::string err = takeAll(ui->addChild(&p, CString("ui:dynamic-palette"), CString(name), false));
        if (!err.empty()) return err;
        // Stored before the remaining steps, so after a failed build the pointer already refers to
        // the new palette and not to an earlier one.
        palette = dynamic_cast<CDynamicPalette*>(p);
        err = takeAll(p->setAttribute(CString("color-list"), CString(".color-list"), false));
        if (err.empty()) err = takeAll(p->init());
        if (err.empty()) err = takeAll(p->createChilds());
        if (!err.empty()) return err;
        // Comes before the colours, and needs the bridge to exist already under "ui".
        if (withParam) make(p, "ui:ui-param", "ui-param-palette", {{"bridge", "ui.uicolor-palette-bridge"}});
        list = static_cast<CValueList*>(make(p, "ui:value-list-manual", "color-list"));
        make(p, "core:object", "group-title", {{"title", "Base colors"}});
        std::string e = makePaletteColor(
            p, palette, "Panel", "3a3d42",
            {{"editable-features", "btco"}, {"title", "Panel"}, {"is-hoverable", "true"}, {"hover-brightness", "6"}});
        if (e.empty())
            e = makePaletteColor(p, palette, "PanelText", "d0d0d0",
                                 {{"editable-features", "tco"}, {"title", "Panel text"}});
        // "PanelText" is made first, since this colour takes its defaults from it.
        if (e.empty())
            e = makePaletteColor(p, palette, "SimpleFrame", "000000",
                                 {{"editable-features", "tco"},
                                  {"copy-default-from", "PanelText"},
                                  {"contrast", "0.2"},
                                  {"title", "Simple frame"}});
        if (!e.empty()) return e;
        // The next two colours are children of "Panel": the gradient takes the tone of its parent
        // through an expression, and the alias shows the parent itself.
        CObject* panel = p->findChild(CString("Panel"));
        e = makePaletteColor(panel, palette, "PanelGradient", "{*/^ tone}", {{"opacity", "0.7"}});
        if (e.empty()) e = makePaletteColor(panel, palette, "PanelBack", "", {{"is-copy-parent-color", "true"}});
        if (!e.empty()) return e;
        make(p, "core:object", "group-title", {{"title", "Visual features"}});
        // A group without a title; ColourListHoldsGroupTitlesAndEditableColours expects no line
        // for it.
        make(p, "core:object", "untitled");
        e = makePaletteColor(p, palette, "FlatPanels", "808080",
                             {{"brightness", "60"}, {"editable-features", "be"}, {"title", "Flat panels"}});
        // "Alarm" has no editable features, so it is missing from the colour list and from written
        // values.
        if (e.empty())
            e = makePaletteColor(p, palette, "Alarm", "fe5555", {{"tone2", "000000"}, {"gradient-size", "16"}});
        if (e.empty()) e = takeAll(p->initChilds());
        return e;
    }
    // An alias name gives the colour it stands for, so obj("PanelBack") equals obj("Panel"). An
    // unknown name gives nullptr.
    CDynamicColor* obj(const char* name) { return palette->findColorObject(CString(name)); }
    static int count(const char* listener) {
        int n = 0;
        // Compares whole journal lines, trailing space included, so "events" and "param" are
        // counted apart although both use "probe".
        for (const std::string& l : journal())
            if (l == std::string(listener) + " probe ") ++n;
        return n;
    }
    std::string apply(const Bytes& value) {
        return takeAll(palette->applyPaletteValueData(value.data(), static_cast<int64_t>(value.size())));
    }
    // A value of version 1 without records: it puts the colours in use and leaves them at their
    // defaults.
    std::string applyEmpty() { return apply(paletteValue(1, {})); }
    Bytes written() {
        CWriteSeqBuffer w;
        EXPECT_EQ(takeAll(palette->writePaletteValue(w)), "");
        return bytesOf(w);
    }

    // Set by the fixture before build(), which adds the palette to it.
    CObject* ui = nullptr;
    // Tests that destroy the palette without building a new one set this to nullptr; TearDown
    // works on the root alone.
    CDynamicPalette* palette = nullptr;
    CValueList* list = nullptr;
};

// The palette in a tree of its own, without a parameter; no cache stored.
class DynamicPaletteTest : public ::testing::Test, protected PaletteBuilder {
protected:
    void SetUp() override {
        setUpBinary();
        // Removes what an earlier test may have stored, since the palette reads the cache while it
        // is built.
        writeCacheItem({});
        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        ui = make(root, "core:object", "ui");
        listen(root);
        ASSERT_EQ(build("palette"), "");
    }
    void TearDown() override { root->destroy(); }

    CObject* root = nullptr;
};

// --- colour data

TEST(DynamicColorDataTest, RebuildsOnlyWhenAValueReallyChanged) {
    struct Case {
        const char* what;
        int32_t tone;
        double brightness, contrast, opacity, hover;
        bool rebuilt;
    };
    // One step of the last bit: within the relative tolerance.
    const double noisy = std::nextafter(5.0, 6.0);
    // The rows form a chain: each one is compared with the state the previous rows left. That is
    // why brightness stays at 5.001 after its own row, so that only one value differs at a time.
    const Case cases[] = {
        {"same", 0x102030, 5, 0.5, 1, 6, false},          {"relative noise", 0x102030, noisy, 0.5, 1, 6, false},
        {"brightness", 0x102030, 5.001, 0.5, 1, 6, true}, {"contrast", 0x102030, 5.001, 0.6, 1, 6, true},
        {"opacity", 0x102030, 5.001, 0.6, 0.9, 6, true},  {"hover", 0x102030, 5.001, 0.6, 0.9, 7, true},
        {"tone", 0x102031, 5.001, 0.6, 0.9, 7, true},     {"same again", 0x102031, 5.001, 0.6, 0.9, 7, false},
    };
    // One table and a hover table.
    CDynamicColorData d(1, true);
    ASSERT_TRUE(d.update(0x102030, -1, -1, 5, 0.5, 1, 6));
    for (const Case& c : cases) {
        const int32_t before = d.getTable(0)->version;
        EXPECT_EQ(d.update(c.tone, -1, -1, c.brightness, c.contrast, c.opacity, c.hover), c.rebuilt) << c.what;
        // A rebuild raises the version by exactly one and a refused update leaves it alone, so
        // users of a table can detect a change from it.
        EXPECT_EQ(d.getTable(0)->version, before + (c.rebuilt ? 1 : 0)) << c.what;
    }
    // The creation values themselves build nothing.
    CDynamicColorData fresh(1, false);
    // Equal to the values of a new object, so there is no change and the table stays without
    // entries.
    EXPECT_FALSE(fresh.update(-1, -1, -1, -1.0, -1.0, -1.0, 0.0));
    EXPECT_EQ(fresh.getTable(0)->entries, nullptr);
}

TEST(DynamicColorDataTest, GradientStepsMixTheTonesAndHoverAddsBrightness) {
    CDynamicColorData d(16, true);
    ASSERT_TRUE(d.update(0xfe5555, 0x000000, -1, 0, 0.5, 1, 6));
    struct Case {
        int32_t table, r, g, b;
    };
    // Table i of 16 lies i/15 of the way from the first tone to the second. For table 8, red is
    // 254 * 7/15 = 118.5, rounded to 119, and green and blue are 85 * 7/15 = 39.7, rounded to 40.
    const Case cases[] = {{0, 254, 85, 85}, {8, 119, 40, 40}, {15, 0, 0, 0}};
    for (const Case& c : cases) {
        CColorRamp expected;
        CColor::buildAdjustTable(expected, c.r, c.g, c.b, 0.5, 1, 0);
        EXPECT_TRUE(sameEntries(*d.getTable(c.table), expected)) << c.table;
    }
    CColorRamp hover;
    // The hover table comes from the first tone, with the hover brightness 6 added to the
    // brightness 0.
    CColor::buildAdjustTable(hover, 254, 85, 85, 0.5, 1, 6);
    EXPECT_TRUE(sameEntries(*d.getHoverTable(), hover));

    // Three tones: the middle table is tone2, the last tone3; no tone is white.
    CDynamicColorData three(3, false);
    ASSERT_TRUE(three.update(-1, 0x204060, 0x000000, 0, 1.0, 1, 0));
    // Entry 255 carries the full colour of a ramp, so it is the one to compare with a tone.
    EXPECT_EQ(rgbAt(three.getTable(0), 255), 0xffffff);
    EXPECT_EQ(rgbAt(three.getTable(2), 255), 0x000000);
    // Contrast 1: every entry equals the full colour.
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(rgbAt(three.getTable(1), i), rgbAt(three.getTable(1), 255)) << i;
}

TEST(DynamicColorDataTest, RecordRoundTripsAndRefusesWhatCannotFit) {
    CDynamicColorData d(2, true);
    ASSERT_TRUE(d.update(0x336699, 0x000000, -1, -3, 0.4, 0.8, 6));
    CWriteSeqBuffer w;
    ASSERT_EQ(takeAll(d.save(w)), "");
    const Bytes record = bytesOf(w);
    // 48 bytes of header, two tables of 776 bytes, one flag byte and the hover table: 2377 bytes.
    // The header holds four doubles, three tones and the table count, which therefore sits at
    // offset 44.
    ASSERT_EQ(record.size(), 48u + 2 * 776 + 1 + 776);

    // Starts with no tables and no hover table, so the shape after loading comes from the record.
    CDynamicColorData copy(0, false);
    CMemoryReader in(record.data(), static_cast<int32_t>(record.size()));
    ASSERT_EQ(takeAll(copy.load(in)), "");
    // Exact comparison is right here, because doubles are stored bit for bit and not as text.
    EXPECT_EQ(copy.brightness, -3);
    EXPECT_EQ(copy.contrast, 0.4);
    EXPECT_EQ(copy.opacity, 0.8);
    EXPECT_EQ(copy.hoverBrightness, 6);
    EXPECT_EQ(copy.tone, 0x336699);
    EXPECT_EQ(copy.tone2, 0);
    EXPECT_EQ(copy.tone3, -1);
    ASSERT_EQ(copy.getTableCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(sameEntries(*copy.getTable(i), *d.getTable(i)));
        // Loading does not count as a rebuild, although the tables of `d` are at version 1.
        // revisions() depends on this.
        EXPECT_EQ(copy.getTable(i)->version, 0);
        EXPECT_DOUBLE_EQ(copy.getTable(i)->opacity, 0.8);
    }
    ASSERT_NE(copy.getHoverTable(), nullptr);
    EXPECT_TRUE(sameEntries(*copy.getHoverTable(), *d.getHoverTable()));

    // A record without hover table removes the one there is.
    CDynamicColorData plain(1, false);
    CWriteSeqBuffer pw;
    ASSERT_EQ(takeAll(plain.save(pw)), "");
    const Bytes plainRecord = bytesOf(pw);
    CMemoryReader pin(plainRecord.data(), static_cast<int32_t>(plainRecord.size()));
    ASSERT_EQ(takeAll(copy.load(pin)), "");
    EXPECT_EQ(copy.getTableCount(), 1);
    EXPECT_EQ(copy.getHoverTable(), nullptr);

    struct Damage {
        const char* what;
        uint32_t count;
        size_t keep;  // bytes of the record kept
    };
    // The first two rows claim more tables than there are bytes: four tables need 3104 bytes, and
    // 2329 follow the header. The last two keep the true count and cut the record, in the second
    // table at byte 924 and right before the hover flag at byte 1600.
    const Damage damages[] = {
        {"count beyond the bytes", 0x7fffffff, record.size()},
        {"count past the hover table", 4, record.size()},
        {"cut in a table", 2, 48 + 776 + 100},
        {"cut before the hover flag", 2, 48 + 2 * 776},
    };
    for (const Damage& c : damages) {
        Bytes bad(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.keep));
        // Overwrites the table count in the header. For the rows with count 2 this changes
        // nothing.
        std::memcpy(bad.data() + 44, &c.count, 4);
        // Five tables, a number that no row claims, so that a resize before the refusal would be
        // noticed.
        CDynamicColorData target(5, false);
        CMemoryReader bin(bad.data(), static_cast<int32_t>(bad.size()));
        const std::string err = takeAll(target.load(bin));
        EXPECT_NE(err, "") << c.what;
        if (c.count > 2) {
            EXPECT_EQ(target.getTableCount(), 5) << c.what << ": refused before sizing";
        }
    }
}

// --- colours

TEST_F(DynamicPaletteTest, EditableFeaturesAndHoverNames) {
    struct Case {
        const char* features;
        // In the order brightness, contrast, switch, opacity, tone.
        bool b, c, e, o, t;
    };
    // Letters add a feature, those after "-" remove it and "+" returns to adding. "tco-o" keeps
    // tone and contrast, "bcto-bc" keeps tone and opacity, and in "-b+o" there is no brightness to
    // remove.
    const Case cases[] = {
        {"tco-o", false, true, false, false, true},   {"be", true, false, true, false, false},
        {"", false, false, false, false, false},      {"-b+o", false, false, false, true, false},
        {"bcto-bc", false, false, false, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "F" + std::to_string(n++);
        ASSERT_EQ(makePaletteColor(palette, palette, name.c_str(), "", {{"editable-features", c.features}}), "");
        CDynamicColor* x = obj(name.c_str());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->isBrightnessEditable(), c.b) << c.features;
        EXPECT_EQ(x->isContrastEditable(), c.c) << c.features;
        EXPECT_EQ(x->isSwitchable(), c.e) << c.features;
        EXPECT_EQ(x->isOpacityEditable(), c.o) << c.features;
        EXPECT_EQ(x->isToneEditable(), c.t) << c.features;
        // The switch alone does not make a colour editable, so "e" is left out of the sum.
        EXPECT_EQ(x->isEditable(), c.b || c.c || c.o || c.t) << c.features;
    }
    // rfind with position 0 tests for a prefix; the error text continues with its trace after the
    // message.
    EXPECT_EQ(makePaletteColor(palette, palette, "Bad", "", {{"editable-features", "t c"}})
                  .rfind("Invalid characters in editable-features attribute.\n", 0),
              0u);
    // A refused colour leaves neither an object nor a data entry behind.
    EXPECT_EQ(obj("Bad"), nullptr);
    EXPECT_EQ(palette->findColorData(CString("Bad")), nullptr);

    // A name with an underscore between other characters gets "Hover" appended, other names
    // "_Hover". Underscores at the ends do not count, so "_Panel_" becomes "_Panel__Hover". The
    // empty name gives plain "Hover".
    const std::pair<const char*, const char*> names[] = {
        {"Panel", "Panel_Hover"},
        {"Button_Active", "Button_ActiveHover"},
        {"_Panel_", "_Panel__Hover"},
        {"A__B", "A__BHover"},
        {"", "Hover"},
    };
    for (const auto& p : names) EXPECT_EQ(utf8(CDynamicColor::makeHoverName(CString(p.first))), p.second);
}

// Parsing takes one to six hex digits in either case without a prefix, so "ff" is 0x0000ff;
// everything else gives -1, the value for "no tone". Formatting pads to six digits, which keeps
// the leading zero of "0a0b0c", and turns -1 into an empty text.
TEST_F(DynamicPaletteTest, PackedColourTexts) {
    const std::pair<const char*, int32_t> texts[] = {
        {"f6edce", 0xf6edce}, {"F6EDCE", 0xf6edce}, {"ff", 0xff},    {"", -1},
        {"#ff0000", -1},      {"12x456", -1},       {"1234567", -1},
    };
    for (const auto& t : texts) EXPECT_EQ(CDynamicColor::parseColorHex(CString(t.first)), t.second) << t.first;
    EXPECT_EQ(utf8(CDynamicColor::formatColorHex(0x0a0b0c)), "0a0b0c");
    EXPECT_EQ(utf8(CDynamicColor::formatColorHex(-1)), "");
}

TEST_F(DynamicPaletteTest, ColoursWaitForTheValueAndAliasesShowTheirOwner) {
    // Nothing computed yet: the placeholder grey.
    EXPECT_FALSE(obj("Panel")->isActive());
    // This grey differs from the 0x454545 returned for unknown names, so the test can tell a
    // waiting colour from a missing one.
    EXPECT_EQ(rgbAt(palette->findColor(CString("Panel"), 0.0), 255), 0x404040);
    ASSERT_EQ(applyEmpty(), "");
    EXPECT_TRUE(obj("Panel")->isActive());
    CColorRamp* panel = palette->findColor(CString("Panel"), 0.0);
    EXPECT_EQ(rgbAt(panel, 255), 0x3a3d42);
    // The same pointer, not an equal copy: an alias has no table or data of its own.
    EXPECT_EQ(palette->findColor(CString("PanelBack"), 0.0), panel);
    EXPECT_EQ(obj("PanelBack"), obj("Panel"));
    EXPECT_EQ(palette->findColorData(CString("PanelBack")), nullptr);
    // Hover names: the owner's hover table.
    CColorRamp* hover = obj("Panel")->getColorData()->getHoverTable();
    EXPECT_EQ(palette->findColor(CString("Panel_Hover"), 0.0), hover);
    EXPECT_EQ(palette->findColor(CString("PanelBack_Hover"), 0.0), hover);
    // No hover table: the gradient table.
    EXPECT_EQ(palette->findColor(CString("PanelText_Hover"), 0.0), palette->findColor(CString("PanelText"), 0.0));
    // The derived colour follows the tone at a fixed opacity.
    EXPECT_EQ(rgbAt(palette->findColor(CString("PanelGradient"), 0.0), 255), 0x3a3d42);
    // The opacity comes from the colour's own attribute and does not follow "Panel", unlike the
    // tone.
    EXPECT_DOUBLE_EQ(palette->findColor(CString("PanelGradient"), 0.0)->opacity, 0.7);

    // Starts after the lookups of known names, so the single expected line belongs to the unknown
    // one.
    CLogCapture log;
    CColorRamp* fallback = palette->findColor(CString("Nothing"), 0.0);
    EXPECT_EQ(fallback, palette->getDefaultColor());
    EXPECT_EQ(rgbAt(fallback, 255), 0x454545);
    EXPECT_DOUBLE_EQ(fallback->opacity, 1.0);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Color not found: 'Nothing' // ui.palette"});

    // Gradient positions.
    const std::pair<double, int32_t> positions[] = {{0.0, 0}, {1.0, 15}, {1.1, 0}, {-0.02, 0}, {0.5, 8}, {0.49, 7}};
    // Sixteen tables cover the positions 0 to 1. A position outside that range gives the first
    // table and is not moved to the nearer end: 1.1 gives table 0, not 15.
    CDynamicColorData* alarm = palette->findColorData(CString("Alarm"));
    for (const auto& p : positions)
        EXPECT_EQ(palette->findColor(CString("Alarm"), p.first), alarm->getTable(p.second)) << p.first;
}

TEST_F(DynamicPaletteTest, AliasBelowANonColourFails) {
    CObject* group = palette->findChild(CString("group-title"));
    // The alias needs a colour as its direct owner; a plain group and the palette itself are both
    // refused.
    for (CObject* owner : {group, static_cast<CObject*>(palette)}) {
        const std::string err = makePaletteColor(owner, palette, "Stray", "", {{"is-copy-parent-color", "true"}});
        EXPECT_EQ(err.rfind("Parent dynamic color not found.\n", 0), 0u) << err;
    }
    // A gradient has at least one table, so the size 0 is refused and no object stays behind.
    EXPECT_EQ(makePaletteColor(palette, palette, "Flat", "", {{"gradient-size", "0"}})
                  .rfind("Gradient size not defined.\n", 0),
              0u);
    EXPECT_EQ(obj("Stray"), nullptr);
    EXPECT_EQ(obj("Flat"), nullptr);
}

// --- the palette value

TEST_F(DynamicPaletteTest, ValueRecordsSetEditableAttributesOnly) {
    // The four records cover an alias, a colour with restricted features, a name no colour has,
    // which is passed over without an error, and a switch.
    ASSERT_EQ(apply(paletteValue(1, {{"PanelBack", 7, 0.3, 0.9, 0x112233},
                                     {"PanelText", 9, 0.6, 0.5, 0x445566},
                                     {"Unknown", 1, 1, 1, 0},
                                     {"FlatPanels", -5, 0.1, 0.2, 0x000001}})),
              "");
    // The alias name reaches its owner.
    EXPECT_EQ(obj("Panel")->getAttrDouble("brightness"), 7);
    // Tones are kept as attribute text in six hex digits.
    EXPECT_EQ(utf8(obj("Panel")->getAttrString("tone")), "112233");
    EXPECT_TRUE(obj("Panel")->isFromPaletteValue());
    // "tco": brightness stays.
    EXPECT_EQ(obj("PanelText")->getAttrDouble("brightness"), 0);
    EXPECT_EQ(obj("PanelText")->getAttrDouble("contrast"), 0.6);
    // "be": brightness only; the switch turned off.
    EXPECT_EQ(obj("FlatPanels")->getAttrDouble("brightness"), -5);
    // Still the default, although the record carried 0.1.
    EXPECT_EQ(obj("FlatPanels")->getAttrDouble("contrast"), 0.5);
    // The brightness doubles as the state of the switch: 60 is on, -5 is off.
    EXPECT_FALSE(obj("FlatPanels")->isEnabled());
    // Missing from the value: the copy-default-from colour's current values.
    EXPECT_EQ(utf8(obj("SimpleFrame")->getAttrString("tone")), "445566");
    EXPECT_EQ(obj("SimpleFrame")->getAttrDouble("contrast"), 0.6);
    EXPECT_FALSE(obj("SimpleFrame")->isFromPaletteValue());
    // The derived colour followed.
    EXPECT_EQ(utf8(obj("PanelGradient")->getAttrString("tone")), "112233");
    // The event is sent once per applied value, however many colours it changed.
    EXPECT_EQ(count("events"), 1);
    EXPECT_FALSE(palette->isApplying());
    EXPECT_TRUE(palette->isCacheDirty());
}

TEST_F(DynamicPaletteTest, AnotherVersionResetsEveryEditableColour) {
    ASSERT_EQ(apply(paletteValue(1, {{"Panel", 7, 0.3, 0.9, 0x112233}, {"FlatPanels", -5, 0.1, 0.2, 1}})), "");
    // Records of a value with another version are not used: "Panel" goes back to its creation tone
    // 3a3d42, not to 445566. "FlatPanels" had been switched off and is on again.
    ASSERT_EQ(apply(paletteValue(2, {{"Panel", 9, 0.3, 0.9, 0x445566}})), "");
    EXPECT_EQ(obj("Panel")->getAttrDouble("brightness"), 0);
    EXPECT_EQ(utf8(obj("Panel")->getAttrString("tone")), "3a3d42");
    EXPECT_EQ(obj("FlatPanels")->getAttrDouble("brightness"), 60);
    EXPECT_TRUE(obj("FlatPanels")->isEnabled());
    EXPECT_FALSE(obj("Panel")->isFromPaletteValue());
    EXPECT_EQ(count("events"), 2);
}

TEST_F(DynamicPaletteTest, OutOfRangeAndNonFiniteRecords) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double brightness, contrast, opacity;
        double outBrightness, outContrast, outOpacity;  // Panel afterwards
    };
    // Contrast and opacity are limited to 0 to 1, while the brightness passes unchanged. A value
    // that is not finite drops the whole record; "Panel" then counts as missing from the value and
    // returns to its defaults 0, 0.5 and 1, not to the result of the row before.
    const Case cases[] = {
        {"clamped high", 4, 3, 7, 4, 1, 1},
        {"clamped low", -4, -0.5, -2, -4, 0, 0},
        {"nan brightness skips", nan, 0.3, 0.3, 0, 0.5, 1},
        {"infinite contrast skips", 3, inf, 0.3, 0, 0.5, 1},
        {"infinite opacity skips", 3, 0.3, -inf, 0, 0.5, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(apply(paletteValue(1, {{"Panel", c.brightness, c.contrast, c.opacity, 0x3a3d42}})), "") << c.what;
        EXPECT_EQ(obj("Panel")->getAttrDouble("brightness"), c.outBrightness) << c.what;
        EXPECT_EQ(obj("Panel")->getAttrDouble("contrast"), c.outContrast) << c.what;
        EXPECT_EQ(obj("Panel")->getAttrDouble("opacity"), c.outOpacity) << c.what;
    }
}

TEST_F(DynamicPaletteTest, ValueEndingEarlyStillActivatesAndAnnounces) {
    struct Case {
        const char* what;
        Bytes value;
        double panelBrightness;
    };
    // Ends in a name length of almost 2 GiB with nothing behind it, which must be refused without
    // an attempt to read that much.
    Bytes cutName = paletteValue(1, {{"Panel", 7, 0.5, 1, 0x3a3d42}}, false);
    const uint32_t hugeName = 0x7ffffff0;
    cutName.insert(cutName.end(), reinterpret_cast<const uint8_t*>(&hugeName),
                   reinterpret_cast<const uint8_t*>(&hugeName) + 4);
    Bytes cutRecord = paletteValue(1, {{"Panel", 7, 0.5, 1, 0x3a3d42}, {"PanelText", 1, 0.5, 1, 0}}, false);
    // Cuts into the 36 bytes after the name "PanelText". The complete record of "Panel" before it
    // still takes effect, hence the brightness 7.
    cutRecord.resize(cutRecord.size() - 10);
    const Case cases[] = {
        {"no terminator", paletteValue(1, {{"Panel", 7, 0.5, 1, 0x3a3d42}}, false), 7},
        {"name longer than the value", cutName, 7},
        {"cut in a record", cutRecord, 7},
        {"no version", Bytes{1, 0}, 0},
    };
    int events = 0;
    for (const Case& c : cases) {
        // Puts "Panel" back to brightness 0, so that each row shows its own effect. It sends an
        // event of its own, which is counted too.
        ASSERT_EQ(applyEmpty(), "");
        ++events;
        const std::string err = apply(c.value);
        EXPECT_NE(err, "") << c.what;
        EXPECT_NE(err.find("// ui.palette"), std::string::npos) << err;
        // The flag has to be cleared on the error path as well, otherwise later edits would look
        // like part of an apply.
        EXPECT_FALSE(palette->isApplying()) << c.what;
        EXPECT_TRUE(obj("PanelText")->isActive()) << c.what;
        EXPECT_EQ(obj("Panel")->getAttrDouble("brightness"), c.panelBrightness) << c.what;
        // A failed value sends exactly one event, like a complete one, so each row adds two in
        // total.
        EXPECT_EQ(count("events"), ++events) << c.what;
    }
}

TEST_F(DynamicPaletteTest, WrittenValueHoldsEditableNamesAndRoundTrips) {
    ASSERT_EQ(apply(paletteValue(1, {{"Panel", 7, 0.25, 0.75, 0x112233}, {"PanelText", 0, 0.5, 0.5, 0x445566}})), "");
    const Bytes value = written();
    // Names in name order: editable colours and their aliases.
    CMemoryReader in(value.data(), static_cast<int32_t>(value.size()));
    uint32_t version = 0;
    ASSERT_EQ(takeAll(in.readUInt32(version)), "");
    EXPECT_EQ(version, 1u);
    std::vector<std::string> names;
    for (;;) {
        CString name;
        ASSERT_EQ(takeAll(in.readString(name)), "");
        if (name.isEmpty()) break;
        names.push_back(utf8(name));
        // Three doubles and three 32-bit tones: 24 + 12 bytes.
        ASSERT_EQ(takeAll(in.skip(36)), "");
    }
    // The alias has a record of its own beside "Panel". "PanelGradient" and "Alarm" are missing,
    // because they have no editable features.
    EXPECT_EQ(names, (std::vector<std::string>{"FlatPanels", "Panel", "PanelBack", "PanelText", "SimpleFrame"}));
    // The version and the empty name at the end. With 44 characters in the five names the whole
    // value takes 8 + 5 * 40 + 44 = 252 bytes.
    size_t expected = 4 + 4;
    for (const std::string& n : names) expected += 4 + n.size() + 36;
    EXPECT_EQ(value.size(), expected);

    // Applying the written value to a fresh state and writing again.
    ASSERT_EQ(apply(paletteValue(2, {})), "");
    // Shows that the reset took effect, so the equality below is the work of apply() and not of
    // leftover state.
    EXPECT_NE(written(), value);
    ASSERT_EQ(apply(value), "");
    EXPECT_EQ(written(), value);
}

TEST_F(DynamicPaletteTest, EditsAfterLoadingStoreAndAnnouncePerRebuild) {
    ASSERT_EQ(applyEmpty(), "");
    const int before = count("events");
    // Not loaded yet: a rebuild only marks the cache.
    ASSERT_EQ(set(obj("PanelText"), "contrast", "0.4"), "");
    EXPECT_EQ(count("events"), before);
    // From state 4 on, rebuilds are announced and the parameter's updates are handled; in state 3
    // they are not, as the end of the test shows.
    palette->setState(4);
    // "Panel" and its derived colour rebuild: two announcements.
    ASSERT_EQ(set(obj("Panel"), "tone", "102030"), "");
    EXPECT_EQ(count("events"), before + 2);
    // An equal value rebuilds nothing.
    ASSERT_EQ(set(obj("Panel"), "tone", "102030"), "");
    EXPECT_EQ(count("events"), before + 2);

    // The parameter's update: nothing to apply without a parameter, yet
    // "palette-updated-from-param" once.
    CUIParamUpdateHandler::CUpdate u;
    // The update has to carry the index of the palette's own parameter.
    u.index = palette->getPaletteParamIndex();
    ASSERT_EQ(takeAll(palette->onRegisteredUIParamUpdate(u)), "");
    EXPECT_EQ(count("param"), 1);
    EXPECT_EQ(count("events"), before + 2);
    palette->setState(3);
    // An update that comes too early is ignored and is no error.
    ASSERT_EQ(takeAll(palette->onRegisteredUIParamUpdate(u)), "");
    EXPECT_EQ(count("param"), 1);
}

// --- the cache

TEST_F(DynamicPaletteTest, CacheMakesAStartComputeNothing) {
    // Computes every table, so that the cache written next holds finished ones.
    ASSERT_EQ(applyEmpty(), "");
    CWriteSeqBuffer w;
    ASSERT_EQ(takeAll(palette->writeCache(w)), "");
    writeCacheItem(bytesOf(w));
    palette->destroy();  // dirty: writes the same cache again
    EXPECT_EQ(readCacheItem(), bytesOf(w));

    // The same name and the same colours, now built with a cache in the settings store.
    ASSERT_EQ(build("palette"), "");
    EXPECT_FALSE(palette->isCacheDirty());
    // The colour is right before any value was applied, so it comes from the cache and is not the
    // placeholder grey.
    EXPECT_EQ(rgbAt(palette->findColor(CString("Panel"), 0.0), 255), 0x3a3d42);
    // The empty value leads to the same inputs as the cached tables, so update() finds no
    // difference and no version goes up.
    ASSERT_EQ(applyEmpty(), "");
    for (const char* name : {"Panel", "PanelGradient", "PanelText", "SimpleFrame", "FlatPanels", "Alarm"})
        EXPECT_EQ(revisions(palette, name), 0) << name;
    EXPECT_FALSE(palette->isCacheDirty());
    // Not dirty: closing writes nothing.
    writeCacheItem({});
    palette->destroy();
    palette = nullptr;
    // Had closing written the cache, the item emptied above would be filled again.
    EXPECT_TRUE(readCacheItem().empty());
}

TEST_F(DynamicPaletteTest, CacheEntriesOfOtherShapesAreReplaced) {
    // "Panel" cached with one table less than it has, "Old" of no colour.
    CDynamicColorData wrong(1, false), old(1, false);
    ASSERT_TRUE(wrong.update(0x123456, -1, -1, 0, 0.5, 1, 0));
    CWriteSeqBuffer w;
    // The version of the cache format, followed by the number of entries; each entry is a name and
    // a record of CDynamicColorData::save.
    ASSERT_EQ(takeAll(w.writeUInt32(2)), "");
    ASSERT_EQ(takeAll(w.writeUInt32(2)), "");
    ASSERT_EQ(takeAll(w.writeString(CString("Old"))), "");
    ASSERT_EQ(takeAll(old.save(w)), "");
    ASSERT_EQ(takeAll(w.writeString(CString("Panel"))), "");
    ASSERT_EQ(takeAll(wrong.save(w)), "");
    writeCacheItem(bytesOf(w));
    // No value was applied yet, so this palette is not dirty and does not overwrite the item
    // stored above.
    palette->destroy();
    ASSERT_EQ(build("palette"), "");
    // Panel is hoverable: a fresh, uncomputed entry.
    EXPECT_EQ(rgbAt(palette->findColor(CString("Panel"), 0.0), 255), 0x404040);
    // An entry that no colour claims is kept, not dropped.
    ASSERT_NE(palette->findColorData(CString("Old")), nullptr);
    // Computes the colours and so makes the palette dirty, which is why the destruction below
    // writes the cache.
    ASSERT_EQ(applyEmpty(), "");
    palette->destroy();
    palette = nullptr;
    // Written back with every entry, "Old" included.
    const Bytes cache = readCacheItem();
    ASSERT_GE(cache.size(), 8u);
    uint32_t count = 0;
    // The count follows the 4-byte version. "PanelBack" adds no entry, since an alias has no data.
    std::memcpy(&count, cache.data() + 4, 4);
    EXPECT_EQ(count, 7u);  // Alarm FlatPanels Old Panel PanelGradient PanelText SimpleFrame
}

TEST_F(DynamicPaletteTest, DamagedOrForeignCachesAreIgnored) {
    ASSERT_EQ(applyEmpty(), "");
    CWriteSeqBuffer w;
    ASSERT_EQ(takeAll(palette->writeCache(w)), "");
    const Bytes good = bytesOf(w);
    Bytes version3 = good;
    // The lowest byte of the little-endian version, which changes it from 2 to 3.
    version3[0] = 3;
    Bytes hugeCount = good;
    // The highest byte of the count, which turns the 6 entries into 0x7f000006.
    hugeCount[7] = 0x7f;
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    struct Case {
        const char* what;
        Bytes bytes;
        bool logged;
    };
    // Another version is an ordinary case and ignored silently; damaged content is ignored as well
    // but logged. {2, 0} starts like the right version and ends in the middle of it.
    const Case cases[] = {
        {"other version", version3, false},
        {"count beyond the bytes", hugeCount, true},
        {"cut", cut, true},
        {"version only", Bytes{2, 0}, true},
    };
    // Has to come before the loop: the palette is dirty and writes its cache on destruction, which
    // would overwrite the item of a row.
    palette->destroy();
    palette = nullptr;
    int n = 0;
    for (const Case& c : cases) {
        writeCacheItem(c.bytes);
        CLogCapture log;
        // Earlier palettes stay in the tree, so each row needs a name of its own. The log check
        // uses it to find the line of this palette.
        const std::string name = "p" + std::to_string(n++);
        ASSERT_EQ(build(name.c_str()), "") << c.what;
        int damaged = 0;
        for (const std::string& l : log.lines)
            if (l.rfind("Palette cache ignored: ", 0) == 0 && l.find("// ui." + name) != std::string::npos) ++damaged;
        EXPECT_EQ(damaged, c.logged ? 1 : 0) << c.what;
        // Only the colours' own entries: nothing of the cache stayed.
        EXPECT_EQ(palette->getColorDataCount(), 6) << c.what;
        EXPECT_EQ(rgbAt(palette->findColor(CString("Panel"), 0.0), 255), 0x404040) << c.what;
        // Ignoring a cache does not by itself cause a new one to be written.
        EXPECT_FALSE(palette->isCacheDirty()) << c.what;
    }
}

// With the cache's rule set, a cache file whose content is bad (cut, or 3 MiB
// of zeros) is moved aside when a store reads it, and the log names it.
TEST_F(DynamicPaletteTest, ACacheFileWithBadContentIsMovedAside) {
    ASSERT_EQ(applyEmpty(), "");
    CWriteSeqBuffer w;
    ASSERT_EQ(takeAll(palette->writeCache(w)), "");
    const Bytes good = bytesOf(w);
    // The rule applies to the whole process and is taken off again at the end of the test.
    CDynamicPalette::installCacheRule();
    const struct {
        const char* what;
        Bytes content;
    } cases[] = {
        {"cut", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"zero-filled", Bytes(3u << 20, 0)},
    };
    const std::string path = utf8(appDataLocal()->getPrimaryFolder()) + "ui-palette-cache";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CByteBuffer content(static_cast<int32_t>(c.content.size()));
        std::copy(c.content.begin(), c.content.end(), content.data());
        CWriteSeqBuffer block;
        // The block itself is well formed, so the file fails because of its content and not while
        // it is unpacked.
        ASSERT_EQ(takeAll(block.writeCompressedData(content, kAdat)), "");
        const Bytes file = bytesOf(block);
        // A file left over from an earlier run would satisfy the size check below.
        std::filesystem::remove(path + ".damaged");
        {
            // The braces close the stream, so the file is complete on disk before the store reads
            // it.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        CLogCapture log;
        // A store of its own, so that the result does not depend on anything appDataLocal() may
        // hold from earlier reads.
        CAppDataLocal store;
        CByteBuffer read;
        store.read(kCacheKey, read, kAdat, false);
        EXPECT_EQ(log.count("'" + path + "' cannot be read"), 1);
        // The moved file has its full size, so its content is still there to be examined.
        EXPECT_EQ(std::filesystem::file_size(path + ".damaged"), file.size());
        std::filesystem::remove(path + ".damaged");
    }
    // Null functions remove the rule, so tests that run later meet the store without it.
    CAppData::setContentRules(kAdat, "ui-palette-cache", nullptr, nullptr);
}

TEST_F(DynamicPaletteTest, UnwritableEntryWritesNoCache) {
    ASSERT_EQ(applyEmpty(), "");
    ASSERT_TRUE(palette->isCacheDirty());
    // A name longer than a stream string may be.
    palette->acquireColorData(CString(std::string(70000, 'x').c_str()), 1, false);
    CWriteSeqBuffer w;
    EXPECT_NE(takeAll(palette->writeCache(w)), "");
    // A valid cache without entries: version 2 and count 0. It stands for an older cache that a
    // failed write must not touch.
    writeCacheItem(Bytes{2, 0, 0, 0, 0, 0, 0, 0});
    CLogCapture log;
    palette->saveCache();
    // The flag is cleared although nothing was stored, so the failing write is not tried again on
    // closing.
    EXPECT_FALSE(palette->isCacheDirty());
    EXPECT_FALSE(log.lines.empty());
    EXPECT_EQ(readCacheItem(), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
}

// --- the colour list

TEST_F(DynamicPaletteTest, ColourListHoldsGroupTitlesAndEditableColours) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list->getItemCount(); ++i) items.push_back(utf8(list->getTexts()[i]));
    // The lines keep the order in which build() makes the objects. Group titles start with
    // "[N/A]", which marks them as no plain items. A colour line ends in ";" and the name of the
    // colour, so the choice can be traced back to it whatever its title is. Colours without
    // editable features, the alias and the untitled group have no line.
    const std::vector<std::string> expected = {
        "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]",
        "[IMG=is.button#Color:Panel] Panel;Panel",
        "[IMG=is.button#Color:PanelText] Panel text;PanelText",
        "[IMG=is.button#Color:SimpleFrame] Simple frame;SimpleFrame",
        "[N/A][IMG=is.button#Color:Invisible] [B]Visual features[/B][IMG=is.button#IconCMD:Invisible]",
        "[IMG=is.button#Color:FlatPanels] Flat panels;FlatPanels",
    };
    EXPECT_EQ(items, expected);
}

// --- the parameter

const char* const kPaletteParamNames[] = {"plugin.modMain.uicolor-params.palette",
                                          "plugin.modMain.io-params.group-names"};

// The palette of an editor tree whose ".ui-param-palette" is bound to the
// raw parameter "palette" of a real instance.
class PaletteParamTest : public linktest::CLinkFixture, protected PaletteBuilder {
protected:
    // The tree is built from the audio side towards the palette: the instance, the editor tree
    // with its client, then the bridge, which build() refers to by name. The listeners come before
    // the palette and state 4 last, so the tests start with a loaded palette and counts of 0.
    void SetUp() override {
        setUpBinary();
        writeCacheItem({});
        CLinkFixture::SetUp();
        collector = uiparamtest::buildInstance(plugin, "QLUS", kPaletteParamNames);
        ui = openEditorTree(&editorRoot);
        client = uiparamtest::openClient(ui);
        make(ui, "ui:param-bridge", "uicolor-palette-bridge",
             {{"param", "plugin.modMain.uicolor-params.palette"}, {"interface-client", "ui.interface-client"}});
        // Gives the bridge the chance to connect before a palette is built on it.
        drain();
        listen(ui);
        ASSERT_EQ(build("palette", true), "");
        palette->setState(4);
    }
    // Runs the pending exchange between the editor and the audio side; values sent by one side are
    // checked on the other after this.
    void drain() { loop.advance(0.05); }
    // The parameter's value on the audio side.
    Bytes audioValue() {
        // For a raw parameter the number stored as its value is an id. Rounded, it selects the
        // block of bytes in the storage's data.
        CAudioParam* p = collector->findParam(CString(kPaletteParamNames[0]));
        const CAudioParamStorage& s = p->getStorage();
        const CByteBuffer& raw = s.getData().getRaw(roundToId(s.getValue(0, 0, 0)));
        return Bytes(raw.data(), raw.data() + raw.size());
    }

    CAudioParamCollector* collector = nullptr;
    CObject* editorRoot = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

TEST_F(PaletteParamTest, ValueTravelsBothWaysThroughTheParameter) {
    CUIParam* param = palette->getPaletteParam();
    ASSERT_NE(param, nullptr);
    // No value yet: the colours wait.
    EXPECT_FALSE(obj("Panel")->isActive());
    EXPECT_EQ(count("events"), 0);

    // A new value of the parameter is applied and announced; the bridge
    // reports the whole block and the group, so it is applied twice.
    const Bytes value = paletteValue(1, {{"Panel", 4, 0.5, 1, 0x224466}});
    CByteBuffer bytes(static_cast<int32_t>(value.size()));
    std::copy(value.begin(), value.end(), bytes.data());
    param->setDataItem(0, 0, bytes);
    drain();
    EXPECT_EQ(audioValue(), value);
    EXPECT_TRUE(obj("Panel")->isActive());
    EXPECT_EQ(utf8(obj("Panel")->getAttrString("tone")), "224466");
    EXPECT_EQ(count("param"), 2);
    EXPECT_EQ(count("events"), 2);
    // Kept to show later that an edit of another colour does not rebuild this one.
    const int32_t panelVersion = palette->findColor(CString("Panel"), 0.0)->version;

    // An edit stores the whole value as one undo step: the parameter's
    // change comes back as two applications that rebuild nothing, then the
    // edit is announced.
    const int32_t steps = client->getUndoHistory().count();
    // From here the counts belong to the edit alone.
    journal().clear();
    ASSERT_EQ(set(obj("PanelText"), "tone", "010203"), "");
    // Two applications that come back from the parameter, and for the other event one announcement
    // of the edit in addition: 2 + 1 = 3. There is no drain() in between, so all of it happens
    // within the set() call.
    EXPECT_EQ(count("param"), 2);
    EXPECT_EQ(count("events"), 3);
    EXPECT_EQ(palette->findColor(CString("Panel"), 0.0)->version, panelVersion);
    const CByteBuffer* item = param->getDataItem(0, 0);
    ASSERT_NE(item, nullptr);
    // The parameter holds the complete value of all editable colours, not just the edited one.
    EXPECT_EQ(Bytes(item->data(), item->data() + item->size()), written());
    drain();
    EXPECT_EQ(audioValue(), written());
    ASSERT_EQ(client->getUndoHistory().count(), steps + 1);
    // `steps` is the number of steps before the edit and therefore the index of the new one.
    EXPECT_EQ(utf8(client->getUndoHistory()[steps]), "Palette change");
    EXPECT_EQ(utf8(obj("PanelText")->getAttrString("tone")), "010203");
}

// A value cut short that arrives through the parameter still goes live,
// announced once per application, and nothing is stored back into the
// parameter it came from.
TEST_F(PaletteParamTest, ValueCutShortIsNotStoredBack) {
    CUIParam* param = palette->getPaletteParam();
    ASSERT_NE(param, nullptr);
    // One complete record, but no empty name at the end, so reading fails after "Panel" has been
    // taken over.
    const Bytes cut = paletteValue(1, {{"Panel", 4, 0.5, 1, 0x224466}}, false);
    CByteBuffer bytes(static_cast<int32_t>(cut.size()));
    std::copy(cut.begin(), cut.end(), bytes.data());
    param->setDataItem(0, 0, bytes);
    drain();
    // A colour that the value does not mention goes live too, in spite of the error.
    EXPECT_TRUE(obj("PanelText")->isActive());
    EXPECT_EQ(utf8(obj("Panel")->getAttrString("tone")), "224466");
    // Two applications (the bridge reports the block and the group), each
    // failing after one announcement, so "palette-updated-from-param" never.
    EXPECT_EQ(count("events"), 2);
    EXPECT_EQ(count("param"), 0);
    // Still without the end mark. Storing the palette back would have replaced it with a complete
    // value holding every editable colour.
    EXPECT_EQ(audioValue(), cut);
}

}  // namespace
