/*
 * Holds the image sets as code: builder functions describe each set as numbered images with drawn
 * layers, and the functions after them check, render, serialise and write the sets.
 * writeImageSetFiles walks imageSetNames; for each name saveImageSet calls buildImageSet, which
 * gets the description through imageSetSpec and makeSpec and fills a CImageSet. A description
 * carries drawing functions that run later, in makeLayer, on a canvas at kImageSetLayerScale, so
 * they must capture by value what they need. Frame sets cut their pieces from one shared drawing,
 * while control surface images give exact pixel sizes and an offset from the drawing position.
 */
#include "ImageSets.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "BlobSource.h"
#include "Core/CCheckedObject.h"
#include "Core/CDataSet.h"
#include "Other/CColor.h"

namespace qel {

namespace {

using Draw = std::function<void(CCanvas&)>;

constexpr double kPi = 3.14159265358979323846;
// Logical length of the stretched middle of a nine-slice frame.
constexpr int32_t kFrameMiddle = 2;
// Knob frames turn over this many degrees, centred on 12 o'clock.
constexpr double kKnobSweep = 300.0;
// Logical side of every knob drawing, so the centre is at 20. The widest arcs reach 19 units out
// (radius 17.5 with width 3, radius 18 with width 2), which leaves one unit free at the edge.
constexpr int32_t kKnobSize = 40;

// Logical size of the drawing a canvas holds.
double sizeW(const CCanvas& c) { return c.width() / c.scale(); }
// Drawing functions work in logical units, while the canvas counts pixels: 80 pixels at a scale of
// 2 are 40 units.
double sizeH(const CCanvas& c) { return c.height() / c.scale(); }

// A bytesPerPixel of 0 means no choice of its own; buildImageSet then takes the value of the set.
SImageLayerSpec layer(int32_t slot, Draw draw, int32_t bytesPerPixel = 0) {
    SImageLayerSpec l;
    l.colorSlot = slot;
    l.bytesPerPixel = bytesPerPixel;
    l.draw = std::move(draw);
    return l;
}

// The crop size starts as the whole drawing. addFrame, addCorners and groupcaptionSet overwrite
// the crop fields afterwards to cut out a part.
SImageSpec image(int32_t number, int32_t w, int32_t h, std::vector<SImageLayerSpec> layers) {
    SImageSpec s;
    s.number = number;
    s.drawWidth = s.cropWidth = w;
    s.drawHeight = s.cropHeight = h;
    s.layers = std::move(layers);
    return s;
}

// One-layer image in slot 0 at full level.
SImageSpec glyphImage(int32_t number, int32_t w, int32_t h, CShape shape) {
    // The shape is captured by value, because the function runs in makeLayer, long after the
    // builder that made the shape has returned.
    return image(number, w, h, {layer(0, [shape](CCanvas& c) { c.fill(shape, grey(1.0f)); })});
}

// Both ends belong to the range. Two names may cover the same images, but the same name added
// twice keeps the later range, since buildImageSet overwrites the value.
void addRange(SImageSetSpec& s, const std::string& name, int32_t first, int32_t last) {
    s.ranges.push_back(SImageRangeSpec{name, first, last});
}
void addRange(SImageSetSpec& s, const std::string& name, int32_t number) { addRange(s, name, number, number); }

// The eight border pieces of a nine-slice frame drawn on one square drawing
// (corner, middle, corner): top-left, top, top-right, left, right,
// bottom-left, bottom, bottom-right, numbered from `first`.
// The nine pieces of one drawing in the frame view's order: bottom, left,
// right and top edge, bottom-left, bottom-right, top-left and top-right
// corner, centre.
void addFrame(SImageSetSpec& s, int32_t first, int32_t corner, const std::vector<SImageLayerSpec>& layers) {
    // With a corner of 5 the drawing is 12 x 12: the top-left corner is cut at (0, 0) with 5 x 5,
    // the bottom edge at (5, 7) with 2 x 5 and the centre at (5, 5) with 2 x 2. Together the nine
    // pieces cover the drawing once, without overlap.
    const int32_t c = corner, m = kFrameMiddle, size = 2 * c + m;
    const int32_t pieces[9][4] = {{c, c + m, m, c},     {0, c, c, m}, {c + m, c, c, m}, {c, 0, m, c}, {0, c + m, c, c},
                                  {c + m, c + m, c, c}, {0, 0, c, c}, {c + m, 0, c, c}, {c, c, m, m}};
    for (int32_t i = 0; i < 9; ++i) {
        // Each piece gets the layers of the whole drawing and is cut out only after rendering, so
        // gradients and borders run on across the joins. With first = 11 the bottom edge is 11,
        // the top-left corner 17 and the centre 19.
        SImageSpec img = image(first + i, size, size, layers);
        img.cropX = pieces[i][0];
        img.cropY = pieces[i][1];
        img.cropWidth = pieces[i][2];
        img.cropHeight = pieces[i][3];
        s.images.push_back(std::move(img));
    }
}

// The four corners (top-left, top-right, bottom-left, bottom-right) of the same drawing.
void addCorners(SImageSetSpec& s, int32_t first, int32_t corner, const std::vector<SImageLayerSpec>& layers) {
    // A corner of 14 gives a 30 x 30 drawing with the cuts starting at 0 and 16.
    const int32_t c = corner, size = 2 * c + kFrameMiddle;
    const int32_t at[4][2] = {
        {0, 0}, {c + kFrameMiddle, 0}, {0, c + kFrameMiddle}, {c + kFrameMiddle, c + kFrameMiddle}};
    for (int32_t i = 0; i < 4; ++i) {
        SImageSpec img = image(first + i, size, size, layers);
        img.cropX = at[i][0];
        img.cropY = at[i][1];
        img.cropWidth = img.cropHeight = c;
        s.images.push_back(std::move(img));
    }
}

// ---- Frame looks (layers over the whole frame drawing) ----

struct SPanelLook {
    // Distance from the edge of the drawing to the body. The looks below are written as positional
    // initialisers, so the order of these fields must not change without changing every one of
    // them.
    double inset = 0;
    // Inset plus radius should stay within the frame's corner size; otherwise the curve reaches
    // into the middle pieces, which are meant to be stretched.
    double radius = 0;
    float top = 0.6f;  // fill levels
    float bottom = 0.5f;
    // At 0 the body is not visible and the frame consists of its border alone.
    float fillAlpha = 1.0f;
    float border = 0.2f;  // border level; no border when borderWidth is 0
    double borderWidth = 1.0;
    // Colour slot of the border layer; the body is in slot 0.
    int32_t borderSlot = 1;
    // At 0 no shadow is drawn. The inset has to leave room for it, as popup does with an inset of
    // 4 for a blur of 2.5.
    double shadowBlur = 0;  // soft shadow under the panel, level 0
};

// Returns the body layer and, with a positive border width, a border layer on top; callers may
// append more. The look is copied into the drawing functions because the argument is gone when
// they run. The body's flags carry a shade from 0 to 255: levels 0.62 and 0.48 give 255 x 0.55 =
// 140.25, stored as 140.
std::vector<SImageLayerSpec> panelLayers(const SPanelLook& k) {
    std::vector<SImageLayerSpec> layers;
    layers.push_back(layer(0, [k](CCanvas& c) {
        const double w = sizeW(c), h = sizeH(c);
        const CShape body = roundRect(k.inset, k.inset, w - k.inset, h - k.inset, k.radius);
        // Drawn before the body so that it lies beneath, and moved down by half the blur: a blur
        // of 2.5 shifts it 1.25 units.
        if (k.shadowBlur > 0) c.shadow(body, k.shadowBlur, 0, k.shadowBlur / 2, grey(0.0f, 0.6f));
        c.fill(body, linearGradient(0, k.inset, grey(k.top, k.fillAlpha), 0, h - k.inset, grey(k.bottom, k.fillAlpha)));
    }));
    // The shade a frame fills its centre with: the body's mean level, or the
    // colour itself when the body is not drawn.
    layers.back().flags = k.fillAlpha > 0 ? static_cast<int32_t>(std::lround(255.0 * (k.top + k.bottom) / 2)) : 255;
    if (k.borderWidth > 0)
        layers.push_back(layer(k.borderSlot, [k](CCanvas& c) {
            // The outline moves in by half the border width and its radius shrinks by the same
            // amount, so the border follows the body's edge: inset 0.5 and width 1 put the outline
            // at 1. The clamp keeps a square or barely rounded body from getting a negative
            // radius.
            const double w = sizeW(c), h = sizeH(c), d = k.inset + k.borderWidth / 2;
            c.fill(stroke(roundRect(d, d, w - d, h - d, std::max(0.0, k.radius - k.borderWidth / 2)), k.borderWidth),
                   grey(k.border));
        }));
    return layers;
}

// Soft coverage shadow of a box inset by the blur.
std::vector<SImageLayerSpec> shadowLayers(double inset, double radius, double blur, double dy, float alpha) {
    // No body is drawn, just the shadow. The inset gives the blur space to fade before the edge of
    // the drawing.
    return {layer(0, [=](CCanvas& c) {
        const double w = sizeW(c), h = sizeH(c);
        c.shadow(roundRect(inset, inset, w - inset, h - inset, radius), blur, 0, dy, grey(0.0f, alpha));
    })};
}

// Outside of a rounded corner, for masking square content to the frame's radius.
std::vector<SImageLayerSpec> cornerMaskLayers(double radius, float level) {
    // What is left of the rectangle lies in the four corners, each as large as the radius.
    // addCorners is called with a corner of the same size, so it cuts out exactly these areas.
    return {layer(0, [=](CCanvas& c) {
        const double w = sizeW(c), h = sizeH(c);
        c.fill(subtract(rect(0, 0, w, h), roundRect(0, 0, w, h, radius)), grey(level));
    })};
}

// ---- Shapes ----

CShape triangle(double x0, double y0, double x1, double y1, double x2, double y2) {
    return polygon({{x0, y0}, {x1, y1}, {x2, y2}});
}

// Triangle pointing in `degrees` (0 up, 90 right), inside a box of side `size` at (cx, cy).
CShape arrowHead(double cx, double cy, double size, double degrees) {
    // Size 9 at (6, 12) gives a half side of 4.5: the tip is at y = 8.4, the base at y = 14.7 from
    // x = 1.5 to 10.5. The turn about (cx, cy) comes last, so the direction does not change the
    // proportions.
    const double h = size / 2;
    return rotate(triangle(cx, cy - h * 0.8, cx + h, cy + h * 0.6, cx - h, cy + h * 0.6), cx, cy, degrees);
}

// An open stroke with its peak upwards at 0 degrees. It is half as high as it is wide: size 6
// spans 6 units across and 3 down, before the stroke width.
CShape chevron(double cx, double cy, double size, double degrees, double width) {
    const double h = size / 2;
    return rotate(polyline({{cx - h, cy + h / 2}, {cx, cy - h / 2}, {cx + h, cy + h / 2}}, width), cx, cy, degrees);
}

// A shape is a function of a point, so mirroring means sampling the other side: in a box 16 wide,
// x = 2 reads the shape at 14.
CShape mirrorX(CShape shape, double w) {
    return [=](double x, double y) { return shape(w - x, y); };
}

CShape cross(double cx, double cy, double half, double width) {
    return unite(line(cx - half, cy - half, cx + half, cy + half, width),
                 line(cx - half, cy + half, cx + half, cy - half, width));
}

// Each tooth is a bar from the rim to the centre, turned in equal steps, 45 degrees for eight
// teeth. The hole is subtracted last because the bars run into the centre and would fill it.
CShape gear(double cx, double cy, double radius, int32_t teeth, double hole) {
    CShape s = circle(cx, cy, radius * 0.75);
    for (int32_t i = 0; i < teeth; ++i)
        s = unite(s, rotate(rect(cx - radius * 0.16, cy - radius, cx + radius * 0.16, cy), cx, cy, 360.0 * i / teeth));
    return subtract(s, circle(cx, cy, hole));
}

// A mouse outline with optional filled buttons and wheel, in a 16 x 16 box.
CShape mouse(bool left, bool right, bool wheel) {
    CShape s = stroke(roundRect(4, 1.5, 12, 14.5, 4), 1.2);
    s = unite(s, line(4, 6.5, 12, 6.5, 1.0));
    s = unite(s, line(8, 1.5, 8, 6.5, 1.0));
    // Cutting the button with the mouse outline keeps its outer corner round.
    if (left) s = unite(s, intersect(roundRect(4, 1.5, 12, 14.5, 4), rect(4, 1.5, 8, 6.5)));
    if (right) s = unite(s, intersect(roundRect(4, 1.5, 12, 14.5, 4), rect(8, 1.5, 12, 6.5)));
    if (wheel) s = unite(s, roundRect(7, 3, 9, 8, 1));
    return s;
}

// Short double-headed arrow under a mouse: dragging.
CShape dragMark() {
    // The two heads point away from each other, at 270 and 90 degrees, on the ends of one line.
    return unite(line(1, 15, 15, 15, 0.8), unite(arrowHead(2, 15, 2.5, 270), arrowHead(14, 15, 2.5, 90)));
}

CShape keyCap() { return stroke(roundRect(1.5, 2.5, 14.5, 13.5, 2.5), 1.2); }

// The knob's pointer angle of frame i of n.
double knobAngle(int32_t i, int32_t n) { return -kKnobSweep / 2 + kKnobSweep * i / std::max(1, n - 1); }

// ---- The sets ----

SImageSetSpec autoscrollSet() {
    // The number after the name is the set's default bytes per pixel, the same place that frameSet
    // fills with bpp. The two empty lists are filled below with ranges and images.
    SImageSetSpec s{"autoscroll", 1, {}, {}};
    addRange(s, "Left", 1);
    addRange(s, "Right", 2);
    s.images.push_back(glyphImage(1, 12, 24, arrowHead(6, 12, 9, 270)));
    s.images.push_back(glyphImage(2, 12, 24, arrowHead(6, 12, 9, 90)));
    return s;
}

// The ranges are names for image numbers, and the numbers are repeated by hand in the image calls
// below, so both must be changed together; buildImageSet checks a range for its bounds and not for
// images behind it. Gaps in the numbering, such as 213, are allowed.
SImageSetSpec buttonSet() {
    SImageSetSpec s{"button", 2, {}, {}};
    addRange(s, "", 1, 9);
    addRange(s, "Active", 21, 29);
    addRange(s, "Pushed", 11, 19);
    const std::pair<const char*, int32_t> single[] = {{"Arrow", 32},           {"ArrowSm", 33},
                                                      {"ArrowUp", 34},         {"ArrowUpDn", 35},
                                                      {"ArrowRight", 36},      {"ArrowLeft", 37},
                                                      {"DblArrowUp", 38},      {"ArrowLR", 39},
                                                      {"IconLMB", 40},         {"IconLMBD", 41},
                                                      {"IconRMB", 42},         {"IconRMBD", 43},
                                                      {"IconWheel", 44},       {"IconCTRL", 50},
                                                      {"IconCMD", 51},         {"HR", 60},
                                                      {"DynListArrow", 70},    {"DynListCircle", 71},
                                                      {"Color", 80},           {"Lamp", 30},
                                                      {"LampOff", 31},         {"ListArrow", 100},
                                                      {"GlyphUndo", 200},      {"GlyphRedo", 201},
                                                      {"GlyphPower", 202},     {"GlyphOptions", 203},
                                                      {"GlyphWindow", 204},    {"GlyphClose", 205},
                                                      {"GlyphSettings", 206},  {"GlyphBypass", 207},
                                                      {"GlyphArrowLeft", 208}, {"GlyphArrowRight", 209},
                                                      {"GlyphArrowDown", 210}, {"GlyphDblArrowDown", 211},
                                                      {"GlyphCloseSm", 212},   {"GlyphPolarity", 214}};
    for (const auto& r : single) addRange(s, r.first, r.second);

    // Borders in the button's own colour (slot 0): the button views name no
    // other colour slot.
    SPanelLook normal{0.5, 3, 0.62f, 0.48f, 1.0f, 0.18f, 1.0, 0, 0};
    // Darker at the top than at the bottom, the reverse of the normal look, so the button seems
    // pressed in.
    SPanelLook pushed{0.5, 3, 0.38f, 0.5f, 1.0f, 0.12f, 1.0, 0, 0};
    // Both the fill and the border are lighter than in the normal look; the border rises from 0.18
    // to 0.95.
    SPanelLook active{0.5, 3, 0.8f, 0.66f, 1.0f, 0.95f, 1.0, 0, 0};
    // The curve ends at 0.5 + 3 = 3.5 units, inside the corner of 5, so the stretched middle
    // contains straight edges alone. The three frames use the same size and differ just in levels.
    addFrame(s, 1, 5, panelLayers(normal));
    addFrame(s, 11, 5, panelLayers(pushed));
    addFrame(s, 21, 5, panelLayers(active));

    // Lamps: a glow under a round body; off without the glow.
    s.images.push_back(image(
        30, 12, 12,
        {layer(0, [](CCanvas& c) { c.fill(circle(6, 6, 6), radialGradient(6, 6, 6, grey(1, 0.9f), grey(1, 0))); }),
         layer(0, [](CCanvas& c) { c.fill(circle(6, 6, 3.5), radialGradient(5, 5, 3.5, grey(1.0f), grey(0.75f))); })}));
    // The gradient is centred at (5, 5) instead of the disc's centre (6, 6), as in the lit lamp,
    // so both look lit from the upper left. The ring marks the edge that the glow leaves soft.
    s.images.push_back(image(31, 12, 12, {layer(0, [](CCanvas& c) {
                                 c.fill(circle(6, 6, 3.5), radialGradient(5, 5, 3.5, grey(0.45f), grey(0.25f)));
                                 c.fill(ring(6, 6, 3.5, 0.8), grey(0.15f));
                             })}));
    s.images.push_back(glyphImage(32, 12, 12, arrowHead(6, 6.5, 7, 180)));
    s.images.push_back(glyphImage(33, 8, 8, arrowHead(4, 4.5, 5, 180)));
    s.images.push_back(glyphImage(34, 12, 12, arrowHead(6, 5.5, 7, 0)));
    s.images.push_back(glyphImage(35, 12, 16, unite(arrowHead(6, 4.5, 6, 0), arrowHead(6, 11.5, 6, 180))));
    s.images.push_back(glyphImage(36, 12, 12, arrowHead(6.5, 6, 7, 90)));
    s.images.push_back(glyphImage(37, 12, 12, arrowHead(5.5, 6, 7, 270)));
    s.images.push_back(glyphImage(38, 12, 12, unite(chevron(6, 4.5, 7, 0, 1.5), chevron(6, 8.5, 7, 0, 1.5))));
    s.images.push_back(glyphImage(39, 16, 12, unite(arrowHead(4, 6, 6, 270), arrowHead(12, 6, 6, 90))));
    s.images.push_back(glyphImage(40, 16, 16, mouse(true, false, false)));
    s.images.push_back(glyphImage(41, 16, 16, unite(mouse(true, false, false), dragMark())));
    s.images.push_back(glyphImage(42, 16, 16, mouse(false, true, false)));
    s.images.push_back(glyphImage(43, 16, 16, unite(mouse(false, true, false), dragMark())));
    s.images.push_back(glyphImage(44, 16, 16, mouse(false, false, true)));
    s.images.push_back(glyphImage(50, 16, 16, unite(keyCap(), polyline({{5, 9.5}, {8, 5.5}, {11, 9.5}}, 1.3))));
    {
        CShape cmd = stroke(rect(6, 6, 10, 10), 1.0);
        // Each loop sits on a corner of the square and is pushed outwards by 1.2 in both
        // directions: the corner (6, 6) gets a ring about (4.8, 4.8), the corner (10, 10) one
        // about (11.2, 11.2).
        for (const SPoint p : {SPoint{6, 6}, SPoint{10, 6}, SPoint{6, 10}, SPoint{10, 10}})
            cmd = unite(cmd, ring(p.x + (p.x < 8 ? -1.2 : 1.2), p.y + (p.y < 8 ? -1.2 : 1.2), 1.3, 0.9));
        s.images.push_back(glyphImage(51, 16, 16, unite(keyCap(), cmd)));
    }
    // The separator rule: a dark line over a light one, both in the colour
    // of the style that names it (slot 0; lists name no other slot).
    s.images.push_back(image(60, 24, 4,
                             {layer(0, [](CCanvas& c) { c.fill(rect(0, 1, 24, 2), grey(0.15f)); }),
                              layer(0, [](CCanvas& c) { c.fill(rect(0, 2, 24, 3), grey(0.85f)); })}));
    s.images.push_back(glyphImage(70, 8, 8, arrowHead(4.5, 4, 5, 90)));
    s.images.push_back(glyphImage(71, 8, 8, circle(4, 4, 2.5)));
    s.images.push_back(
        image(80, 16, 16,
              {layer(0, [](CCanvas& c) { c.fill(roundRect(1, 1, 15, 15, 2), grey(1.0f)); }),
               layer(0, [](CCanvas& c) { c.fill(stroke(roundRect(1, 1, 15, 15, 2), 1.0), grey(0.2f)); })}));
    s.images.push_back(glyphImage(100, 10, 10, chevron(5, 5, 6, 180, 1.4)));

    // Glyphs, 16 x 16.
    const CShape undo = unite(arc(8.5, 9, 4.5, -80, 150, 1.6), triangle(1.5, 8.8, 6.5, 5.5, 6.5, 12.0));
    s.images.push_back(glyphImage(200, 16, 16, undo));
    // Redo is undo mirrored about x = 8, so a change to the first shape carries over to both.
    s.images.push_back(glyphImage(201, 16, 16, mirrorX(undo, 16)));
    // The arc runs from 35 to 325 degrees and leaves 70 degrees open at the top, where the upright
    // line passes through.
    s.images.push_back(glyphImage(202, 16, 16, unite(arc(8, 8.5, 5.5, 35, 325, 1.6), line(8, 2, 8, 8, 1.6))));
    s.images.push_back(
        glyphImage(203, 16, 16, unite(circle(3.5, 8, 1.5), unite(circle(8, 8, 1.5), circle(12.5, 8, 1.5)))));
    s.images.push_back(glyphImage(204, 16, 16, unite(stroke(rect(2, 3, 14, 13), 1.2), rect(2, 3, 14, 5.5))));
    s.images.push_back(glyphImage(205, 16, 16, cross(8, 8, 4.5, 1.6)));
    s.images.push_back(glyphImage(206, 16, 16, gear(8, 8, 6.5, 8, 2.2)));
    s.images.push_back(
        glyphImage(207, 16, 16,
                   unite(line(1.5, 11, 5, 11, 1.4), unite(line(5, 11, 11.5, 5.5, 1.4), line(10, 11, 14.5, 11, 1.4)))));
    s.images.push_back(glyphImage(208, 16, 16, arrowHead(7.5, 8, 9, 270)));
    s.images.push_back(glyphImage(209, 16, 16, arrowHead(8.5, 8, 9, 90)));
    s.images.push_back(glyphImage(210, 16, 16, arrowHead(8, 8.5, 9, 180)));
    s.images.push_back(glyphImage(211, 16, 16, unite(chevron(8, 5.5, 9, 180, 1.6), chevron(8, 10.5, 9, 180, 1.6))));
    s.images.push_back(glyphImage(212, 16, 16, cross(8, 8, 3, 1.3)));
    s.images.push_back(glyphImage(214, 16, 16, unite(ring(8, 8, 4.5, 1.4), line(3, 13, 13, 3, 1.4))));
    return s;
}

// Letter A and B strokes in a w x h face.
CShape letterA(double cx, double cy) {
    // The letter is centred on (cx, cy), 6 units wide and 8 high before the stroke width.
    return unite(polyline({{cx - 3, cy + 4}, {cx, cy - 4}, {cx + 3, cy + 4}}, 1.3),
                 line(cx - 1.8, cy + 1, cx + 1.8, cy + 1, 1.2));
}
// Two half circles of radius 2 form the bowls, from cy - 4 to cy and from cy to cy + 4. Short
// lines at these three heights join them to the stem; the lower bowl sits 0.3 further right, and
// its line is longer by as much.
CShape letterB(double cx, double cy) {
    CShape s = line(cx - 2.5, cy - 4, cx - 2.5, cy + 4, 1.3);
    s = unite(s, arc(cx, cy - 2, 2, 0, 180, 1.3));
    s = unite(s, arc(cx + 0.3, cy + 2, 2, 0, 180, 1.3));
    s = unite(s, line(cx - 2.5, cy - 4, cx, cy - 4, 1.3));
    s = unite(s, line(cx - 2.5, cy, cx, cy, 1.3));
    return unite(s, line(cx - 2.5, cy + 4, cx + 0.3, cy + 4, 1.3));
}

// Active and Pushed name the same image, number 3, which shows both letters on a darker face.
SImageSetSpec buttonabSet() {
    SImageSetSpec s{"buttonab", 2, {}, {}};
    addRange(s, "", 1);
    addRange(s, "B", 2);
    addRange(s, "Active", 3);
    addRange(s, "Pushed", 3);
    // Builds the face, its border and the letter as three layers. The letter has a colour slot of
    // its own, 2 for the single letters and 3 for the pair, so it can be coloured apart from the
    // face in slot 0.
    auto face = [](float top, float bottom, CShape letter, int32_t letterSlot) {
        return std::vector<SImageLayerSpec>{
            layer(0,
                  [=](CCanvas& c) {
                      c.fill(roundRect(0.5, 0.5, 19.5, 13.5, 3), linearGradient(0, 0, grey(top), 0, 14, grey(bottom)));
                  }),
            layer(0, [](CCanvas& c) { c.fill(stroke(roundRect(1, 1, 19, 13, 2.5), 1.0), grey(0.2f)); }),
            layer(letterSlot, [letter](CCanvas& c) { c.fill(letter, grey(1.0f)); })};
    };
    s.images.push_back(image(1, 20, 14, face(0.62f, 0.48f, letterA(10, 7), 2)));
    s.images.push_back(image(2, 20, 14, face(0.62f, 0.48f, letterB(10, 7), 2)));
    s.images.push_back(image(3, 20, 14, face(0.4f, 0.52f, unite(letterA(6, 7), letterB(14.5, 7)), 3)));
    return s;
}

// The active state reuses the plain box, and the tick is a separate image of the same 14 x 14 size
// with no box in it, so the two line up when one is drawn over the other.
SImageSetSpec checkboxSet() {
    SImageSetSpec s{"checkbox", 2, {}, {}};
    addRange(s, "", 1);
    addRange(s, "Active", 1);
    addRange(s, "Tick", 2);
    addRange(s, "Pushed", 3);
    auto box = [](float top, float bottom) {
        return std::vector<SImageLayerSpec>{
            layer(0,
                  [=](CCanvas& c) {
                      c.fill(roundRect(1, 1, 13, 13, 2), linearGradient(0, 1, grey(top), 0, 13, grey(bottom)));
                  }),
            layer(0, [](CCanvas& c) { c.fill(stroke(roundRect(1.5, 1.5, 12.5, 12.5, 1.5), 1.0), grey(0.2f)); })};
    };
    // Darker at the top than at the bottom, which makes the box look sunken; the pushed box uses
    // the same direction with lower levels.
    s.images.push_back(image(1, 14, 14, box(0.35f, 0.5f)));
    s.images.push_back(image(2, 14, 14, {layer(2, [](CCanvas& c) {
                                 c.fill(polyline({{3.5, 7.5}, {6, 10}, {10.5, 3.5}}, 1.8), grey(1.0f));
                             })}));
    s.images.push_back(image(3, 14, 14, box(0.25f, 0.35f)));
    return s;
}

// The saturation/value square and the hue bar are kPickerSide units long.
constexpr int32_t kPickerSide = 256;
// The square's selector is placed 15 units up and left of the chosen point.
constexpr double kGradSelectorCentre = 15.0;

// The two gradients are plain white and plain black that differ in alpha alone, so they can lie
// over any hue. The spectrum is the one image with real colours.
SImageSetSpec colorpickerSet() {
    SImageSetSpec s{"colorpicker", 1, {}, {}};
    addRange(s, "GradWhite", 1);
    addRange(s, "GradBlack", 2);
    addRange(s, "Spectrum", 3);
    addRange(s, "SpectrumSelector", 4);
    addRange(s, "GradSelector", 5);
    // Over a square of the chosen hue: white fading out to the right, black coming in downwards.
    const int32_t g = kPickerSide;
    s.images.push_back(image(1, g, g, {layer(0, [](CCanvas& c) {
                                 c.fill(rect(0, 0, sizeW(c), sizeH(c)),
                                        linearGradient(0, 0, grey(1, 1), sizeW(c), 0, grey(1, 0)));
                             })}));
    s.images.push_back(image(2, g, g, {layer(0, [](CCanvas& c) {
                                 c.fill(rect(0, 0, sizeW(c), sizeH(c)),
                                        linearGradient(0, 0, grey(0, 0), 0, sizeH(c), grey(0, 1)));
                             })}));
    // Hue bar: hue 1 at the top down to hue 0 at the bottom.
    s.images.push_back(image(3, 32, g,
                             {layer(
                                 0,
                                 [](CCanvas& c) {
                                     // This layer asks for 4 bytes per pixel, while the set's
                                     // default is 1, because it stores red, green and blue.
                                     const double h = sizeH(c);
                                     c.fill(rect(0, 0, sizeW(c), h), [h](double, double y) {
                                         CColor hue;
                                         // In a bar 256 units high, y = 64 gives hue 0.75 and the
                                         // middle gives 0.5.
                                         hue.setHue(1.0 - y / h);
                                         return SRgba{static_cast<float>(hue.red), static_cast<float>(hue.green),
                                                      static_cast<float>(hue.blue), 1.0f};
                                     });
                                 },
                                 4)}));
    // Bar selector, twice the bar's height: its middle row marks the hue.
    // Only the rows of the mark are stored.
    const double mid = g;
    // The drawing is 512 units high with the mark around row 256. Two triangles point inwards from
    // the sides, and a frame 5 units high, in slot 1, lies across them.
    SImageSpec bar = image(
        4, 32, 2 * g,
        {layer(0,
               [mid](CCanvas& c) {
                   const double w = sizeW(c);
                   c.fill(unite(triangle(0, mid - 5, 6, mid, 0, mid + 5), triangle(w, mid - 5, w - 6, mid, w, mid + 5)),
                          grey(1.0f));
               }),
         layer(1, [mid](CCanvas& c) {
             c.fill(stroke(rect(0.5, mid - 2.5, sizeW(c) - 0.5, mid + 2.5), 1.0), grey(1.0f));
         })});
    // Most rows of this tall drawing are empty. The flag makes makeLayer store the rows between
    // the first and the last with something in them, and record the rest as offset and extra
    // height.
    for (SImageLayerSpec& l : bar.layers) l.isRowTrimmed = true;
    s.images.push_back(std::move(bar));
    // Square selector: a ring centred kGradSelectorCentre units from its top-left corner.
    const double r = kGradSelectorCentre;
    // Twice the centre distance, 30 units, so the ring's centre is the centre of the image. The
    // wider ring in slot 1 lies under a thinner one in slot 0 and shows on both sides of it.
    const int32_t side = static_cast<int32_t>(2 * r);
    s.images.push_back(image(5, side, side,
                             {layer(1, [r](CCanvas& c) { c.fill(ring(r, r, 6.5, 2.2), grey(1.0f)); }),
                              layer(0, [r](CCanvas& c) { c.fill(ring(r, r, 6.5, 1.0), grey(1.0f)); })}));
    return s;
}

// ---- Control surface frames ----

// Drawing with the drawing position (ax, ay) in logical units.
using AnchoredDraw = std::function<void(CCanvas&, double ax, double ay)>;

// One-layer image of w x h layer pixels whose top-left corner lies (ox, oy)
// layer pixels from the drawing position.
SImageSpec anchoredImage(int32_t number, int32_t w, int32_t h, int32_t ox, int32_t oy, AnchoredDraw draw) {
    // Sets pixelWidth and pixelHeight instead of a logical size, which makes makeLayer use these
    // pixel counts unrounded and ignore the crop fields.
    SImageSpec s;
    s.number = number;
    s.pixelWidth = w;
    s.pixelHeight = h;
    s.offsetX = ox;
    s.offsetY = oy;
    // The offset leads from the drawing position to the corner, so the position within the drawing
    // is its negative, converted to logical units: -18 pixels at a scale of 2 put it at 9.
    const double ax = -ox / kImageSetLayerScale, ay = -oy / kImageSetLayerScale;
    s.layers.push_back(layer(0, [=](CCanvas& c) { draw(c, ax, ay); }));
    return s;
}

// A lit body with a dark rim, levels of the handle's colour.
void litBody(CCanvas& c, const CShape& body, double top, double bottom, float light, float dark, double rim) {
    // The gradient runs from top to bottom in the coordinates of the drawing, so the caller passes
    // the body's own upper and lower edge.
    c.fill(body, linearGradient(0, top, grey(light), 0, bottom, grey(dark)));
    // The intersection drops the part of the rim that lies outside the body, so the rim does not
    // make the handle larger.
    c.fill(intersect(body, stroke(body, rim)), grey(0.3f));
}

// Round point handle of radius r; an end point also has a dark centre.
AnchoredDraw pointHandle(double r, bool endPoint) {
    // The light falls over the full height of the disc, from ay - r to ay + r. The centre dot
    // scales with the handle: 0.3 of a radius of 5.5 is 1.65.
    return [=](CCanvas& c, double ax, double ay) {
        litBody(c, circle(ax, ay, r), ay - r, ay + r, 1.0f, 0.75f, 1.0);
        if (endPoint) c.fill(circle(ax, ay, r * 0.3), grey(0.3f));
    };
}

AnchoredDraw ringAround(double r, double width) {
    return [=](CCanvas& c, double ax, double ay) { c.fill(ring(ax, ay, r, width), grey(1.0f)); };
}

CShape diamond(double cx, double cy, double half) {
    return polygon({{cx, cy - half}, {cx + half, cy}, {cx, cy + half}, {cx - half, cy}});
}

// Dashed selection edge along x (or y), tiling seamlessly over its length.
AnchoredDraw dashedEdge(bool horizontal) {
    // Seven equal periods, each a dash of 60 percent followed by a gap. The edge starts with a
    // dash and ends with a gap, so a copy placed after it continues the pattern: 105 pixels make
    // periods of 15, with 9 drawn and 6 empty. The drawing position is not used.
    return [=](CCanvas& c, double, double) {
        const double len = horizontal ? sizeW(c) : sizeH(c), across = horizontal ? sizeH(c) : sizeW(c);
        const int32_t dashes = 7;
        const double period = len / dashes, dash = period * 0.6;
        for (int32_t i = 0; i < dashes; ++i) {
            const double a = i * period;
            c.fill(horizontal ? rect(a, 0, a + dash, across) : rect(0, a, across, a + dash), grey(1.0f));
        }
    };
}

// Slider handle body centred on the drawing position: 18 x 10 along the bar
// (vertical bars: 10 x 18).
CShape sliderBody(bool vertical, double ax, double ay) {
    // Half sizes, swapped between the two directions. The handle and its shadow both take their
    // shape from here, so they cannot drift apart.
    const double hw = vertical ? 5 : 9, hh = vertical ? 9 : 5;
    return roundRect(ax - hw, ay - hh, ax + hw, ay + hh, 3);
}

AnchoredDraw sliderHandle(bool vertical, bool selected) {
    return [=](CCanvas& c, double ax, double ay) {
        const CShape body = sliderBody(vertical, ax, ay);
        const double hh = vertical ? 9 : 5;
        // The shading runs downwards for both directions. A selected handle reverses it, from dark
        // to light, and gets a wider and darker rim below.
        c.fill(body,
               linearGradient(0, ay - hh, grey(selected ? 0.7f : 1.0f), 0, ay + hh, grey(selected ? 0.95f : 0.72f)));
        c.fill(intersect(body, stroke(body, selected ? 2.4 : 1.4)), grey(selected ? 0.15f : 0.3f));
        // Three short lines at -3, 0 and 3 along the bar; each is 5 units long and lies across the
        // direction of movement.
        for (double d : {-3.0, 0.0, 3.0})  // grip lines across the bar
            c.fill(vertical ? line(ax - 2.5, ay + d, ax + 2.5, ay + d, 0.8)
                            : line(ax + d, ay - 2.5, ax + d, ay + 2.5, 0.8),
                   grey(0.4f));
    };
}

// In the full level: the shadow takes its colour whole.
AnchoredDraw sliderShadow(bool vertical) {
    return [=](CCanvas& c, double ax, double ay) {
        c.shadow(sliderBody(vertical, ax, ay), 1.5, 0.5, 1.0, grey(1.0f, 0.7f));
    };
}

// Bar pieces, 6 wide across: the start cap rounded about the drawing
// position, the pit straight, the end cap rounded about the drawing position.
// Opaque and with the same shading, so overlapping pieces join unseen.
AnchoredDraw sliderBar(bool vertical, int32_t part) {
    return [=](CCanvas& c, double ax, double ay) {
        // Part 0 is the start cap, 1 the pit and 2 the end cap. Everything is computed along the
        // bar, and the shape is turned for vertical bars at the end.
        const double len = vertical ? sizeH(c) : sizeW(c), along = vertical ? ay : ax;
        // A cap is round at one end; its other end is pushed 3 units, the corner radius, past the
        // drawing so that the rounding there is cut off. A horizontal start cap of 46 pixels with
        // offset -6, at a scale of 2, is 23 units long with the position at 3, so its shape runs
        // from 0 to 26.
        const double a = part == 0 ? along - 3 : part == 1 ? 0 : -3;
        const double b = part == 2 ? along + 3 : len + 3;
        const CShape shape =
            vertical ? roundRect(0, a, 6, b, part == 1 ? 0 : 3) : roundRect(a, 0, b, 6, part == 1 ? 0 : 3);
        c.fill(shape, vertical ? linearGradient(0, 0, grey(0.6f), 6, 0, grey(1.0f))
                               : linearGradient(0, 0, grey(0.6f), 0, 6, grey(1.0f)));
    };
}

// Images are added in the order in which they are easiest to draw and sorted by number at the end.
// The sizes and offsets are in layer pixels, while the radii and widths passed to the drawing
// functions are logical units.
SImageSetSpec csurfaceSet() {
    SImageSetSpec s{"csurface", 2, {}, {}};
    addRange(s, "VSlider", 100, 105);
    addRange(s, "HSlider", 200, 205);
    // Point handles and their rings (selected, current): plain, while bands
    // hide (300), end points (400).
    s.images.push_back(anchoredImage(0, 36, 36, -18, -18, pointHandle(4.5, false)));
    s.images.push_back(anchoredImage(10, 40, 40, -20, -20, ringAround(7, 1.0)));
    s.images.push_back(anchoredImage(20, 40, 40, -20, -20, ringAround(7, 2.0)));
    s.images.push_back(anchoredImage(300, 33, 34, -16, -17, pointHandle(4, false)));
    s.images.push_back(anchoredImage(310, 37, 38, -18, -19, ringAround(6.5, 1.0)));
    s.images.push_back(anchoredImage(320, 36, 36, -18, -18, ringAround(6.5, 1.8)));
    s.images.push_back(anchoredImage(400, 46, 46, -23, -23, pointHandle(5.5, true)));
    s.images.push_back(anchoredImage(410, 50, 50, -25, -25, ringAround(9, 1.0)));
    s.images.push_back(anchoredImage(420, 50, 50, -25, -25, ringAround(9, 1.8)));
    // Anchor handle and its rings (selected, current).
    s.images.push_back(anchoredImage(30, 46, 51, -23, -26, [](CCanvas& c, double ax, double ay) {
        litBody(c, diamond(ax, ay, 6), ay - 6, ay + 6, 1.0f, 0.75f, 1.0);
    }));
    // Returns a drawing function that holds its own copy of the width, since it runs after this
    // builder has ended.
    auto anchorRing = [](double width) {
        return [width](CCanvas& c, double ax, double ay) { c.fill(stroke(diamond(ax, ay, 9), width), grey(1.0f)); };
    };
    s.images.push_back(anchoredImage(40, 48, 49, -24, -25, anchorRing(1.0)));
    s.images.push_back(anchoredImage(70, 48, 51, -24, -26, anchorRing(2.0)));
    // Rubber-band edges, tiled.
    s.images.push_back(anchoredImage(50, 105, 4, 0, 0, dashedEdge(true)));
    s.images.push_back(anchoredImage(60, 4, 105, 0, 0, dashedEdge(false)));
    // Sliders, from the range's start: handle, selected handle, bar start cap,
    // pit, end cap, the handle's shadow; width, height, offset x and y of
    // the vertical and the horizontal ones.
    const int32_t geometry[2][6][4] = {
        {{44, 76, -22, -38},
         {44, 76, -22, -38},
         {12, 46, -6, -6},
         {12, 959, -6, 0},
         {12, 47, -6, -40},
         {48, 78, -21, -38}},
        {{76, 44, -38, -22},
         {76, 44, -38, -22},
         {46, 12, -6, -6},
         {959, 12, 0, -6},
         {46, 12, -40, -6},
         {78, 48, -38, -21}},
    };
    // The first row block is vertical and starts at image 100, the second is horizontal and starts
    // at 200. Within a block the row index is the distance from that start, so the order of the
    // rows decides the image numbers.
    for (int32_t o = 0; o < 2; ++o) {
        const bool v = o == 0;
        for (int32_t k = 0; k < 6; ++k) {
            const int32_t* g = geometry[o][k];
            // Rows 0 and 1 are the plain and the selected handle, rows 2 to 4 become the bar parts
            // 0 to 2, and row 5 is the shadow. Image 204, for example, is the horizontal end cap.
            const AnchoredDraw draw = k < 2 ? sliderHandle(v, k == 1) : k < 5 ? sliderBar(v, k - 2) : sliderShadow(v);
            s.images.push_back(anchoredImage((v ? 100 : 200) + k, g[0], g[1], g[2], g[3], draw));
        }
    }
    // Frames the drawing does not use, as copies of their neighbours.
    const std::pair<int32_t, int32_t> copies[] = {{50, 51}, {50, 52}, {50, 53}, {60, 61}, {60, 62},
                                                  {60, 63}, {70, 71}, {70, 72}, {70, 73}};
    // Returns a copy, which the callers need because they push into the same vector and may move
    // its elements. The number must belong to an image that has been added already, since the
    // result of the search is used directly.
    auto find = [&s](int32_t number) {
        return *std::find_if(s.images.begin(), s.images.end(),
                             [number](const SImageSpec& img) { return img.number == number; });
    };
    for (const auto& [from, to] : copies) {
        SImageSpec img = find(from);
        img.number = to;
        s.images.push_back(std::move(img));
    }
    // Nine more numbers that show the plain point handle.
    for (int32_t n = 501; n <= 509; ++n) {
        SImageSpec img = find(0);
        img.number = n;
        s.images.push_back(std::move(img));
    }
    // The numbers are unique, so the order after sorting is fully determined and the output does
    // not depend on the order of the calls above.
    std::sort(s.images.begin(), s.images.end(),
              [](const SImageSpec& a, const SImageSpec& b) { return a.number < b.number; });
    return s;
}

// The sets that are one nine-slice frame.
SImageSetSpec frameSet(const std::string& name, int32_t corner, std::vector<SImageLayerSpec> layers, int32_t bpp = 2) {
    // Numbers the frame from 1 to 9 under the empty range name. Callers choose a corner at least
    // as large as the look's inset plus radius.
    SImageSetSpec s{name, bpp, {}, {}};
    addRange(s, "", 1, 9);
    addFrame(s, 1, corner, layers);
    return s;
}

SImageSetSpec csurfacebg2bSet() {
    SImageSetSpec s = frameSet("csurfacebg2b", 8, panelLayers(SPanelLook{0, 8, 0.3f, 0.24f, 1.0f, 0.5f, 1.0, 1, 0}));
    addRange(s, "Corners", 11, 18);
    // The mask has the radius of the frame itself, 8, and the corner images have the same size, so
    // each holds one complete corner.
    addCorners(s, 11, 8, cornerMaskLayers(8, 0.15f));
    return s;
}

SImageSetSpec framedecorSet() {
    SImageSetSpec s{"framedecor", 2, {}, {}};
    addRange(s, "s0_r6_g0_i206_v1", 1, 9);
    addRange(s, "s0_r14_g0_i255_v0", 11, 18);
    // A fill level of 206 / 255 at the top and the bottom gives an even body, and panelLayers
    // turns it back into the shade 206 in the layer's flags.
    addFrame(s, 1, 6, panelLayers(SPanelLook{0, 6, 206 / 255.0f, 206 / 255.0f, 1.0f, 0.2f, 1.0, 1, 0}));
    // The corner masks use a larger radius than the frame, 14 against 6, and the full level.
    addCorners(s, 11, 14, cornerMaskLayers(14, 1.0f));
    return s;
}

SImageSetSpec groupcaptionSet() {
    SImageSetSpec s{"groupcaption", 2, {}, {}};
    addRange(s, "", 1, 8);
    addRange(s, "Pushed", 1, 8);
    // A tab: rounded left cap, middle, rounded right cap, drawn as one and cut.
    const int32_t cap = 6, mid = 4, h = 14;
    const std::vector<SImageLayerSpec> layers{
        layer(0,
              [](CCanvas& c) {
                  // The shape ends 4 units below the drawing. That is its corner radius, so the
                  // lower corners are cut off: the tab is round at the top and straight at the
                  // bottom.
                  c.fill(roundRect(0.5, 0.5, sizeW(c) - 0.5, sizeH(c) + 4, 4),
                         linearGradient(0, 0, grey(0.6f), 0, 14, grey(0.45f)));
              }),
        layer(1,
              [](CCanvas& c) { c.fill(stroke(roundRect(1, 1, sizeW(c) - 1, sizeH(c) + 4, 3.5), 1.0), grey(0.2f)); })};
    // Start and width of each part. With caps of 6 and a middle of 4 the cuts begin at 0, 6 and 10
    // and fill the 16 units of the drawing.
    const int32_t parts[3][2] = {{0, cap}, {cap, mid}, {cap + mid, cap}};
    for (int32_t i = 0; i < 3; ++i) {
        // The whole tab is the drawing of each part, and the height of the crop stays as image set
        // it, so the shading matches where the parts meet.
        SImageSpec img = image(1 + i, 2 * cap + mid, h, layers);
        img.cropX = parts[i][0];
        img.cropWidth = parts[i][1];
        s.images.push_back(std::move(img));
    }
    return s;
}

// Knob drawings, kKnobSize square, centred.
std::vector<SImageLayerSpec> knobBase(float rim) {
    // The body is in slot 0 and the rim in slot 1, so they can be coloured separately. knob3Set
    // and knob4Set share this base.
    const double c = kKnobSize / 2.0;
    return {layer(0, [c](CCanvas& cv) { cv.fill(circle(c, c, 13), grey(1.0f)); }),
            layer(1, [c, rim](CCanvas& cv) { cv.fill(ring(c, c, 12.5, 1.2), grey(rim)); })};
}

SImageSpec knobImage(int32_t number, int32_t slot, CShape shape) {
    // The shape is drawn at full level, so its look depends on the slot alone.
    return image(number, kKnobSize, kKnobSize, {layer(slot, [shape](CCanvas& c) { c.fill(shape, grey(1.0f)); })});
}

CShape knobArc(int32_t i, int32_t n, double radius, double width) {
    // The arc always starts at -150 degrees and ends at the frame's angle; frame 0 has no length,
    // and frame 60 of 121 ends at the top. The maximum keeps the end from lying before the start.
    const double c = kKnobSize / 2.0, a0 = -kKnobSweep / 2;
    return arc(c, c, radius, a0, std::max(a0, knobAngle(i, n)), width);
}

SImageSetSpec knob3Set() {
    SImageSetSpec s{"knob3", 1, {}, {}};
    addRange(s, "BG", 0);
    addRange(s, "Base", 1);
    addRange(s, "Hairlines", 3);
    addRange(s, "ColorHover", 4);
    // 121 frames, 5 to 125, followed by another 121 for the light. The loops below have to produce
    // the same counts, or the ranges would name the wrong images.
    addRange(s, "Indicator", 5, 125);
    addRange(s, "LED", 126, 246);
    const double c = kKnobSize / 2.0;
    // The track behind the light: same radius as the arcs of the LED range but 3 units wide
    // instead of 2.5, so it shows as a thin margin around them.
    s.images.push_back(knobImage(0, 0, arc(c, c, 17.5, -kKnobSweep / 2, kKnobSweep / 2, 3)));
    s.images.push_back(image(1, kKnobSize, kKnobSize, knobBase(0.3f)));
    s.images.push_back(image(2, kKnobSize, kKnobSize, {layer(0, [c](CCanvas& cv) {
                                 cv.shadow(circle(c, c, 13), 2.5, 0, 1.5, grey(0, 0.7f));
                             })}));
    {
        // Eleven marks over 300 degrees are 30 degrees apart, from -150 to 150. The first one
        // starts the shape, so the loop begins at 1.
        CShape ticks = rotate(line(c, 0.5, c, 3, 0.9), c, c, knobAngle(0, 11));
        for (int32_t i = 1; i < 11; ++i) ticks = unite(ticks, rotate(line(c, 0.5, c, 3, 0.9), c, c, knobAngle(i, 11)));
        s.images.push_back(knobImage(3, 1, ticks));
    }
    s.images.push_back(knobImage(4, 2, ring(c, c, 14.5, 1.5)));
    // With 121 frames one step is 2.5 degrees, and the odd count gives a true middle: image 65
    // points straight up.
    for (int32_t i = 0; i < 121; ++i)
        s.images.push_back(knobImage(5 + i, 3, rotate(line(c, c - 11, c, c - 5, 2), c, c, knobAngle(i, 121))));
    for (int32_t i = 0; i < 121; ++i) s.images.push_back(knobImage(126 + i, 2, knobArc(i, 121, 17.5, 2.5)));
    return s;
}

// These ranges hold 126 frames each, so a step is 2.4 degrees. With an even count no frame points
// straight up: frames 62 and 63 lie 1.2 degrees to the left and the right of it.
SImageSetSpec knob4Set() {
    SImageSetSpec s{"knob4", 1, {}, {}};
    addRange(s, "KnobPointer", 0, 125);
    addRange(s, "KnobLight", 126, 251);
    addRange(s, "KnobTeeth", 252, 257);
    addRange(s, "KnobStatic", 258);
    addRange(s, "KnobStaticColor", 259);
    const double c = kKnobSize / 2.0;
    for (int32_t i = 0; i < 126; ++i)
        s.images.push_back(knobImage(i, 3, rotate(circle(c, c - 9, 1.8), c, c, knobAngle(i, 126))));
    for (int32_t i = 0; i < 126; ++i) s.images.push_back(knobImage(126 + i, 2, knobArc(i, 126, 18, 2)));
    // Teeth round the rim, turned by a sixth of their spacing per frame.
    for (int32_t i = 0; i < 6; ++i) {
        // The 24 teeth are 15 degrees apart and move 2.5 degrees per frame. Six frames make up one
        // spacing, so frame 0 follows frame 5 without a jump. The teeth overlap the disc of radius
        // 14, which leaves no seam.
        CShape teeth = circle(c, c, 14);
        for (int32_t t = 0; t < 24; ++t)
            teeth = unite(teeth, rotate(roundRect(c - 0.9, c - 15.5, c + 0.9, c - 13, 0.5), c, c, 15.0 * t + 2.5 * i));
        s.images.push_back(knobImage(252 + i, 0, teeth));
    }
    s.images.push_back(image(258, kKnobSize, kKnobSize, knobBase(0.3f)));
    s.images.push_back(knobImage(259, 1, circle(c, c, 7)));
    return s;
}

SImageSetSpec knoblabelsSet() {
    SImageSetSpec s{"knoblabels", 2, {}, {}};
    addRange(s, "LabelBG", 0);
    addRange(s, "LabelSmallBG", 1);
    auto label = [](int32_t w, int32_t h) {
        // The size is captured by value, and half the height as radius gives the label round ends.
        return std::vector<SImageLayerSpec>{layer(
            0, [w, h](CCanvas& c) { c.fill(roundRect(0.5, 0.5, w - 0.5, h - 0.5, h / 2.0), grey(0.2f, 0.85f)); })};
    };
    // An opaque band centred on the knob under the value labels' arc (radius
    // 38.5, from the lower left over the top to the lower right), open at
    // the bottom; the labels' arc centre lies 0.4527 of a 46-unit knob down.
    constexpr double kSize = 114.0, kCx = kSize / 2, kCy = kCx - (0.5 - 0.4527027027027027) * 46.0;
    // Distances from the arc's centre at (57, 54.8). The outer radius of 54 just fits: the band
    // reaches up to 0.8 units from the top edge. kGap is half of the opening, which is therefore
    // 52 degrees wide.
    constexpr double kInner = 24.0, kOuter = 54.0, kGap = 26.0 * kPi / 180.0;
    // A wedge from the centre downwards. Its far side lies about 102 units away, well beyond the
    // outer radius, so it cuts through the whole band.
    const CShape gap = polygon({{kCx, kCy},
                                {kCx + kSize * std::sin(kGap), kCy + kSize * std::cos(kGap)},
                                {kCx - kSize * std::sin(kGap), kCy + kSize * std::cos(kGap)}});
    const CShape band = subtract(subtract(circle(kCx, kCy, kOuter), circle(kCx, kCy, kInner)), gap);
    s.images.push_back(image(0, int32_t(kSize), int32_t(kSize), {layer(0, [band](CCanvas& c) {
                                 c.fill(band, grey(1.0f));
                                 // The rim is cut with the band itself, so it darkens the edge
                                 // without widening it.
                                 c.fill(intersect(stroke(band, 1.0), band), grey(0.6f));
                             })}));
    s.images.push_back(image(1, 30, 10, label(30, 10)));
    return s;
}

SImageSetSpec rulerSet() {
    SImageSetSpec s{"ruler", 1, {}, {}};
    addRange(s, "", 0, 23);
    // Ticks of growing length: 0-11 upright, 12-23 lying.
    for (int32_t i = 0; i < 12; ++i) {
        // Lengths run from 2 to 13. The line is one unit wide in the middle of a 3-unit image, so
        // there is an empty unit on both sides.
        const int32_t len = 2 + i;
        s.images.push_back(glyphImage(i, 3, len, rect(1, 0, 2, len)));
    }
    for (int32_t i = 0; i < 12; ++i) {
        // The same lengths as above with the axes swapped: image 12 + i is image i laid down.
        const int32_t len = 2 + i;
        s.images.push_back(glyphImage(12 + i, len, 3, rect(0, 1, len, 2)));
    }
    return s;
}

// The cross size of a scroll-bar strip (its container's "shown" size).
constexpr int32_t kStrip = 22;

// Both directions share one loop and one numbering: a base of 0 or 10 holds the track, base + 1 to
// 5 the bar parts and base + 6 to 9 the buttons. The drawings differ just by swapped axes.
SImageSetSpec scrollerSet() {
    SImageSetSpec s{"scroller", 2, {}, {}};
    const std::pair<const char*, int32_t> single[] = {
        {"VBase", 0},  {"VButtonNext", 6},  {"VButtonPrev", 7},  {"VButtonNextPushed", 8},  {"VButtonPrevPushed", 9},
        {"HBase", 10}, {"HButtonNext", 16}, {"HButtonPrev", 17}, {"HButtonNextPushed", 18}, {"HButtonPrevPushed", 19},
        {"Pan", 20},   {"PanPushed", 21}};
    for (const auto& r : single) addRange(s, r.first, r.second);
    addRange(s, "VBar", 1, 5);
    addRange(s, "HBar", 11, 15);
    const int32_t t = 10;  // thickness
    for (int32_t o = 0; o < 2; ++o) {
        const bool v = o == 0;
        const int32_t base = v ? 0 : 10;
        // Turns a length along the bar into width and height; the thickness t is fixed.
        auto box = [v, t](int32_t len) {
            return v ? std::pair<int32_t, int32_t>{t, len} : std::pair<int32_t, int32_t>{len, t};
        };
        // Track: as thick as the strip that shows it from its top or left
        // edge, its groove centred across, where the bar centres the thumb
        // and the strip its arrows.
        {
            const auto [w, h] = v ? std::pair<int32_t, int32_t>{kStrip, t} : std::pair<int32_t, int32_t>{t, kStrip};
            s.images.push_back(image(base, w, h, {layer(0, [v, t](CCanvas& c) {
                                         // The strip is 22 units across and the groove 10, so it
                                         // lies from 6 to 16.
                                         const double a = (kStrip - t) / 2.0, b = a + t;
                                         c.fill(v ? rect(a, 0, b, sizeH(c)) : rect(0, a, sizeW(c), b), grey(0.18f));
                                     })}));
        }
        // Bar, in the scroll bar's order: body (tiled), end cap, start cap,
        // end-edge and start-edge handles (these in the "Edge" colour slot).
        const int32_t lengths[] = {8, 4, 4, 10, 10};
        for (int32_t part = 0; part < 5; ++part) {
            // Caps are 4 units long and handles 10; the body is 8 and carries no rounding, so that
            // it can be repeated.
            const int32_t len = lengths[part];
            const auto [w, h] = box(len);
            const bool handle = part >= 3;
            s.images.push_back(image(
                base + 1 + part, w, h, {layer(handle ? 1 : 0, [v, part, handle](CCanvas& c) {
                    const double w2 = sizeW(c), h2 = sizeH(c), len2 = v ? h2 : w2;
                    // Handles hold nothing but their grip line: in a length of 10 it is at 6.5 for
                    // the end edge and at 3.5 for the start edge.
                    if (handle) {
                        // A grip line 2 pixels in from its end.
                        const double at = part == 3 ? len2 - 3.5 : 3.5;
                        c.fill(v ? line(3, at, w2 - 3, at, 1.2) : line(at, 3, at, h2 - 3, 1.2), grey(0.75f));
                        return;
                    }
                    // An end that joins another part is pushed 6 units outside, twice the corner
                    // radius, so it is cut straight. A free end stops half a unit inside and stays
                    // round: the body has none, the end cap has it at len2 - 0.5 and the start cap
                    // at 0.5.
                    const double a = part == 2 ? 0.5 : -6, b = part == 1 ? len2 - 0.5 : len2 + 6;
                    c.fill(v ? roundRect(1.5, a, w2 - 1.5, b, 3) : roundRect(a, 1.5, b, h2 - 1.5, 3), grey(0.55f));
                })}));
        }
        // Buttons: next, prev, next pushed, prev pushed.
        for (int32_t b = 0; b < 4; ++b) {
            // The four numbers alternate between next and prev, with the pushed pair last, so the
            // remainder gives the direction and the upper half the state.
            const bool next = b % 2 == 0, pushed = b >= 2;
            // Next points down or right and prev points up or left, in the degrees that arrowHead
            // expects.
            const double dir = v ? (next ? 180 : 0) : (next ? 90 : 270);
            s.images.push_back(image(
                base + 6 + b, t, t,
                {layer(0,
                       [pushed](CCanvas& c) { c.fill(rect(0, 0, sizeW(c), sizeH(c)), grey(pushed ? 0.35f : 0.25f)); }),
                 layer(0, [dir](CCanvas& c) { c.fill(arrowHead(5, 5, 5, dir), grey(0.85f)); })}));
        }
    }
    // Pan handle: a disc with four arrows.
    for (int32_t p = 0; p < 2; ++p) {
        s.images.push_back(image(
            20 + p, 14, 14,
            {layer(0, [p](CCanvas& c) { c.fill(circle(7, 7, 6.5), grey(p ? 0.35f : 0.5f)); }), layer(1, [](CCanvas& c) {
                 // One arrow is drawn at the top and turned about the centre of the disc in
                 // quarter turns, which keeps the four equal.
                 for (double a : {0.0, 90.0, 180.0, 270.0})
                     c.fill(rotate(triangle(7, 1.8, 9, 4.2, 5, 4.2), 7, 7, a), grey(0.9f));
             })}));
    }
    std::sort(s.images.begin(), s.images.end(),
              [](const SImageSpec& a, const SImageSpec& b) { return a.number < b.number; });
    return s;
}

SImageSetSpec shadowknobSet() {
    SImageSetSpec s{"shadowknob", 1, {}, {}};
    addRange(s, "", 1);
    // The circle of radius 15 leaves 9 units to each edge, or 7 at the bottom after the shift by
    // 2, as room for the blur of 4.
    s.images.push_back(
        image(1, 48, 48, {layer(0, [](CCanvas& c) { c.shadow(circle(24, 24, 15), 4, 0, 2, grey(0, 0.8f)); })}));
    return s;
}

SImageSetSpec textureSet() {
    SImageSetSpec s{"texture", 4, {}, {}};
    // Brushed grey noise, the same on every run.
    s.images.push_back(image(0, 128, 128, {layer(0, [](CCanvas& c) {
                                 // The height is in canvas pixels, so each stored row gets a
                                 // brightness of its own whatever the scale is.
                                 const int32_t h = c.height();
                                 std::vector<float> rows(static_cast<size_t>(h));
                                 // A fixed start value makes each run produce the same bytes,
                                 // which lets the files be left untouched when nothing has
                                 // changed.
                                 uint32_t seed = 0x2545F491u;
                                 for (float& r : rows) {
                                     // A linear congruential step; the unsigned product wraps at
                                     // 32 bits, which is defined and part of the sequence.
                                     seed = seed * 1664525u + 1013904223u;
                                     // The upper 24 bits fit into a float exactly. Divided by 2 to
                                     // the 24th they give 0 up to 1, so the brightness lies
                                     // between 0.16 and 0.20.
                                     r = 0.16f + 0.04f * static_cast<float>(seed >> 8) / 16777216.0f;
                                 }
                                 // The value depends on y alone, which makes horizontal streaks.
                                 // rows and c are captured by reference, so this function must not
                                 // outlive the drawing call around it.
                                 c.fill(rect(0, 0, sizeW(c), sizeH(c)), [&rows, h, &c](double, double y) {
                                     // Converts the logical y back to a pixel row; the clamp
                                     // guards the index at the edges.
                                     const int32_t row = std::clamp(static_cast<int32_t>(y * c.scale()), 0, h - 1);
                                     const float v = rows[static_cast<size_t>(row)];
                                     return SRgba{v, v, v * 1.05f, 1.0f};
                                 });
                             })}));
    return s;
}

// The company mark: a ring with a tail and three bars, in a w x h box.
SImageSpec logoImage(int32_t number, int32_t w, int32_t h) {
    return image(number, w, h,
                 {layer(0,
                        [](CCanvas& c) {
                            // All measures come from the height, so the 64 x 24 and the 32 x 12
                            // image show the same mark at two sizes.
                            const double h2 = sizeH(c), r = h2 * 0.36, cx = h2 / 2, cy = h2 / 2;
                            c.fill(unite(ring(cx, cy, r, h2 * 0.12),
                                         line(cx + r * 0.4, cy + r * 0.4, cx + r * 1.2, cy + r * 1.2, h2 * 0.12)),
                                   grey(1.0f));
                        }),
                  layer(1, [](CCanvas& c) {
                      const double w2 = sizeW(c), h2 = sizeH(c), u = h2 / 8;
                      for (int32_t i = 0; i < 3; ++i) {
                          // The bars share the width to the right of the ring. In a 64 x 24 box
                          // they start at x = 27.6, are 11.3 units apart and 8.3 wide, and their
                          // tops rise from 13.2 over 9.6 to 6 above a common foot at 20.4.
                          const double x = h2 * 1.15 + i * (w2 - h2 * 1.25) / 3;
                          c.fill(roundRect(x, h2 * (0.55 - 0.15 * i), x + (w2 - h2 * 1.25) / 3 - u, h2 * 0.85, u / 2),
                                 grey(1.0f));
                      }
                  })});
}

SImageSetSpec quelmarSet() {
    SImageSetSpec s{"quelmar", 2, {}, {}};
    addRange(s, "", 0);
    addRange(s, "Small", 1);
    s.images.push_back(logoImage(0, 64, 24));
    s.images.push_back(logoImage(1, 32, 12));
    return s;
}

// Maps a name to its description. A name listed in imageSetNames needs a branch here as well;
// without one it gets the empty description at the end and builds as a set without images.
SImageSetSpec makeSpec(const std::string& name) {
    if (name == "autoscroll") return autoscrollSet();
    if (name == "button") return buttonSet();
    if (name == "buttonab") return buttonabSet();
    if (name == "checkbox") return checkboxSet();
    if (name == "colorpicker") return colorpickerSet();
    if (name == "csurface") return csurfaceSet();
    if (name == "csurfacebg")
        return frameSet(name, 6, panelLayers(SPanelLook{0, 5, 0.3f, 0.22f, 1.0f, 0.45f, 1.0, 1, 0}));
    if (name == "csurfacebg2")
        return frameSet(name, 4, panelLayers(SPanelLook{0, 3, 0.26f, 0.26f, 1.0f, 0.4f, 1.0, 1, 0}));
    if (name == "csurfacebg2b") return csurfacebg2bSet();
    if (name == "editbox") return frameSet(name, 3, panelLayers(SPanelLook{0, 2, 0.1f, 0.16f, 1.0f, 0.35f, 1.0, 1, 0}));
    if (name == "framedecor") return framedecorSet();
    // With a fill alpha of 0 the body is invisible, and panelLayers stores the shade 255 for it.
    // The border uses slot 0 here.
    if (name == "framex1") return frameSet(name, 4, panelLayers(SPanelLook{0, 2, 0, 0, 0.0f, 0.4f, 1.0, 0, 0}));
    if (name == "framex2") {
        std::vector<SImageLayerSpec> layers = panelLayers(SPanelLook{0, 4, 0, 0, 0.0f, 0.4f, 1.0, 0, 0});
        layers.push_back(layer(1, [](CCanvas& c) {
            c.fill(stroke(roundRect(2.5, 2.5, sizeW(c) - 2.5, sizeH(c) - 2.5, 2), 1.0), grey(0.7f));
        }));
        return frameSet(name, 6, layers);
    }
    if (name == "groupcaption") return groupcaptionSet();
    if (name == "instancename")
        return frameSet(name, 5, panelLayers(SPanelLook{0, 5, 0.2f, 0.2f, 0.9f, 0.5f, 0, 1, 0}));
    if (name == "knob3") return knob3Set();
    if (name == "knob4") return knob4Set();
    if (name == "knoblabels") return knoblabelsSet();
    if (name == "multichange")
        return frameSet(name, 4, panelLayers(SPanelLook{0, 3, 0.5f, 0.5f, 0.35f, 1.0f, 1.5, 2, 0}));
    // The body ends its curve at inset 4 plus radius 4, exactly the corner of 8, and the shadow
    // fades within the inset.
    if (name == "popup") return frameSet(name, 8, panelLayers(SPanelLook{4, 4, 0.25f, 0.2f, 1.0f, 0.5f, 1.0, 0, 2.5}));
    if (name == "popup2") return frameSet(name, 6, panelLayers(SPanelLook{2, 2, 0.3f, 0.3f, 1.0f, 0.55f, 1.0, 0, 1.5}));
    if (name == "ruler") return rulerSet();
    if (name == "scroller") return scrollerSet();
    // The shadow sets use 1 byte per pixel instead of frameSet's default of 2. The corner of 12
    // covers inset and radius, 6 + 4, with 2 units to spare.
    if (name == "shadow") return frameSet(name, 12, shadowLayers(6, 4, 4, 1.5, 0.7f), 1);
    if (name == "shadowhard") return frameSet(name, 6, shadowLayers(2, 2, 1, 1.5, 0.9f), 1);
    if (name == "shadowknob") return shadowknobSet();
    if (name == "statusbar") {
        // The body in the panel's own colour, which a frame fills its centre
        // with, between dark edges; a light line along the top.
        std::vector<SImageLayerSpec> layers = panelLayers(SPanelLook{0, 0, 1.0f, 1.0f, 1.0f, 0, 0, 1, 0});
        layers.push_back(layer(0, [](CCanvas& c) {
            const double w = sizeW(c), h = sizeH(c);
            // The edges are 3 units thick, the same as the corner size passed to frameSet, so the
            // centre piece keeps the full level of the body.
            c.fill(rect(0, 0, w, 3), grey(0.22f));
            c.fill(rect(0, h - 3, w, h), grey(0.18f));
            c.fill(rect(0, 3, 3, h - 3), grey(0.2f));
            c.fill(rect(w - 3, 3, w, h - 3), grey(0.2f));
        }));
        // Comes after the edges because it has to lie on top of the upper one.
        layers.push_back(layer(0, [](CCanvas& c) { c.fill(rect(0, 0, sizeW(c), 1), grey(0.4f)); }));
        return frameSet(name, 3, layers);
    }
    if (name == "texture") return textureSet();
    if (name == "quelmar") return quelmarSet();
    return SImageSetSpec{};
}

// A layer of the image from its drawing, cut to the image's part.
CImageLayer* makeLayer(CImageSet& set, const SImageSpec& img, const SImageLayerSpec& spec, int32_t bpp) {
    const double k = kImageSetLayerScale;
    // Logical measures are rounded one by one to whole pixels. At a fractional scale neighbouring
    // pieces could therefore differ by a pixel from their joint size.
    auto px = [k](int32_t logical) { return static_cast<int32_t>(std::lround(logical * k)); };
    // Selects between the two ways of giving a size. Testing the width is enough, because
    // buildImageSet has already made sure that both pixel sizes are set or neither is.
    const bool exact = img.pixelWidth > 0;
    // Each layer starts on a canvas of its own with the size of the whole drawing; the part is cut
    // out after drawing.
    CCanvas canvas(exact ? img.pixelWidth : px(img.drawWidth), exact ? img.pixelHeight : px(img.drawHeight), k);
    if (spec.draw) spec.draw(canvas);
    const CCanvas part = exact ? canvas.crop(0, 0, img.pixelWidth, img.pixelHeight)
                               : canvas.crop(px(img.cropX), px(img.cropY), px(img.cropWidth), px(img.cropHeight));
    // A trimmed layer keeps the image's height through its offset and extra rows.
    int32_t first = 0, last = part.height() - 1;
    // A row counts as empty when no pixel has any alpha, whatever its colour.
    const auto isEmptyRow = [&part](int32_t y) {
        for (int32_t x = 0; x < part.width(); ++x)
            if (part.pixel(x, y).a > 0.0f) return false;
        return true;
    };
    // The loops stop when the two ends meet, so even a fully transparent layer keeps one row and
    // never gets a height of 0.
    if (spec.isRowTrimmed) {
        while (first < last && isEmptyRow(first)) ++first;
        while (last > first && isEmptyRow(last)) --last;
    }
    const CCanvas rows = part.crop(0, first, part.width(), last - first + 1);
    const std::vector<uint8_t> source = rows.toLayerSource(bpp);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    // The rows cut off at the top go into the y offset, and the difference in height is passed
    // along as extra rows. If rows 502 to 521 of 1024 are kept, 20 rows are stored, the offset
    // grows by 502 and the extra height is 1004. Untrimmed layers get 0 for both.
    layer->setData(spec.colorSlot, source.data(), rows.width(), rows.height(), 32, 0.0, k, img.offsetX,
                   img.offsetY + first, 0, part.height() - rows.height(), spec.flags, bpp, true, 0, -1);
    return layer;
}

// Turns an error trace into UTF-8 text; the length is passed explicitly instead of relying on a
// terminator.
std::string traceText(CErrorTrace* e) {
    CString text;
    errorTraceTake(e, text, true);
    const CString u = text.toUtf8();
    return std::string(u.c8(), static_cast<size_t>(u.length()));
}

// Writes unless the file already holds exactly these bytes.
bool writeIfChanged(const std::string& path, const std::string& bytes, std::string& error) {
    if (blobWriteFileIfChanged(path, bytes.data(), bytes.size())) return true;
    error = "cannot write " + path;
    return false;
}

}  // namespace

// The list of valid names and the order in which the files are written. The names become part of
// file names and C++ symbols, so they are limited to letters and digits.
const std::vector<std::string>& imageSetNames() {
    static const std::vector<std::string> names{
        "autoscroll",  "button",       "buttonab",     "checkbox", "colorpicker", "csurface",
        "csurfacebg",  "csurfacebg2",  "csurfacebg2b", "editbox",  "framedecor",  "framex1",
        "framex2",     "groupcaption", "instancename", "knob3",    "knob4",       "knoblabels",
        "multichange", "popup",        "popup2",       "ruler",    "scroller",    "shadow",
        "shadowhard",  "shadowknob",   "statusbar",    "texture",  "quelmar"};
    return names;
}

// Checks the name against the list before asking makeSpec, whose fallback gives no sign of an
// unknown name. On failure out keeps its old content.
bool imageSetSpec(const std::string& name, SImageSetSpec& out, std::string& error) {
    const std::vector<std::string>& names = imageSetNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        error = "unknown image set '" + name + "'";
        return false;
    }
    out = makeSpec(name);
    return true;
}

