#include "ImageSets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "Core/CMemoryReader.h"
#include "support/ErrorText.h"
#include "support/TempFolder.h"

using namespace qel;
using qeltest::takeAll;

namespace {

struct SSetRow {
    const char* name;
    int32_t images;
    int32_t pages;
    const char* ranges;  // "name first[-last]; ...", "" for the empty name
};

const SSetRow kSets[] = {
    {"autoscroll", 2, 1, "Left 1; Right 2"},
    {"button", 63, 1,
     "\"\" 1-9; Active 21-29; Pushed 11-19; Arrow 32; ArrowSm 33; ArrowUp 34; ArrowUpDn 35; ArrowRight 36; "
     "ArrowLeft 37; DblArrowUp 38; ArrowLR 39; IconLMB 40; IconLMBD 41; IconRMB 42; IconRMBD 43; IconWheel 44; "
     "IconCTRL 50; IconCMD 51; HR 60; DynListArrow 70; DynListCircle 71; Color 80; Lamp 30; LampOff 31; "
     "ListArrow 100; GlyphUndo 200; GlyphRedo 201; GlyphPower 202; GlyphOptions 203; GlyphWindow 204; "
     "GlyphClose 205; GlyphSettings 206; GlyphBypass 207; GlyphArrowLeft 208; GlyphArrowRight 209; "
     "GlyphArrowDown 210; GlyphDblArrowDown 211; GlyphCloseSm 212; GlyphPolarity 214"},
    {"buttonab", 3, 1, "\"\" 1; B 2; Active 3; Pushed 3"},
    {"checkbox", 3, 1, "\"\" 1; Active 1; Tick 2; Pushed 3"},
    {"colorpicker", 5, 3, "GradWhite 1; GradBlack 2; Spectrum 3; SpectrumSelector 4; GradSelector 5"},
    {"csurface", 44, 1, "VSlider 100-105; HSlider 200-205"},
    {"csurfacebg", 9, 1, "\"\" 1-9"},
    {"csurfacebg2", 9, 1, "\"\" 1-9"},
    {"csurfacebg2b", 13, 1, "\"\" 1-9; Corners 11-18"},
    {"editbox", 9, 1, "\"\" 1-9"},
    {"framedecor", 13, 1, "s0_r6_g0_i206_v1 1-9; s0_r14_g0_i255_v0 11-18"},
    {"framex1", 9, 1, "\"\" 1-9"},
    {"framex2", 9, 1, "\"\" 1-9"},
    {"groupcaption", 3, 1, "\"\" 1-8; Pushed 1-8"},
    {"instancename", 9, 1, "\"\" 1-9"},
    {"knob3", 247, 2, "BG 0; Base 1; Hairlines 3; ColorHover 4; Indicator 5-125; LED 126-246"},
    {"knob4", 260, 2, "KnobPointer 0-125; KnobLight 126-251; KnobTeeth 252-257; KnobStatic 258; KnobStaticColor 259"},
    {"knoblabels", 2, 1, "LabelBG 0; LabelSmallBG 1"},
    {"multichange", 9, 1, "\"\" 1-9"},
    {"popup", 9, 1, "\"\" 1-9"},
    {"popup2", 9, 1, "\"\" 1-9"},
    {"ruler", 24, 1, "\"\" 0-23"},
    {"scroller", 22, 1,
     "VBase 0; VBar 1-5; VButtonNext 6; VButtonPrev 7; VButtonNextPushed 8; VButtonPrevPushed 9; HBase 10; "
     "HBar 11-15; HButtonNext 16; HButtonPrev 17; HButtonNextPushed 18; HButtonPrevPushed 19; Pan 20; PanPushed 21"},
    {"shadow", 9, 1, "\"\" 1-9"},
    {"shadowhard", 9, 1, "\"\" 1-9"},
    {"shadowknob", 1, 1, "\"\" 1"},
    {"statusbar", 9, 1, "\"\" 1-9"},
    {"texture", 1, 1, ""},
    {"quelmar", 2, 1, "\"\" 0; Small 1"},
};

using RangeMap = std::map<std::string, std::pair<int32_t, int32_t>>;

RangeMap parseRanges(const std::string& text) {
    RangeMap out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        std::stringstream fields(item);
        std::string name, span;
        fields >> name >> span;
        if (name == "\"\"") name.clear();
        const size_t dash = span.find('-');
        const int32_t first = std::stoi(span.substr(0, dash));
        out[name] = {first, dash == std::string::npos ? first : std::stoi(span.substr(dash + 1))};
    }
    return out;
}

