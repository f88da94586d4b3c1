// The sweep point: the groups it takes part in, the temporary bands it adds
// and removes, the unit captions it sets and restores, and the bandwidth it
// carries from one sweep to the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlSurfaceTestUtil.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlSurfaceLayer.h"

using namespace surfacetest;

namespace {

// Runs sweeps through begin and end on a real surface and checks what they leave in the audio
// values, the sweep's fields and the caption titles. Each test calls build first, since s and list
// are null until then. build makes the ranges, the group list and the captions before the surface
// and layer whose attributes name them. begin adds bands and changes captions, end takes both
// back, and the sweep keeps its last bandwidth in between. The helpers groups and title turn
// results into types that gtest can compare and print.
class ControlSurfaceSweepTest : public CSurfaceFixture {
protected:
    // A surface over a 100 x 100 plot with a band layer on linear ranges,
    // the group list "ui.groups" with `items` and the captions "ui.xd" and
    // "ui.yd" titled `titleX` and `titleY`.
    void build(const std::vector<const char*>& items, const char* filterMode = "1", const char* titleX = "",
               const char* titleY = "", Attrs extra = {}) {
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        list = static_cast<CValueList*>(makeChild(ui, "ui:value-list-manual", "groups"));
        CStringArray texts;
        for (const char* t : items) texts.add(CString(t));
        ASSERT_EQ(takeAll(list->setItems(texts)), "");
        makeChild(ui, "core:object", "xd", {{"title", titleX}});
        makeChild(ui, "core:object", "yd", {{"title", titleY}});
        std::vector<std::pair<const char*, const char*>> attrs = {{"temp-point-filter-mode", filterMode},
                                                                  {"temp-point-audio-groups", "ui.groups"},
                                                                  {"label-units-x", "ui.xd"},
                                                                  {"label-units-y", "ui.yd"}};
        // Extras go behind the defaults and setText runs in list order, so an extra with the name
        // of a default is set last. AMissingCaptionFailsAndChangesNoTitle needs this: its
        // "label-units-y" has to win over "ui.yd".
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CAttrMap map;
        map.setText("interface-client", "ui.interface-client");
        map.setText("color-swatch", "ui.cs-swatch");
        for (const auto& a : attrs) map.setText(a.first, a.second);
        s = dynamic_cast<CControlSurface*>(linktest::make(top, "ui:control-surface", "cs", &map));
        ASSERT_NE(s, nullptr);
        auto* l = makeChild(s, "ui:control-surface-layer", "bands",
                            {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}});
        for (const auto& p : std::vector<std::pair<std::string, std::string>>{
                 {"count", "count"}, {"x", "x"}, {"y", "y"}, {"bw", "bw"}, {"filter-mode", "mode"}})
            makeChild(l, "ui:ui-param", ("ui-param-" + p.first).c_str(),
                      {{"bridge", ("ui." + p.second + "-bridge").c_str()}});
        drain();
        s->plotWidth = 100.0;
        s->plotHeight = 100.0;
    }
    std::vector<int32_t> groups() const { return std::vector<int32_t>(s->sweep.groups.begin(), s->sweep.groups.end()); }
    std::string title(const char* caption) const {
        return utf8(ui->findChild(CString(caption))->getAttrString(CString("title")));
    }

    CControlSurface* s = nullptr;
    CValueList* list = nullptr;
};

TEST_F(ControlSurfaceSweepTest, FilterModeMinusOneNeverSweeps) {
    build({"a;1"}, "-1");
    EXPECT_EQ(s->sweep.filterType, -1);
    // The attribute names "ui.groups" here too, yet with mode -1 the list is not even bound. begin
    // then succeeds and does nothing: no error, no band, no unit in the caption.
    EXPECT_EQ(s->sweep.audioGroups.getOwner(), nullptr);
    EXPECT_EQ(s->sweep.audioGroups.resolve(), nullptr);
    const double before = audioValue("count", 0, 0);
    ASSERT_EQ(takeAll(s->sweep.begin(50.0, 50.0)), "");
    EXPECT_FALSE(s->sweep.isRunning());
    EXPECT_EQ(audioValue("count", 0, 0), before);
    EXPECT_EQ(title("xd"), "");
}