// Fills out from the description and checks it on the way. An unknown name leaves out as it was; a
// later error returns false with the set partly filled, so the caller must discard it.
bool buildImageSet(const std::string& name, CImageSet& out, std::string& error) {
    SImageSetSpec spec;
    if (!imageSetSpec(name, spec, error)) return false;
    out.reset();
    for (const SImageRangeSpec& r : spec.ranges) {
        if (r.first < 0 || r.last < r.first) {
            error = name + ": invalid range '" + r.name + "'";
            return false;
        }
        out.ranges.findOrInsert(CString(r.name.c_str()))->value = CImageSetRange{r.first, r.last};
    }
    std::set<int32_t> numbers;
    for (const SImageSpec& img : spec.images) {
        const std::string where = name + ": image " + std::to_string(img.number);
        // The insertion doubles as the test for duplicates: second is false when the number was
        // there before. Numbers out of bounds are refused before they reach the set.
        if (img.number < 0 || img.number > kImageSetMaxNumber || !numbers.insert(img.number).second) {
            error = where + ": number invalid or used twice";
            return false;
        }
        // One positive pixel size is enough to choose the exact form, so giving a width without a
        // height is reported instead of being treated as a logical size.
        const bool exact = img.pixelWidth > 0 || img.pixelHeight > 0;
        // In the logical form the part must lie inside the drawing: in a drawing 12 wide, a crop
        // at 7 may be 5 wide, and 6 would be refused.
        if (exact ? img.pixelWidth <= 0 || img.pixelHeight <= 0
                  : img.cropWidth <= 0 || img.cropHeight <= 0 || img.cropX < 0 || img.cropY < 0 ||
                        img.cropX + img.cropWidth > img.drawWidth || img.cropY + img.cropHeight > img.drawHeight) {
            error = where + ": part outside its drawing";
            return false;
        }
        if (img.layers.empty()) {
            error = where + ": no layer";
            return false;
        }
        CImage* image = new CImage(&out);
        for (const SImageLayerSpec& l : img.layers) {
            // The layer's own pixel size wins over that of the set, and 0 means it has none.
            const int32_t bpp = l.bytesPerPixel ? l.bytesPerPixel : spec.bytesPerPixel;
            if (bpp != 1 && bpp != 2 && bpp != 4) {
                // The image has not been handed to the set yet at this point, so it has to be
                // deleted here.
                delete image;
                error = where + ": invalid layer pixel size " + std::to_string(bpp);
                return false;
            }
            image->layers.add(makeLayer(out, img, l, bpp));
        }
        // Added after all its layers are in place, so the set never holds a half-built image.
        out.setImage(img.number, image);
    }
    return true;
}