std::string utf8(const CString& s) {
    const CString u = s.toUtf8();
    return std::string(u.c8(), static_cast<size_t>(u.length()));
}

RangeMap rangesOf(const CImageSet& set) {
    RangeMap out;
    for (auto it = set.ranges.begin(); it != set.ranges.end(); ++it)
        out[utf8(it->key)] = {it->value.first, it->value.last};
    return out;
}

std::vector<int32_t> numbersOf(const CImageSet& set) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < set.images.count(); ++i)
        if (set.images[i]) out.push_back(i);
    return out;
}

std::vector<int32_t> span(int32_t first, int32_t last) {
    std::vector<int32_t> out;
    for (int32_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

uint64_t scaleBits(double scale) {
    uint64_t bits;
    std::memcpy(&bits, &scale, 8);
    return bits;
}

// Every set built and saved once for the suite.
class ImageSetsTest : public ::testing::Test {
protected:
    struct SBuilt {
        std::unique_ptr<CImageSet> set;     // as built, records in the layers' scale maps
        std::vector<uint8_t> bytes;         // as saved
        std::unique_ptr<CImageSet> loaded;  // read back from the bytes
    };
    static void SetUpTestSuite() {
        s_built = new std::map<std::string, SBuilt>;
        for (const std::string& name : imageSetNames()) {
            SBuilt b;
            b.set = std::make_unique<CImageSet>();
            std::string error;
            if (!buildImageSet(name, *b.set, error)) ADD_FAILURE() << error;
            CByteBuffer buffer;
            EXPECT_EQ(takeAll(CDataSet::saveBuffer(*b.set, buffer)), "") << name;
            b.bytes.assign(buffer.data(), buffer.data() + buffer.size());
            b.loaded = std::make_unique<CImageSet>();
            EXPECT_EQ(takeAll(CDataSet::loadMemory(*b.loaded, buffer)), "") << name;
            (*s_built)[name] = std::move(b);
        }
    }
    static void TearDownTestSuite() {
        delete s_built;
        s_built = nullptr;
    }
    static const SBuilt& built(const std::string& name) { return s_built->at(name); }
    static std::map<std::string, SBuilt>* s_built;
};
std::map<std::string, ImageSetsTest::SBuilt>* ImageSetsTest::s_built = nullptr;

}  // namespace

TEST_F(ImageSetsTest, NamesAreTheTwentyNineInTableOrder) {
    std::vector<std::string> expected;
    for (const SSetRow& row : kSets) expected.push_back(row.name);
    EXPECT_EQ(imageSetNames(), expected);
}

TEST_F(ImageSetsTest, CountsAndRangesMatchTheTable) {
    for (const SSetRow& row : kSets) {
        SCOPED_TRACE(row.name);
        const CImageSet& set = *built(row.name).set;
        const std::vector<int32_t> numbers = numbersOf(set);
        EXPECT_EQ(static_cast<int32_t>(numbers.size()), row.images);
        const RangeMap ranges = rangesOf(set);
        EXPECT_EQ(ranges, parseRanges(row.ranges));
        // What a view looks up first: the range's first number holds an image.
        for (const auto& [name, r] : ranges) {
            ASSERT_LT(r.first, set.images.count()) << name;
            EXPECT_NE(set.images[r.first], nullptr) << name;
        }
    }
}

TEST_F(ImageSetsTest, ImageNumbers) {
    std::vector<int32_t> button = span(1, 9);
    for (int32_t base : {11, 21})
        for (int32_t n : span(base, base + 8)) button.push_back(n);
    for (int32_t n : span(30, 44)) button.push_back(n);
    for (int32_t n : {50, 51, 60, 70, 71, 80, 100}) button.push_back(n);
    for (int32_t n : span(200, 212)) button.push_back(n);
    button.push_back(214);

    std::vector<int32_t> corners = span(1, 9);
    for (int32_t n : span(11, 14)) corners.push_back(n);
    std::vector<int32_t> csurface{0, 10, 20, 30, 40};
    for (int32_t first : {50, 60, 70})
        for (int32_t n : span(first, first + 3)) csurface.push_back(n);
    for (int32_t first : {100, 200})
        for (int32_t n : span(first, first + 5)) csurface.push_back(n);
    for (int32_t n : {300, 310, 320, 400, 410, 420}) csurface.push_back(n);
    for (int32_t n : span(501, 509)) csurface.push_back(n);

    const std::pair<const char*, std::vector<int32_t>> expected[] = {
        {"button", button},          {"knob3", span(0, 246)},
        {"knob4", span(0, 259)},     {"ruler", span(0, 23)},
        {"scroller", span(0, 21)},   {"groupcaption", span(1, 3)},
        {"framedecor", corners},     {"csurfacebg2b", corners},
        {"csurface", csurface},      {"texture", {0}},
        {"quelmar", {0, 1}},         {"shadowknob", {1}},
        {"colorpicker", span(1, 5)}, {"popup", span(1, 9)},
    };
    for (const auto& [name, numbers] : expected) EXPECT_EQ(numbersOf(*built(name).set), numbers) << name;
}

TEST_F(ImageSetsTest, SavedFilesLoadBackWhole) {
    for (const SSetRow& row : kSets) {
        SCOPED_TRACE(row.name);
        const SBuilt& b = built(row.name);
        CMemoryReader reader(b.bytes.data(), static_cast<int32_t>(b.bytes.size()));
        CImageSet back;
        ASSERT_EQ(takeAll(back.load(reader)), "");
        int64_t position = -1;
        ASSERT_EQ(takeAll(reader.getPosition(position)), "");
        EXPECT_EQ(position, static_cast<int64_t>(b.bytes.size()));  // every byte read

        EXPECT_EQ(rangesOf(back), rangesOf(*b.set));
        ASSERT_EQ(numbersOf(back), numbersOf(*b.set));
        ASSERT_NE(back.texture, nullptr);
        ASSERT_EQ(back.texture->pages.count(), row.pages);
        for (const CImageTexturePage* page : back.texture->pages) {
            EXPECT_EQ(page->id, scaleBits(2.0));
            EXPECT_LE(page->width, 1024);
            EXPECT_LE(page->height, 1024);
        }
        for (int32_t n : numbersOf(back)) {
            const CImage& img = *back.images[n];
            const CImage& orig = *b.set->images[n];
            ASSERT_EQ(img.layers.count(), orig.layers.count()) << n;
            ASSERT_GT(img.layers.count(), 0) << n;
            for (int32_t i = 0; i < img.layers.count(); ++i) {
                const CImageLayer& l = *img.layers[i];
                const CImageLayer& o = *orig.layers[i];
                ASSERT_EQ(o.scaleMap.count(), 1) << n;  // one record per layer, at 2.0
                EXPECT_EQ(l.colorSlot, o.colorSlot) << n;
                EXPECT_EQ(l.scale, 2.0) << n;
                EXPECT_GT(l.width, 0) << n;
                EXPECT_GT(l.height, 0) << n;
                EXPECT_GE(l.colorSlot, 0) << n;
                EXPECT_LE(l.colorSlot, 3) << n;
                ASSERT_GE(l.page, 0) << n;  // in the atlas
                const CImageTexturePage* page = back.texture->getPage(l.page);
                ASSERT_NE(page, nullptr) << n;
                EXPECT_EQ(page->bytesPerPixel, l.bytesPerPixel) << n;
                EXPECT_GE(l.pageX, 0) << n;
                EXPECT_GE(l.pageY, 0) << n;
                EXPECT_LE(l.pageX + l.width, page->width) << n;
                EXPECT_LE(l.pageY + l.height, page->height) << n;
            }
        }
    }
}

TEST_F(ImageSetsTest, LayerFormatsAndSizes) {
    const auto layerOf = [](const char* set, int32_t number, int32_t index = 0) -> const CImageLayer& {
        return *built(set).loaded->images[number]->layers[index];
    };
    // Pixel sizes: coverage for knobs and shadows, level + alpha for shaded
    // frames, colour for the spectrum and the texture.
    EXPECT_EQ(layerOf("knob3", 5).bytesPerPixel, 1);
    EXPECT_EQ(layerOf("shadow", 1).bytesPerPixel, 1);
    EXPECT_EQ(layerOf("button", 1).bytesPerPixel, 2);
    EXPECT_EQ(layerOf("colorpicker", 3).bytesPerPixel, 4);
    EXPECT_EQ(layerOf("colorpicker", 1).bytesPerPixel, 1);
    EXPECT_EQ(layerOf("texture", 0).bytesPerPixel, 4);
    // Layer pixels are twice the logical size: 40-unit knob frames, 16-unit glyphs.
    EXPECT_EQ(layerOf("knob3", 60).width, 80);
    EXPECT_EQ(layerOf("button", 205).width, 32);
    // Nine-slice pieces in the frame view's order (bottom, left, right, top
    // edge, bottom-left, bottom-right, top-left, top-right corner, centre):
    // corners square, edges as deep as the corners, the centre square.
    const CImageSet& button = *built("button").loaded;
    auto piece = [&](int32_t index) { return button.images[1 + index]->layers[0]; };
    const int32_t corner = piece(6)->width;
    for (int32_t c : {4, 5, 6, 7}) {
        EXPECT_EQ(piece(c)->width, corner) << c;
        EXPECT_EQ(piece(c)->height, corner) << c;
    }
    EXPECT_EQ(piece(0)->height, corner);
    EXPECT_EQ(piece(3)->height, corner);
    EXPECT_EQ(piece(1)->width, corner);
    EXPECT_EQ(piece(2)->width, corner);
    EXPECT_EQ(piece(8)->width, piece(0)->width);
    EXPECT_EQ(piece(8)->height, piece(1)->height);
    // The fill shade a frame's centre takes: the body's mean level (button
    // bodies are drawn), the colour itself for frames whose body is not.
    EXPECT_GT(piece(5)->alignFlags, 0);
    EXPECT_LT(piece(5)->alignFlags, 255);
    EXPECT_EQ(built("framex1").loaded->images[6]->layers[0]->alignFlags, 255);
}

namespace {

// Alpha of a loaded layer's pixel; 0 outside it.
int32_t alphaAt(const CImageSet& set, const CImageLayer& l, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= l.width || y >= l.height) return 0;
    const CImageTexturePage& page = *set.texture->getPage(l.page);
    const int32_t bpp = page.bytesPerPixel;
    const uint8_t* p = page.pixels.data() + (static_cast<int64_t>(l.pageY + y) * page.width + l.pageX + x) * bpp;
    return p[bpp == 1 ? 0 : bpp - 1];
}
int32_t levelAt(const CImageSet& set, const CImageLayer& l, int32_t x, int32_t y) {
    const CImageTexturePage& page = *set.texture->getPage(l.page);
    return page.pixels.data()[(static_cast<int64_t>(l.pageY + y) * page.width + l.pageX + x) * page.bytesPerPixel];
}

// Alpha-weighted centre of a layer's pixels (x, y); (-1, -1) when nothing is drawn.
std::pair<double, double> coverageCentre(const CImageSet& set, const CImageLayer& l) {
    double sum = 0, sx = 0, sy = 0;
    for (int32_t y = 0; y < l.height; ++y)
        for (int32_t x = 0; x < l.width; ++x) {
            const int32_t a = alphaAt(set, l, x, y);
            sum += a;
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
        }
    return sum > 0 ? std::pair<double, double>{sx / sum, sy / sum} : std::pair<double, double>{-1.0, -1.0};
}

}  // namespace

