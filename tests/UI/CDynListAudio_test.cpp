// The audio slot lists: the menus of the export and import slot parameters,
// the names and colour chips other instances published (the own slot
// enabled), their options, the text of those names shown without mark-up, the
// required parameter and the updates on activity and new names.
#include "UI/CDynListAudio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SpectrumParamTestUtil.h"
#include "UI/CDynListAudioExportSlots.h"

using namespace spectest;

namespace {

class SlotListTest : public CSpectrumParamFixture {
protected:
    // A list on the slot parameter of `bridge`; with `attach` false it gets
    // no parameter child. The error text of its construction.
    std::string build(const char* name, bool isImport, const char* bridge, CDynListAudioExportSlots** out,
                      bool attach = true) {
        CObject* o = nullptr;
        const std::string error = stagedtest::buildStaged(
            ui, "ui:dynlist-audio-export-slots", name,
            {{"color-swatch", "ui.color-swatch-spectrum"}, {"is-import", isImport ? "true" : "false"}}, &o,
            [&](CObject* list) {
                if (attach) bridged(list, "ui-param-export-slot", bridge);
            });
        *out = dynamic_cast<CDynListAudioExportSlots*>(o);
        return error;
    }
    CDynListAudioExportSlots* list(bool isImport, const char* bridge = "spec-export-slot-bridge") {
        CDynListAudioExportSlots* l = nullptr;
        EXPECT_EQ(build(isImport ? "import-list" : "export-list", isImport, bridge, &l), "");
        drain();
        return l;
    }
    static Lines texts(CDynList* l, bool display = false) {
        l->isDisplay = display;
        CStringArray a;
        l->clearItemInfos(0);
        l->fillItemTexts(0, a);
        Lines out;
        for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
        return out;
    }
};

Lines numbered(int from, int to) {
    Lines out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
    return out;
}

}  // namespace

TEST_F(SlotListTest, WithoutNamesExportListsEverySlotAndImportOnlyNone) {
    CDynListAudioExportSlots* exportList = list(false);
    CDynListAudioExportSlots* importList = list(true, "spec-import-slot-bridge");
    ASSERT_NE(exportList, nullptr);
    ASSERT_NE(importList, nullptr);
    Lines expected{"---"};
    for (const std::string& n : numbered(1, 48)) expected.push_back(n);
    EXPECT_EQ(texts(exportList), expected);
    for (int32_t k = 0; k < 49; ++k) {
        EXPECT_EQ(exportList->getMappedValue(0, k), k);
        EXPECT_FALSE(exportList->isItemDisabled(0, k)) << k;
    }
    EXPECT_EQ(texts(importList), Lines{"---"});
    EXPECT_EQ(importList->getMappedValue(0, 0), 0);
    // Every list id gets the same items.
    EXPECT_EQ(utf8(exportList->getItemText(3, 7, false)), "7");
}

TEST_F(SlotListTest, NamedSlotsShowTheirNameAndColourChip) {
    CDynListAudioExportSlots* exportList = list(false);
    CDynListAudioExportSlots* importList = list(true, "spec-import-slot-bridge");
    ASSERT_NE(importList, nullptr);
    ASSERT_EQ(publish({{4, "Drums`opt1=2`opt2=0"}, {6, "Bass"}, {9, "Keys`opt1=9"}}), "");
    const std::string drums = "Drums [IMG=is.button#Color:CustomSpec3]";

    const Lines menu = texts(exportList);
    ASSERT_EQ(menu.size(), 49u);
    EXPECT_EQ(menu[5], drums);
    EXPECT_TRUE(exportList->isItemDisabled(0, 5));
    EXPECT_EQ(exportList->getMappedValue(0, 5), 5);
    // A name without options: whole, no chip; an unknown colour: an empty one.
    EXPECT_EQ(menu[7], "Bass");
    EXPECT_TRUE(exportList->isItemDisabled(0, 7));
    EXPECT_EQ(menu[10], "Keys [IMG=is.button#Color:]");
    EXPECT_FALSE(exportList->isItemDisabled(0, 6));
    // The caption form of an export list is the bare number.
    EXPECT_EQ(texts(exportList, true)[5], "5");

    // The import list: "---" and the named slots, enabled, in both forms.
    const Lines imported{"---", drums, "Bass", "Keys [IMG=is.button#Color:]"};
    EXPECT_EQ(texts(importList), imported);
    EXPECT_EQ(texts(importList, true), imported);
    EXPECT_EQ(importList->getMappedValue(0, 1), 5);
    EXPECT_EQ(importList->getMappedValue(0, 3), 10);
    EXPECT_FALSE(importList->isItemDisabled(0, 1));
}

// The slot the current group publishes to carries this instance's own name:
// it stays enabled in the export list, the other named slots stay disabled.
TEST_F(SlotListTest, TheOwnSlotStaysEnabledInTheExportList) {
    CDynListAudioExportSlots* exportList = list(false);
    ASSERT_NE(exportList, nullptr);
    auto* param = dynamic_cast<CUIParam*>(exportList->findChild("ui-param-export-slot"));
    ASSERT_NE(param, nullptr);
    ASSERT_EQ(publish({{1, "Mix`opt1=2"}, {6, "Bass"}}), "");
    for (int32_t own : {2, 7}) {
        SCOPED_TRACE(own);
        setPlain(param, own);
        drain();
        const Lines menu = texts(exportList);
        ASSERT_EQ(menu.size(), 49u);
        EXPECT_EQ(menu[2], "Mix [IMG=is.button#Color:CustomSpec3]");
        EXPECT_EQ(menu[7], "Bass");
        EXPECT_EQ(exportList->isItemDisabled(0, 2), own != 2);
        EXPECT_EQ(exportList->isItemDisabled(0, 7), own != 7);
    }
}