TEST_F(ControlSurfaceSweepTest, GroupsComeFromTheItemsAndTheCurrentLayer) {
    build({});
    EXPECT_EQ(s->sweep.filterType, 1);
    EXPECT_DOUBLE_EQ(s->sweep.bandwidth, 0.5);
    // The number after the last semicolon is one-based: "a;b;3" is group 2. Items without a
    // semicolon and repeated groups are skipped, and the layer's own group 0 goes last unless an
    // item named it, so "Rear;2" gives 1, 0 and an empty list just 0.
    struct Case {
        std::vector<const char*> items;
        std::vector<int32_t> groups;
    } cases[] = {
        {{"Front;1", "Wide;3"}, {0, 2}},  // group 0 of the layer is not added twice
        {{"Rear;2"}, {1, 0}},
        {{"a;b;3", "no separator", "again;3"}, {2, 0}},
        {{}, {0}},
    };
    for (const Case& c : cases) {
        CStringArray texts;
        for (const char* t : c.items) texts.add(CString(t));
        ASSERT_EQ(takeAll(list->setItems(texts)), "");
        // The cases share one surface, so collectGroups has to start from an empty list; otherwise
        // group 2 of the first case would still be there in the second.
        s->sweep.collectGroups();
        EXPECT_EQ(groups(), c.groups) << c.items.size();
    }
}

TEST_F(ControlSurfaceSweepTest, ABandInEachGroupTheCurrentGroupsLast) {
    build({"Front;1", "Wide;3"});
    setAudio("count", 0, 0, 3);
    setAudio("count", 2, 0, 1);
    const double rear = audioValue("count", 1, 0);
    ASSERT_EQ(takeAll(s->sweep.begin(50.0, 50.0)), "");
    EXPECT_TRUE(s->sweep.isRunning());
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    EXPECT_EQ(audioValue("count", 1, 0), rear);
    EXPECT_EQ(audioValue("count", 2, 0), 2.0);
    // A new band goes behind the existing ones, so its index is the old count: 3 in group 0 and 1
    // in group 2. Both refs name layer 0; the group is found only in the key of points.
    const CPointRef inFront{0, 3}, inWide{0, 1};
    ASSERT_EQ(s->sweep.points.count(), 2);
    EXPECT_EQ(s->sweep.points.find(0)->value, inFront);
    EXPECT_EQ(s->sweep.points.find(2)->value, inWide);
    // Group 2's band came first: the last one added is the current group's.
    EXPECT_EQ(s->lastAddedPoint, inFront);
    EXPECT_EQ(s->sweep.tempPoint, inFront);
    ASSERT_EQ(s->selection()->selected.count(), 1);
    EXPECT_EQ(s->selection()->selected[0], inFront);
    for (const auto& [group, element] : {std::pair{0, 3}, std::pair{2, 1}}) {
        EXPECT_EQ(audioValue("mode", group, element), 1.0) << group;
        EXPECT_EQ(audioValue("bw", group, element), 0.5) << group;
    }
    ASSERT_EQ(takeAll(s->sweep.end()), "");
    EXPECT_FALSE(s->sweep.isRunning());
    EXPECT_TRUE(s->sweep.tempPoint.isNone());
    EXPECT_EQ(audioValue("count", 0, 0), 3.0);
    EXPECT_EQ(audioValue("count", 2, 0), 1.0);
    EXPECT_EQ(audioValue("count", 1, 0), rear);
}