// The control surface's frames: size and offset from the drawing position
// (layer pixels at scale 2.0), one layer in the colour slot the views tint.
TEST_F(ImageSetsTest, SurfaceFrameGeometry) {
    const CImageSet& set = *built("csurface").loaded;
    const struct {
        int32_t number, width, height, offsetX, offsetY;
    } cases[] = {
        {0, 36, 36, -18, -18},   {10, 40, 40, -20, -20},  {20, 40, 40, -20, -20},  {30, 46, 51, -23, -26},
        {40, 48, 49, -24, -25},  {70, 48, 51, -24, -26},  {50, 105, 4, 0, 0},      {60, 4, 105, 0, 0},
        {100, 44, 76, -22, -38}, {101, 44, 76, -22, -38}, {102, 12, 46, -6, -6},   {103, 12, 959, -6, 0},
        {104, 12, 47, -6, -40},  {105, 48, 78, -21, -38}, {200, 76, 44, -38, -22}, {201, 76, 44, -38, -22},
        {202, 46, 12, -6, -6},   {203, 959, 12, 0, -6},   {204, 46, 12, -40, -6},  {205, 78, 48, -38, -21},
        {300, 33, 34, -16, -17}, {310, 37, 38, -18, -19}, {320, 36, 36, -18, -18}, {400, 46, 46, -23, -23},
        {410, 50, 50, -25, -25}, {420, 50, 50, -25, -25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_LT(c.number, set.images.count());
        ASSERT_NE(set.images[c.number], nullptr);
        ASSERT_EQ(set.images[c.number]->layers.count(), 1);
        const CImageLayer& l = *set.images[c.number]->layers[0];
        EXPECT_EQ(l.scale, 2.0);
        EXPECT_EQ(l.colorSlot, 0);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        EXPECT_EQ(l.offsetX, c.offsetX);
        EXPECT_EQ(l.offsetY, c.offsetY);
        EXPECT_GE(coverageCentre(set, l).first, 0.0);  // something is drawn
    }
}

// Handles and rings are drawn centred on the drawing position; slider
// handles stay within the size the views read from a frame (offset + width,
// offset + height either side of it), which keeps them inside a slider's
// view and a surface's margins.
TEST_F(ImageSetsTest, SurfaceHandlesCentredOnTheirPosition) {
    const CImageSet& set = *built("csurface").loaded;
    for (int32_t n : {0, 10, 20, 30, 40, 70, 100, 101, 200, 201, 300, 310, 320, 400, 410, 420}) {
        SCOPED_TRACE(n);
        const CImageLayer& l = *set.images[n]->layers[0];
        const double ax = -l.offsetX, ay = -l.offsetY;  // the drawing position in the layer
        const int32_t reachX = l.offsetX + l.width, reachY = l.offsetY + l.height;
        const bool sliderHandle = n == 100 || n == 101 || n == 200 || n == 201;
        for (int32_t y = 0; sliderHandle && y < l.height; ++y)
            for (int32_t x = 0; x < l.width; ++x)
                if (alphaAt(set, l, x, y) > 0) {
                    EXPECT_LE(std::abs(x + 0.5 - ax), reachX) << x << "," << y;
                    EXPECT_LE(std::abs(y + 0.5 - ay), reachY) << x << "," << y;
                }
        const auto [cx, cy] = coverageCentre(set, l);
        EXPECT_NEAR(cx, ax, 1.0);
        EXPECT_NEAR(cy, ay, 1.0);
    }
}

// Slider bars: the caps are rounded about their drawing position, the pit is
// opaque across its whole width and shaded like the caps across, so the
// pieces join unseen where they overlap; the shadow lies below its handle
// and takes its colour whole.
TEST_F(ImageSetsTest, SliderBarPiecesJoin) {
    const CImageSet& set = *built("csurface").loaded;
    for (const bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "VSlider" : "HSlider");
        const int32_t first = vertical ? 100 : 200;
        auto piece = [&](int32_t k) -> const CImageLayer& { return *set.images[first + k]->layers[0]; };
        // Pixel of a piece at `along` and `across` the bar, both from its top-left corner.
        auto alpha = [&](int32_t k, int32_t along, int32_t across) {
            return vertical ? alphaAt(set, piece(k), across, along) : alphaAt(set, piece(k), along, across);
        };
        auto level = [&](int32_t k, int32_t along, int32_t across) {
            return vertical ? levelAt(set, piece(k), across, along) : levelAt(set, piece(k), along, across);
        };
        const int32_t thick = vertical ? piece(3).width : piece(3).height;
        const int32_t pitLength = vertical ? piece(3).height : piece(3).width;
        for (int32_t along : {0, pitLength / 2, pitLength - 1})
            for (int32_t across = 0; across < thick; ++across) {
                EXPECT_EQ(alpha(3, along, across), 255) << along << "," << across;
                // The start cap 30 pixels past its position, the end cap 30 before it.
                EXPECT_EQ(alpha(2, 6 + 30, across), 255) << across;
                EXPECT_EQ(alpha(4, 40 - 30, across), 255) << across;
                EXPECT_EQ(level(2, 6 + 30, across), level(3, along, across)) << across;
                EXPECT_EQ(level(4, 40 - 30, across), level(3, along, across)) << across;
            }
        // Rounded ends: the caps' outer corners are clear, their middles covered.
        EXPECT_EQ(alpha(2, 0, 0), 0);
        EXPECT_GT(alpha(2, 0, thick / 2), 0);
        const int32_t endLength = vertical ? piece(4).height : piece(4).width;
        EXPECT_EQ(alpha(4, endLength - 1, 0), 0);
        EXPECT_GT(alpha(4, 40 + 5, thick / 2), 0);
        // The shadow's coverage lies past the handle's centre, down the view.
        const CImageLayer& shadow = piece(5);
        EXPECT_GT(coverageCentre(set, shadow).second, -shadow.offsetY);
        EXPECT_EQ(levelAt(set, shadow, -shadow.offsetX, -shadow.offsetY), 255);  // the shadow's colour whole
    }
}

