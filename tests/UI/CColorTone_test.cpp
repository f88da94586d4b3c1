// Colour swatches, the colour fill view and the colour functions: RGB to HSV
// and the cached toning of band colours.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"
#include "UI/CColorSwatch.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// Plain ints rather than bytes, so that the value -1 can stand for a ramp that has no entries.
// operator== is what EXPECT_EQ and where() compare with.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// gtest prints a failed comparison through this operator. It finds it by argument-dependent
// lookup, so it has to stay in the same namespace as Rgb.
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// Reads entry i of a ramp as a colour. A ramp that was not built gives -1,-1,-1, which no byte
// triple can equal, so the comparison fails with a readable message instead of reading through a
// null pointer. The index is not checked: callers pass 0 to 255.
Rgb entry(const CColorRamp& ramp, int i) {
    if (!ramp.entries) return {-1, -1, -1};
    // An entry takes four bytes. The first three are red, green and blue, and the fourth is left
    // out of the comparison.
    const uint8_t* e = ramp.entries + i * 4;
    return {e[0], e[1], e[2]};
}

// --- swatches

using Attrs = std::vector<std::pair<std::string, std::string>>;

class SwatchTest : public ::testing::Test {
protected:
    // The view setup runs before the first object is made. The root built here is the parent of
    // the swatches, and TearDown destroys it.
    void SetUp() override {
        ensureViewTestSetup();
        root = new CObject();
        root->initRoot(new CNotifyServer());
    }
    void TearDown() override { root->destroy(); }

    // A swatch built as the description reader builds it: the swatch, its
    // "color" children (plain objects), then the swatch's initChilds.
    CColorSwatch* swatch(const std::vector<Attrs>& children) {
        CObject* o = nullptr;
        // The object is added first, and init, createChilds and initChilds are then called by
        // hand, so that the "color" children already exist when initChilds runs on the swatch.
        EXPECT_EQ(takeAll(root->addChild(&o, "ui:color-swatch", "color-swatch", false)), "");
        EXPECT_EQ(takeAll(o->init()), "");
        EXPECT_EQ(takeAll(o->createChilds()), "");
        for (const Attrs& attrs : children) {
            CAttrMap map;
            // Just the listed attributes are set. A case can therefore leave out "index" or
            // "color" to see what the swatch does without them.
            for (const auto& a : attrs) map.setText(a.first.c_str(), a.second.c_str());
            CObject* c = nullptr;
            EXPECT_EQ(takeAll(o->createChild(&c, "core:object", "color", false, &map)), "");
        }
        EXPECT_EQ(takeAll(o->initChilds()), "");
        auto* s = dynamic_cast<CColorSwatch*>(o);
        // A function that returns a value cannot use ASSERT, so a wrong type is recorded here and
        // null is returned. The callers stop on that null themselves.
        EXPECT_NE(s, nullptr);
        return s;
    }
    // "index:name" in walking order.
    static std::vector<std::string> walk(const CColorSwatch* s) {
        // Follows the map's own iteration, so the result shows the order as well as the contents.
        // An entry without a name comes out as "5:".
        std::vector<std::string> out;
        for (const auto& node : s->colorNames) out.push_back(std::to_string(node.key) + ":" + utf8(node.value));
        return out;
    }

    CObject* root = nullptr;
};