// Builds the set in a local object and serialises it. The output vector is assigned only after
// both steps succeeded, so it is unchanged on failure.
bool saveImageSet(const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
    CImageSet set;
    if (!buildImageSet(name, set, error)) return false;
    CByteBuffer buffer;
    if (CErrorTrace* e = CDataSet::saveBuffer(set, buffer)) {
        error = name + ": " + traceText(e);
        return false;
    }
    bytes.assign(buffer.data(), buffer.data() + buffer.size());
    return true;
}

// Writes two files for each set, the serialised data and a C++ source with the same bytes, and
// stops at the first error. Files written before that stay.
bool writeImageSetFiles(const std::string& outDir, std::string& error) {
    for (const std::string& name : imageSetNames()) {
        std::vector<uint8_t> bytes;
        if (!saveImageSet(name, bytes, error)) return false;
        const std::string symbol = "tesk_res_is_" + name;
        // The string is built from a pair of iterators, so zero bytes in the data are kept. The
        // second file is not tried when the first one fails.
        if (!writeIfChanged(outDir + "/" + name + ".is", std::string(bytes.begin(), bytes.end()), error) ||
            !writeIfChanged(outDir + "/" + symbol + ".cpp", blobCppSource(bytes, symbol, "tesk-imagesetgen", name),
                            error))
            return false;
    }
    return true;
}

}  // namespace qel