TEST_F(ImageSetsTest, KnobFramesTurn) {
    // The pointer's coverage moves round the knob: frames differ, and the first
    // and last lie mirrored left and right of the centre.
    const CImageSet& set = *built("knob3").loaded;
    CImageTexture& texture = *set.texture;
    auto centroidX = [&](int32_t number) {
        const CImageLayer& l = *set.images[number]->layers[0];
        const CImageTexturePage& page = *texture.getPage(l.page);
        double sum = 0, weighted = 0;
        for (int32_t y = 0; y < l.height; ++y)
            for (int32_t x = 0; x < l.width; ++x) {
                const double c = page.pixels.data()[(l.pageY + y) * page.width + l.pageX + x];
                sum += c;
                weighted += c * (x + 0.5);
            }
        return sum > 0 ? weighted / sum : -1.0;
    };
    const double first = centroidX(5), middle = centroidX(65), last = centroidX(125);
    EXPECT_LT(first, 35.0);
    EXPECT_NEAR(middle, 40.0, 0.5);
    EXPECT_GT(last, 45.0);
    EXPECT_NEAR(first + last, 80.0, 0.5);
}

// Colour picker pictures: the square's gradients and the hue bar are 256 units
// long, hue 1 at the bar's top down to 0 at its bottom; the bar selector is
// twice the bar's height and marks its middle row, the square's selector is
// centred 15 units from its top-left corner.
TEST_F(ImageSetsTest, ColorPickerPicturesFollowThePickerMappings) {
    const CImageSet& set = *built("colorpicker").loaded;
    CImageTexture& texture = *set.texture;
    const double k = kImageSetLayerScale;
    const CImageLayer& any = *set.images[1]->layers[0];
    ASSERT_EQ(any.scale, k);
    // Channel c of the pixel at layer pixel (x, y) of the nominal box; 0 outside the stored part.
    auto at = [&](const CImageLayer& l, int32_t x, int32_t y, int32_t c) -> int32_t {
        x -= l.offsetX;
        y -= l.offsetY;
        if (x < 0 || y < 0 || x >= l.width || y >= l.height) return 0;
        const CImageTexturePage& page = *texture.getPage(l.page);
        return page.pixels.data()[((l.pageY + y) * page.width + l.pageX + x) * l.bytesPerPixel + c];
    };

    const struct {
        int32_t number;
        int32_t width;
        int32_t height;
    } sizes[] = {{1, 256, 256}, {2, 256, 256}, {3, 32, 256}, {4, 32, 512}, {5, 30, 30}};
    for (const auto& row : sizes)
        for (int32_t i = 0; i < set.images[row.number]->layers.count(); ++i) {
            const CImageLayer& l = *set.images[row.number]->layers[i];
            EXPECT_EQ(l.width + l.extraWidth, row.width * k) << row.number;
            EXPECT_EQ(l.height + l.extraHeight, row.height * k) << row.number;
        }

    // White opaque at the square's left, gone at its right; black growing downwards.
    const CImageLayer& white = *set.images[1]->layers[0];
    const CImageLayer& black = *set.images[2]->layers[0];
    const int32_t last = static_cast<int32_t>(256 * k) - 1;
    EXPECT_GE(at(white, 0, 100, 0), 250);
    EXPECT_LE(at(white, last, 100, 0), 5);
    EXPECT_LE(at(black, 100, 0, 0), 5);
    EXPECT_GE(at(black, 100, last, 0), 250);

    // Hue bar rows from the top: hue 1 - y / 256. The page keeps the source's
    // blue, green, red order, which a drawn version turns round.
    const CImageLayer& bar = *set.images[3]->layers[0];
    ASSERT_EQ(bar.bytesPerPixel, 4);
    const struct {
        double fromTop;
        int32_t rgb[3];
    } hues[] = {{0.0, {255, 0, 0}},     {1.0 / 6, {255, 0, 255}}, {2.0 / 6, {0, 0, 255}}, {3.0 / 6, {0, 255, 255}},
                {4.0 / 6, {0, 255, 0}}, {5.0 / 6, {255, 255, 0}}, {1.0, {255, 0, 0}}};
    for (const auto& h : hues) {
        const int32_t y = std::min(last, static_cast<int32_t>(h.fromTop * 256 * k));
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(at(bar, 32, y, 2 - c), h.rgb[c], 6) << h.fromTop << " channel " << c;
        EXPECT_EQ(at(bar, 32, y, 3), 255) << h.fromTop;
    }

    // Coverage centres of the selectors, in units.
    auto centre = [&](int32_t number, double& cx, double& cy) {
        const CImageLayer& first = *set.images[number]->layers[0];
        const int32_t w = first.width + first.extraWidth, h = first.height + first.extraHeight;
        double sum = 0, sx = 0, sy = 0;
        for (int32_t i = 0; i < set.images[number]->layers.count(); ++i)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const double a = at(*set.images[number]->layers[i], x, y, 0);
                    sum += a;
                    sx += a * (x + 0.5);
                    sy += a * (y + 0.5);
                }
        ASSERT_GT(sum, 0) << number;
        cx = sx / sum / k;
        cy = sy / sum / k;
    };
    const struct {
        int32_t number;
        double x;
        double y;
    } centres[] = {{4, 16.0, 256.0}, {5, 15.0, 15.0}};
    for (const auto& row : centres) {
        double cx = -1, cy = -1;
        centre(row.number, cx, cy);
        EXPECT_NEAR(cx, row.x, 0.25) << row.number;
        EXPECT_NEAR(cy, row.y, 0.25) << row.number;
    }
}