TEST_F(ControlSurfaceSweepTest, CaptionsShowUnitsAndGetExactlyTheirTitlesBack) {
    struct Case {
        const char* x;
        const char* y;
    } cases[] = {{"", ""}, {"Freq", ""}, {"kHz", "Gain"}};
    for (const Case& c : cases) {
        build({"Front;1"}, "1", c.x, c.y);
        // An empty title is a title like any other: it has to come back as empty, so it cannot
        // stand for "nothing saved".
        ASSERT_EQ(takeAll(s->sweep.begin(20.0, 20.0)), "");
        EXPECT_EQ(title("xd"), "Hz");
        EXPECT_EQ(title("yd"), "dB");
        ASSERT_EQ(takeAll(s->sweep.end()), "");
        EXPECT_EQ(title("xd"), c.x);
        EXPECT_EQ(title("yd"), c.y);
        // The next case builds under the same names, so the surface goes first and then the
        // objects its attributes name.
        s->destroy();
        for (const char* n : {"groups", "xd", "yd", "rx", "ry"}) ui->findChild(CString(n))->destroy();
    }
}

TEST_F(ControlSurfaceSweepTest, AMissingCaptionFailsAndChangesNoTitle) {
    build({"Front;1"}, "1", "Freq", "Gain", {{"label-units-y", "ui.nothing"}});
    const std::string err = takeAll(s->sweep.begin(20.0, 20.0));
    // The failure comes after the band was added, so the count is 4, but no unit may stay in "xd"
    // although that caption exists.
    EXPECT_NE(err.find("non-existent object"), std::string::npos) << err;
    EXPECT_EQ(title("xd"), "Freq");
    // The release still removes the band that was added.
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    EXPECT_NE(takeAll(s->sweep.end()), "");
    EXPECT_EQ(audioValue("count", 0, 0), 3.0);
}

TEST_F(ControlSurfaceSweepTest, TheNextSweepStartsWithTheLastBandwidth) {
    build({"Front;1", "Wide;3"});
    ASSERT_EQ(takeAll(s->sweep.begin(50.0, 50.0)), "");
    const CPointRef temp = s->sweep.tempPoint;
    ASSERT_FALSE(temp.isNone());
    setAudio("bw", 0, temp.point, 2.25);  // e.g. the wheel during the sweep
    ASSERT_EQ(takeAll(s->sweep.end()), "");
    // end takes the bandwidth from the current group's band before that band is gone. Only group 0
    // was changed to 2.25, yet the next begin writes 2.25 to both groups.
    EXPECT_DOUBLE_EQ(s->sweep.bandwidth, 2.25);
    ASSERT_EQ(takeAll(s->sweep.begin(50.0, 50.0)), "");
    EXPECT_EQ(audioValue("bw", 2, s->sweep.points.find(2)->value.point), 2.25);
    EXPECT_EQ(audioValue("bw", 0, s->sweep.tempPoint.point), 2.25);
    ASSERT_EQ(takeAll(s->sweep.end()), "");
}

TEST_F(ControlSurfaceSweepTest, InSimpleXYModeTheSweepLayerTakesTheBandsForAWhile) {
    build({"Front;1"}, "1", "", "", {{"is-simple-xy-param-mode", "true"}, {"temp-point-layer-name", "bands"}});
    s->sweep.init(s);  // the layer came after the surface's children here
    ASSERT_EQ(s->sweep.layer, 0);
    // This surface has no layer 3; the number only has to differ from 0 to show that end puts back
    // what was there before.
    s->currentLayer = 3;
    ASSERT_EQ(takeAll(s->sweep.begin(50.0, 50.0)), "");
    EXPECT_EQ(s->currentLayer, 0);
    EXPECT_EQ(s->sweep.tempPoint, (CPointRef{0, 3}));
    EXPECT_EQ(audioValue("count", 0, 0), 4.0);
    ASSERT_EQ(takeAll(s->sweep.end()), "");
    EXPECT_EQ(s->currentLayer, 3);
    EXPECT_EQ(s->sweep.savedLayer, -1);
    EXPECT_EQ(audioValue("count", 0, 0), 3.0);
}

}  // namespace