// The map is keyed by the child's index: a repeated index replaces the earlier name, and the walk
// goes by signed key order, not by the order in which the children were added.
TEST_F(SwatchTest, ColourChildrenFillTheMap) {
    struct Case {
        const char* what;
        std::vector<Attrs> children;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"no is-color or false adds nothing",
         {{{"index", "1"}, {"color", "A"}}, {{"is-color", "false"}, {"index", "2"}, {"color", "B"}}},
         {}},
        {"the later of two with index 3 wins",
         {{{"is-color", "true"}, {"index", "3"}, {"color", "First"}},
          {{"is-color", "true"}, {"index", "3"}, {"color", "Second"}}},
         {"3:Second"}},
        {"no index lands under 0, no colour is an empty name",
         {{{"is-color", "true"}, {"color", "NoIndex"}}, {{"is-color", "true"}, {"index", "5"}}},
         {"0:NoIndex", "5:"}},
        {"negative indexes sort first",
         {{{"is-color", "true"}, {"index", "2"}, {"color", "B"}},
          {{"is-color", "true"}, {"index", "-1"}, {"color", "A"}}},
         {"-1:A", "2:B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CColorSwatch* s = swatch(c.children);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(walk(s), c.entries);
        // The next round adds a swatch under the same root with the same name, so this one goes
        // first.
        s->destroy();
    }
}

// The children are added in a mixed order, and the names count from 1 while the indexes count from
// 0: index 4 carries "Custom5".
TEST_F(SwatchTest, KnobSwatchWalksInIndexOrderWhateverTheChildOrder) {
    std::vector<Attrs> children;
    for (int i : {7, 2, 0, 5, 1, 6, 3, 4})
        children.push_back(
            {{"is-color", "true"}, {"index", std::to_string(i)}, {"color", "Custom" + std::to_string(i + 1)}});
    CColorSwatch* s = swatch(children);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(walk(s), (std::vector<std::string>{"0:Custom1", "1:Custom2", "2:Custom3", "3:Custom4", "4:Custom5",
                                                 "5:Custom6", "6:Custom7", "7:Custom8"}));
    ASSERT_NE(s->findColorName(4), nullptr);
    EXPECT_EQ(utf8(*s->findColorName(4)), "Custom5");
    // 8 and -1 lie just outside the filled range 0..7. A missing index gives null, not an empty
    // name, which keeps it apart from a colour child that has no name.
    EXPECT_EQ(s->findColorName(8), nullptr);
    EXPECT_EQ(s->findColorName(-1), nullptr);
}

// --- the colour fill

constexpr int32_t kWidth = 8;
constexpr int32_t kHeight = 4;

// A colour fill "fill" under the root view and one black sector of 8 x 4
// pixels at the window's origin.
class ColorFillTest : public UIViewTreeTest {
protected:
    // The base set-up comes first because it provides "top". The sector refers to the fixture's
    // own canvas, so the target lives as long as the test does.
    void SetUp() override {
        UIViewTreeTest::SetUp();
        fill = dynamic_cast<CColorFill*>(make(top, "ui:color-fill", "fill"));
        ASSERT_NE(fill, nullptr);
        ASSERT_EQ(takeAll(canvas.create(kWidth, kHeight, true)), "");
        sector.target = &canvas;
        sector.clip = {0, 0, kWidth, kHeight};
        sector.bitmapWidth = kWidth;
        sector.bitmapHeight = kHeight;
    }

    // Sets the total and the clip rectangle to the same area and then reports the change to the
    // view directly, without a layout pass. The rectangle is x, y, width, height in window
    // coordinates.
    void place(const CViewRect& r) {
        fill->area->totalRect = r;
        fill->area->clipRect = r;
        EXPECT_EQ(takeAll(fill->onViewAreaUpdate(r, r)), "");
    }
    void clearCanvas() {
        // The end column of fillRun is inclusive, hence kWidth - 1. Painting opaque black removes
        // what the previous case drew, so the pixel lists of a case show its own drawing.
        for (int32_t y = 0; y < kHeight; ++y) CLinearBitmap::fillRun(canvas, 0, kWidth - 1, y, 0, 0, 0, kOpaqueWeight);
    }
    Rgb pixel(int32_t x, int32_t y) const {
        // Rows are stride bytes apart and a pixel takes four bytes. The fourth byte is not
        // compared.
        const uint8_t* p = canvas.pixels + y * canvas.stride + x * 4;
        return {p[0], p[1], p[2]};
    }
    // The pixels equal to `c`, as "x,y" in row order.
    std::vector<std::string> where(const Rgb& c) const {
        std::vector<std::string> out;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                if (pixel(x, y) == c) out.push_back(std::to_string(x) + "," + std::to_string(y));
        return out;
    }
    // The expected byte for a colour laid over the black canvas with opacity w. It uses the same
    // blendByte and opacityWeight helpers as a reference, so the test pins down which opacity is
    // applied, not the rounding inside the blend.
    static int blended(int to, double w) { return blendByte(0, to, opacityWeight(w)); }

    CColorFill* fill = nullptr;
    CLinearBitmap canvas;
    CRenderSector sector;
};

// The cases share one view and run in order. "never built" has to stay first, because later cases
// leave a built ramp in fillColor. The last one builds twice before drawing, which shows that the
// second build replaces the first.
TEST_F(ColorFillTest, PaintsItsAreaWithTheFullColour) {
    CColorRamp grey;
    CColor::buildRamp(grey, 90, 90, 90);
    struct Case {
        const char* what;
        int build;  // 0: never built, 1: (30, 60, 90), 2: built, then white
        double colourOpacity, drawOpacity;
        bool disabled;
        Rgb expected;
    };
    const Case cases[] = {
        {"never built paints white", 0, 1.0, 1.0, false, {255, 255, 255}},
        {"entry 255", 1, 1.0, 1.0, false, {30, 60, 90}},
        {"colour opacity", 1, 0.5, 1.0, false, {blended(30, 0.5), blended(60, 0.5), blended(90, 0.5)}},
        {"times the view's opacity", 1, 0.5, 0.5, false, {blended(30, 0.25), blended(60, 0.25), blended(90, 0.25)}},
        {"invisible", 1, 0.0, 1.0, false, {0, 0, 0}},
        {"disabled uses the slot colour", 1, 1.0, 1.0, true, {90, 90, 90}},
        {"rebuilt", 2, 1.0, 1.0, false, {255, 255, 255}},
    };
    // Columns 2..5 and rows 1..2, which are the 8 pixels listed below in the row order that
    // where() uses.
    place({2, 1, 4, 2});
    const std::vector<std::string> area = {"2,1", "3,1", "4,1", "5,1", "2,2", "3,2", "4,2", "5,2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearCanvas();
        if (c.build >= 1) CColor::buildRamp(fill->fillColor, 30, 60, 90);
        if (c.build == 2) CColor::buildRamp(fill->fillColor, 255, 255, 255);
        fill->fillColor.opacity = c.colourOpacity;
        // The view's opacity multiplies the colour's own: 0.5 and 0.5 must look like a single
        // opacity of 0.25.
        fill->effectiveDrawOpacity = c.drawOpacity;
        fill->effectiveDisabled = c.disabled;
        // Set in the enabled cases too, so they also prove that the slot colour is ignored unless
        // the view is disabled.
        fill->colors->disabledColor = &grey;
        fill->drawView(&sector);
        // An invisible fill has the colour of the background, so its area cannot be located.
        // Instead the whole canvas of 32 pixels must still be black.
        if (c.expected == (Rgb{0, 0, 0})) {
            EXPECT_EQ(where({0, 0, 0}).size(), size_t(kWidth * kHeight));
        } else {
            EXPECT_EQ(where(c.expected), area) << pixel(2, 1);
            // The remaining 32 - 8 = 24 pixels must be untouched. Without this check a fill that
            // also painted outside its area in another colour would pass.
            EXPECT_EQ(where({0, 0, 0}).size(), size_t(kWidth * kHeight) - area.size());
        }
    }
    // grey is a local variable while the view belongs to the fixture, so the pointer is cleared
    // before grey goes out of scope.
    fill->colors->disabledColor = nullptr;
}

// The view stays in place while the sector moves over the window. A sector pixel is the window
// position minus originX: with origin 4, window columns 6..9 land on 2..5. With origin 0 columns 8
// and 9 fall off the right edge, and with origin 10 the area, which ends at 9, is missed.
TEST_F(ColorFillTest, SectorsShowTheirPartOnly) {
    CColor::buildRamp(fill->fillColor, 0, 200, 0);
    place({6, 0, 4, 3});  // window x 6..9, y 0..2
    struct Case {
        int32_t originX;
        CBitmapRect clip;
        std::vector<std::string> painted;
    };
    const Case cases[] = {
        {0, {0, 0, kWidth, kHeight}, {"6,0", "7,0", "6,1", "7,1", "6,2", "7,2"}},
        {4,
         {0, 0, kWidth, kHeight},
         {"2,0", "3,0", "4,0", "5,0", "2,1", "3,1", "4,1", "5,1", "2,2", "3,2", "4,2", "5,2"}},
        {4, {0, 1, 3, 1}, {"2,1"}},  // the sector's own clip narrows it
        {10, {0, 0, kWidth, kHeight}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.originX);
        clearCanvas();
        sector.originX = c.originX;
        sector.clip = c.clip;
        fill->drawView(&sector);
        EXPECT_EQ(where({0, 200, 0}), c.painted);
    }
}

// --- rgbToHsv

TEST(ColorFunctions, RgbToHsv) {
    // Hue is a fraction of a full turn from 0 up to but not including 1, so green is 1/3 and blue
    // 2/3. Greys have no hue and are expected to give 0, and black gives 0 for the saturation too.
    struct Case {
        double r, g, b;
        double h, s, v;
    };
    // Worked example for (0.2, 0.4, 0.1): green is the maximum and the spread is 0.3, so the
    // saturation is 0.3 / 0.4 = 0.75 and the hue (2 + (0.1 - 0.2) / 0.3) / 6 = 5/18, which is 0.25
    // + 1/36. For (1, 0, 0.5) the raw hue is -0.5 / 6 = -1/12, and one turn is added to give
    // 11/12.
    const Case cases[] = {
        {1, 0, 0, 0, 1, 1},
        {0, 1, 0, 1.0 / 3, 1, 1},
        {0, 0, 1, 2.0 / 3, 1, 1},
        {1, 0, 1, 5.0 / 6, 1, 1},
        {1, 1, 0, 1.0 / 6, 1, 1},
        {0, 1, 1, 0.5, 1, 1},
        {1, 0, 0.5, 11.0 / 12, 1, 1},  // below 0, wrapped
        {0.5, 0.25, 0.25, 0, 0.5, 0.5},
        {0.2, 0.4, 0.1, 0.25 + 1.0 / 36, 0.75, 0.4},
        {0.4, 0.4, 0.4, 0, 0, 0.4},
        {1, 1, 1, 0, 0, 1},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        // -9 is outside the expected results, so an output that rgbToHsv leaves unwritten is
        // noticed.
        double h = -9, s = -9, v = -9;
        rgbToHsv(c.r, c.g, c.b, h, s, v);
        EXPECT_NEAR(h, c.h, 1e-12);
        EXPECT_NEAR(s, c.s, 1e-12);
        EXPECT_NEAR(v, c.v, 1e-12);
    }
}

// --- applyColorTone

// A palette colour: a ramp to (r, g, b), or none built when r < 0.
struct Tone {
    int r, g, b;
    double opacity;
};

// Without a tone the input is scaled to bytes, after division by its largest component when
// normalising. With a tone the expected colours follow from adding the two hues and taking the
// tone's saturation: blue at 2/3 plus green at 1/3 makes a full turn, which is red.
TEST(ColorFunctions, ToneResults) {
    struct Case {
        const char* what;
        double in[3];
        const Tone* tone;
        bool normalise;
        Rgb full;
        double opacity;
    };
    // The unbuilt tone still has an opacity, and that opacity must reach the result even though
    // its colour counts as white. The pale tone has a saturation of 127/255, which leaves 128 in
    // the two weaker components.
    const Tone red{255, 0, 0, 1.0}, green{0, 255, 0, 1.0}, white{255, 255, 255, 0.5}, unbuilt{-1, 0, 0, 0.25},
        pale{255, 128, 128, 1.0};
    const Case cases[] = {
        {"no tone keeps the input", {0.2, 0.4, 0.6}, nullptr, false, {51, 102, 153}, 1.0},
        {"halves round away from zero", {0.5, 0.5, 0.5}, nullptr, false, {128, 128, 128}, 1.0},
        {"normalised grey becomes white", {0.5, 0.5, 0.5}, nullptr, true, {255, 255, 255}, 1.0},
        {"normalised dark green", {0, 0.3, 0}, nullptr, true, {0, 255, 0}, 1.0},
        {"black stays black when normalised", {0, 0, 0}, nullptr, true, {0, 0, 0}, 1.0},
        {"out of range is clamped", {-0.5, 2, 0.5}, nullptr, false, {0, 255, 128}, 1.0},
        {"red tone, normalised green", {0, 1, 0}, &red, true, {0, 255, 0}, 1.0},
        {"green tone turns red to green", {1, 0, 0}, &green, false, {0, 255, 0}, 1.0},
        {"green tone turns blue to red", {0, 0, 1}, &green, false, {255, 0, 0}, 1.0},
        {"the input's value is dropped", {0, 0.2, 0}, &red, false, {0, 255, 0}, 1.0},
        {"white tone gives white at its opacity", {0.2, 0.5, 0.9}, &white, false, {255, 255, 255}, 0.5},
        {"a tone without entries counts as white", {0, 1, 0}, &unbuilt, true, {255, 255, 255}, 0.25},
        {"the tone's saturation", {0, 1, 0}, &pale, false, {128, 255, 128}, 1.0},
        {"black under a tone takes the tone's colour", {0, 0, 0}, &red, true, {255, 0, 0}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CColorRamp tone;
        if (c.tone) {
            if (c.tone->r >= 0) CColor::buildRamp(tone, c.tone->r, c.tone->g, c.tone->b);
            tone.opacity = c.tone->opacity;
        }
        // A new cache for each case, so that no result can come from the case before.
        CColorToneCache cache;
        applyColorTone(cache, c.in[0], c.in[1], c.in[2], c.tone ? &tone : nullptr, c.normalise);
        EXPECT_EQ(entry(cache.colour, 255), c.full);
        EXPECT_EQ(entry(cache.colour, 0), (Rgb{0, 0, 0}));
        // A ramp runs linearly from black at 0 to the full colour at 255, so entry 128 is 128/255
        // of it, rounded. For 51 that is 25.6, giving 26.
        const auto half = [](int x) { return static_cast<int>(std::floor(128.0 * x / 255.0 + 0.5)); };
        EXPECT_EQ(entry(cache.colour, 128), (Rgb{half(c.full.r), half(c.full.g), half(c.full.b)}));
        EXPECT_EQ(cache.colour.opacity, c.opacity);
        // The input is kept as given.
        EXPECT_EQ(cache.input[0], c.in[0]);
        EXPECT_EQ(cache.input[2], c.in[2]);
        EXPECT_EQ(cache.isNormalised, c.normalise);
    }
}

// The steps share one cache, and each is judged against the state the previous one left, so their
// order matters. Inserting a step changes what the following one tests.
TEST(ColorFunctions, ToneRebuildsOnlyWhenSomethingChanged) {
    CColorRamp toneA, toneB;
    CColor::buildRamp(toneA, 255, 0, 0);
    // The same colour as toneA on purpose: switching between the two must rebuild although the
    // result looks the same.
    CColor::buildRamp(toneB, 255, 0, 0);
    CColorToneCache cache;
    struct Step {
        const char* what;
        double in[3];
        CColorRamp* tone;
        bool normalise;
        bool rebuildTone;  // toneA rebuilt (same colour) before the call
        bool rebuilds;
    };
    const double tiny = 1e-17;  // any change from 0 counts
    const Step steps[] = {
        {"first call", {0, 1, 0}, nullptr, false, false, true},
        {"same again", {0, 1, 0}, nullptr, false, false, false},
        {"another input", {0, 0.5, 0}, nullptr, false, false, true},
        {"the flag", {0, 0.5, 0}, nullptr, true, false, true},
        {"a tone", {0, 0.5, 0}, &toneA, true, false, true},
        {"same tone", {0, 0.5, 0}, &toneA, true, false, false},
        {"a tiny change from zero", {0, 0.5, tiny}, &toneA, true, false, true},
        {"the same tiny value", {0, 0.5, tiny}, &toneA, true, false, false},
        {"the tone rebuilt", {0, 0.5, tiny}, &toneA, true, true, true},
        {"equal colour, other tone", {0, 0.5, tiny}, &toneB, true, false, true},
        {"no tone again", {0, 0.5, tiny}, nullptr, true, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The pointer and the colour stay the same here, so the tone's version is the one thing
        // that tells the cache to rebuild.
        if (s.rebuildTone) CColor::buildRamp(toneA, 255, 0, 0);
        // The version of the cached ramp counts its builds. Comparing it before and after detects
        // a rebuild even where the new entries equal the old ones, and also catches a double
        // build.
        const int32_t before = cache.colour.version;
        applyColorTone(cache, s.in[0], s.in[1], s.in[2], s.tone, s.normalise);
        EXPECT_EQ(cache.colour.version, before + (s.rebuilds ? 1 : 0));
        // The cache remembers the tone's address together with its version. Without a tone the
        // pair is null and 0.
        EXPECT_EQ(cache.source, s.tone);
        EXPECT_EQ(cache.sourceRevision, s.tone ? s.tone->version : 0);
    }
}

// The tolerance scales with the value: one unit in the last place is a relative change of about
// 2e-16 and is ignored, while 1e-12 on 0.25 is about 4e-12 and rebuilds. Near zero that leaves no
// slack, which is why 1e-17 counts as a change in the test above.
TEST(ColorFunctions, ToneCacheEqualityIsRelative) {
    CColorToneCache cache;
    applyColorTone(cache, 0.25, 0.5, 0.75, nullptr, false);
    const int32_t built = cache.colour.version;
    // One unit in the last place of each component counts as equal.
    applyColorTone(cache, std::nextafter(0.25, 1.0), std::nextafter(0.5, 0.0), 0.75, nullptr, false);
    EXPECT_EQ(cache.colour.version, built);
    applyColorTone(cache, 0.25 + 1e-12, 0.5, 0.75, nullptr, false);
    EXPECT_EQ(cache.colour.version, built + 1);
}

// Normalising black would divide by a maximum of zero. The test covers this both without a tone
// and with a blue one.
TEST(ColorFunctions, BlackInputStaysFinite) {
    CColorRamp tone;
    CColor::buildRamp(tone, 0, 0, 255);
    // The casts give both elements of the braced list the same type, which the loop needs to
    // deduce it.
    for (const CColorRamp* t : {static_cast<const CColorRamp*>(nullptr), static_cast<const CColorRamp*>(&tone)}) {
        CColorToneCache cache;
        applyColorTone(cache, 0, 0, 0, t, true);
        ASSERT_NE(cache.colour.entries, nullptr);
        // Without a tone the ramp is black throughout; with one, the tone's.
        const Rgb full = t ? Rgb{0, 0, 255} : Rgb{0, 0, 0};
        EXPECT_EQ(entry(cache.colour, 255), full);
        EXPECT_EQ(cache.input[0], 0.0);
        const int32_t built = cache.colour.version;
        // A NaN kept in the cache would compare unequal to everything and rebuild on each call, so
        // an unchanged version also shows that the stored state is finite.
        applyColorTone(cache, 0, 0, 0, t, true);
        EXPECT_EQ(cache.colour.version, built);
    }
}

}  // namespace
