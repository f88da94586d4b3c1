// The colour-swatch list: a chip per swatch entry mapped to the entry's
// index, separate item records per list id, a missing swatch, and the
// interface description's instance.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/SharedDescription.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

// The table is defined elsewhere and is loaded as an interface description by the last test.
extern const unsigned char tesk_desc_color_swatch_list_swatches[];

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Texts = std::vector<std::string>;

// Swatches and lists are created by tag under a small "ui" object, so the list finds its swatch
// through its attribute as it would in a real tree.
class ColorSwatchListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        ASSERT_EQ(takeAll(root->createChild(&ui, CString("core:object"), CString("ui"), false)), "");
    }
    void TearDown() override { root->destroy(); }

    // The result is null when creation fails or the object has another type. The expectation does
    // not stop the test, so callers check the pointer before using it.
    template <class T>
    T* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(CString(a.first), CString(a.second));
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(ui->createChild(&c, CString(tag), CString(name), false, &map)), "");
        return dynamic_cast<T*>(c);
    }
    // The swatch "swatch" with the entries given, and the list over it.
    CDynListColorSwatch* listOver(std::vector<std::pair<int32_t, const char*>> entries) {
        // The swatch is made before the list that names it. Its entries are written straight into
        // the map, and an index given twice keeps the later name.
        swatch = make<CColorSwatch>("ui:color-swatch", "swatch");
        if (!swatch) return nullptr;
        for (const auto& e : entries) swatch->colorNames.findOrInsert(e.first)->value = CString(e.second);
        return make<CDynListColorSwatch>("ui:dynlist-color-swatch", "chips", {{"color-swatch", "^swatch"}});
    }
    static Texts fill(CDynListColorSwatch* list, int32_t listId) {
        CStringArray a;
        list->fillItemTexts(listId, a);
        Texts out;
        for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
        return out;
    }

    CObject* root = nullptr;
    CObject* ui = nullptr;
    CColorSwatch* swatch = nullptr;  // made by listOver
};

}  // namespace

TEST_F(ColorSwatchListTest, EveryEntryGivesAChipMappedToItsIndex) {
    // The entries are given out of order on purpose: items come sorted by index, so position 2
    // maps to index 5, and findPosition goes the other way.
    CDynListColorSwatch* list = listOver({{5, "Blue"}, {0, "Red"}, {1, "Green"}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(fill(list, 0),
              (Texts{"[IMG=is.button#Color:Red]", "[IMG=is.button#Color:Green]", "[IMG=is.button#Color:Blue]"}));
    const int32_t values[] = {0, 1, 5};
    for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(list->getMappedValue(0, p), values[p]) << p;
    EXPECT_EQ(list->findPosition(0, 5), 2);
}

TEST_F(ColorSwatchListTest, ListIdsKeepSeparateRecords) {
    CDynListColorSwatch* list = listOver({{0, "Red"}, {3, "Grey"}});
    ASSERT_NE(list, nullptr);
    // The ids 4 and 9 are arbitrary. A record appears with the first fill of an id, so the count
    // goes from 1 to 2, and filling 9 must not disturb the mapping of 4.
    EXPECT_EQ(fill(list, 4).size(), 2u);
    EXPECT_EQ(list->infoCount(), 1);
    EXPECT_EQ(fill(list, 9).size(), 2u);
    EXPECT_EQ(list->infoCount(), 2);
    for (int32_t id : {4, 9}) EXPECT_EQ(list->getMappedValue(id, 1), 3) << id;
}

TEST_F(ColorSwatchListTest, AFillFollowsTheSwatchsCurrentEntries) {
    CDynListColorSwatch* list = listOver({{0, "Red"}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(fill(list, 0), Texts{"[IMG=is.button#Color:Red]"});
    // The entry is changed in place between two fills of the same list id, so the second fill must
    // read the swatch again and not reuse the earlier text.
    swatch->colorNames.findOrInsert(0)->value = CString("Teal");
    EXPECT_EQ(fill(list, 0), Texts{"[IMG=is.button#Color:Teal]"});
}

TEST_F(ColorSwatchListTest, AnEmptyOrMissingSwatchGivesNoItems) {
    CDynListColorSwatch* empty = listOver({});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(fill(empty, 0), Texts{});
    // A fill that yields no items leaves no record behind.
    EXPECT_EQ(empty->infoCount(), 0);

    CLogCapture log;
    // The path names no object, yet the list is still created. The missing swatch shows up as a
    // logged null pointer, an empty fill and a mapped value of -1.
    auto* orphan = make<CDynListColorSwatch>("ui:dynlist-color-swatch", "orphan", {{"color-swatch", "^gone"}});
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(fill(orphan, 0), Texts{});
    EXPECT_EQ(orphan->getMappedValue(0, 0), -1);
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
}

TEST_F(ColorSwatchListTest, TheDescriptionOffersTheSixteenSpectrumColours) {
    audiotest::loadDescription(ui, tesk_desc_color_swatch_list_swatches);
    auto* list = dynamic_cast<CDynListColorSwatch*>(root->findObject(CString("ui.dynlist-color-swatch")));
    ASSERT_NE(list, nullptr);
    const Texts texts = fill(list, 0);
    ASSERT_EQ(texts.size(), 16u);
    // Indices count from 0 and the colour names from 1, so position 2 holds CustomSpec3.
    EXPECT_EQ(texts[2], "[IMG=is.button#Color:CustomSpec3]");
    for (int32_t p = 0; p < 16; ++p) EXPECT_EQ(list->getMappedValue(0, p), p) << p;
}