TEST(ImageSets, UnknownNamesFail) {
    CImageSet set;
    std::string error;
    EXPECT_FALSE(buildImageSet("nosuchset", set, error));
    EXPECT_NE(error.find("nosuchset"), std::string::npos);
    SImageSetSpec spec;
    EXPECT_FALSE(imageSetSpec("", spec, error));
}

TEST(ImageSetFiles, WritesBothFilesAndKeepsUnchangedOnes) {
    qeltest::CTempFolder dir("imagesetgen");
    ASSERT_TRUE(dir.valid());
    std::string error;
    ASSERT_TRUE(writeImageSetFiles(dir.path(), error)) << error;

    std::vector<uint8_t> expected;
    ASSERT_TRUE(saveImageSet("knoblabels", expected, error)) << error;
    for (const std::string& name : imageSetNames()) {
        EXPECT_TRUE(std::filesystem::exists(dir.file(name + ".is"))) << name;
        EXPECT_TRUE(std::filesystem::exists(dir.file("tesk_res_is_" + name + ".cpp"))) << name;
    }
    std::ifstream in(dir.file("knoblabels.is"), std::ios::binary);
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw, expected);  // the same bytes on every run
    std::ifstream cpp(dir.file("tesk_res_is_knoblabels.cpp"));
    const std::string text((std::istreambuf_iterator<char>(cpp)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("const unsigned char tesk_res_is_knoblabels[]"), std::string::npos);
    EXPECT_NE(text.find("tesk-imagesetgen"), std::string::npos);

    // A second run leaves unchanged files alone (their old times stay) and
    // rewrites a changed one.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        std::filesystem::last_write_time(entry.path(), old);
    {
        std::ofstream spoil(dir.file("ruler.is"), std::ios::binary | std::ios::trunc);
        spoil << "x";
    }
    std::filesystem::last_write_time(dir.file("ruler.is"), old);
    ASSERT_TRUE(writeImageSetFiles(dir.path(), error)) << error;
    EXPECT_EQ(std::filesystem::last_write_time(dir.file("popup.is")), old);
    EXPECT_EQ(std::filesystem::last_write_time(dir.file("tesk_res_is_popup.cpp")), old);
    EXPECT_NE(std::filesystem::last_write_time(dir.file("ruler.is")), old);
    EXPECT_GT(std::filesystem::file_size(dir.file("ruler.is")), 1u);

    EXPECT_FALSE(writeImageSetFiles(dir.file("missing/folder"), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
}