TEST_F(SlotListTest, OptionsOfSlotNames) {
    ASSERT_EQ(publish({{0, "Plain"},
                       {1, "`Drums"},
                       {2, "Pad`opt1=9"},
                       {3, "``Lead``opt2=1`opt1=#A`"},
                       {4, "Vox`opt3=4`opt1=-2"},
                       {5, ""}}),
              "");
    struct Case {
        int32_t slot;
        const char* text;
        int32_t option1, option2;
    } cases[] = {
        {0, "Plain", -1, -1}, {1, "`Drums", -1, -1}, {2, "Pad", 9, -1}, {3, "Lead", 10, 1},
        {4, "Vox", -2, -1},   {5, "", -1, -1},       {47, "", -1, -1},
    };
    for (const Case& c : cases) {
        CString text("stale");
        int32_t o1 = 77, o2 = 77;
        CDynListAudio::parseOptions(exchange, c.slot, text, &o1, &o2);
        EXPECT_EQ(utf8(text), c.text) << c.slot;
        EXPECT_EQ(o1, c.option1) << c.slot;
        EXPECT_EQ(o2, c.option2) << c.slot;
    }
    // Either option may be left out.
    CString text;
    int32_t o2 = 77;
    CDynListAudio::parseOptions(exchange, 3, text, nullptr, &o2);
    EXPECT_EQ(o2, 1);
    CDynListAudio::parseOptions(nullptr, 3, text, nullptr, nullptr);
    EXPECT_EQ(utf8(text), "");
}

TEST_F(SlotListTest, NamesFromOtherInstancesShowAsPlainText) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"[B]Bass[/B]", "(B]Bass(/B]"},
        {"Kick[BR]Snare", "Kick(BR]Snare"},
        {"[IMG=is.button#HR:Action]", "(IMG=is.button#HR:Action]"},
        {"[N/A]Pad", "(N/A]Pad"},
        {"[[B]x", "[(B]x"},
        // Brackets that open no tag stay.
        {"[x] a[b", "[x] a[b"},
        {"Lead [2]", "Lead [2]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8(CDynListAudio::plainItemText(CString(c.name))), c.shown) << c.name;

    // In the menu only the appended chip is mark-up.
    CDynListAudioExportSlots* importList = list(true, "spec-import-slot-bridge");
    ASSERT_NE(importList, nullptr);
    ASSERT_EQ(publish({{0, "[N/A][C1]Evil`opt1=0"}}), "");
    const Lines menu = texts(importList);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[1], "(N/A](C1]Evil [IMG=is.button#Color:CustomSpec1]");
    EXPECT_TRUE(CDynList::isPlainItemText(CString(menu[1].c_str())));
    EXPECT_FALSE(importList->isItemDisabled(0, 1));
}

TEST_F(SlotListTest, TheRangeComesFromTheParameter) {
    // A lower bound of 1.5 starts at 2: no "---".
    CDynListAudioExportSlots* l = list(false, "slot-from-bridge");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(texts(l), numbered(2, 4));
    EXPECT_EQ(l->getMappedValue(0, 0), 2);
}

TEST_F(SlotListTest, TheSlotParameterMustBeAttached) {
    CDynListAudioExportSlots* l = nullptr;
    const std::string error = build("export-list", false, "", &l, false);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Required UI parameter 'ui-param-export-slot' is not attached.");
    EXPECT_NE(error.find("CDynListAudio.cpp"), std::string::npos);
}

TEST_F(SlotListTest, ActivityAndNewNamesUpdateTheList) {
    CDynListAudioExportSlots* l = list(true, "spec-import-slot-bridge");
    ASSERT_NE(l, nullptr);
    CUIParam* param = dynamic_cast<CUIParam*>(l->findChild("ui-param-export-slot"));
    ASSERT_NE(param, nullptr);
    count(l, "dynamic-list-updated");

    // New names arrive: the list is updated once and shows them.
    ASSERT_EQ(publish({{1, "Bass"}}), "");
    EXPECT_EQ(takeEvents(counter), Lines{"dynamic-list-updated"});
    EXPECT_EQ(texts(l), (Lines{"---", "Bass"}));

    // Deactivating the parameter empties the list with one update;
    // reactivating fills it again. (Moving the element is a value update of
    // its own.)
    ASSERT_EQ(takeAll(param->setAttrInt("element", -1, true)), "");
    takeEvents(counter);
    EXPECT_FALSE(param->updateActivity());
    EXPECT_FALSE(l->allActive);
    EXPECT_EQ(takeEvents(counter), Lines{"dynamic-list-updated"});
    EXPECT_EQ(texts(l), Lines{});
    ASSERT_EQ(takeAll(param->setAttrInt("element", 0, true)), "");
    takeEvents(counter);
    EXPECT_TRUE(param->updateActivity());
    EXPECT_TRUE(l->allActive);
    EXPECT_EQ(takeEvents(counter), Lines{"dynamic-list-updated"});
    EXPECT_EQ(texts(l), (Lines{"---", "Bass"}));

    // A value update of the parameter updates the list too.
    setPlain(param, 2);
    drain();
    EXPECT_FALSE(takeEvents(counter).empty());
}
