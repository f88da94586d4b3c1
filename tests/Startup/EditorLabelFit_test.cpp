// The main window's texts at the display's pixel scales 1, 1.5 and 2: every
// caption, read-out and ruler label, as drawn, fits the area it is drawn in,
// stays inside the window and overlaps no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Other/CLinearBitmap.h"
#include "Startup/EditorFixture.h"
#include "UI/Controls/CRuler.h"

using namespace editortest;

namespace {

// Allowance for rounding and the faint edge of a glyph.
constexpr double kSlack = 1.0;

struct CPlacedText {
    std::string path;
    std::string text;
    CViewRect ink;   // where the text draws
    CViewRect clip;  // where its view may draw
};

std::string describe(const CViewRect& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "(%.1f, %.1f, %.1f x %.1f)", r.x, r.y, r.width, r.height);
    return buffer;
}

// Whether `inner` lies within `outer`, but for the slack.
bool inside(const CViewRect& inner, const CViewRect& outer) {
    return inner.x >= outer.x - kSlack && inner.y >= outer.y - kSlack &&
           inner.x + inner.width <= outer.x + outer.width + kSlack &&
           inner.y + inner.height <= outer.y + outer.height + kSlack;
}

// Whether the two share more than the slack on both axes.
bool overlap(const CViewRect& a, const CViewRect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > kSlack && h > kSlack;
}

// Coverage from which a pixel counts as ink: the faint edge of a glyph's
// smoothing may spill over.
constexpr uint8_t kInk = 96;

// The box of the pixels `item` draws with real coverage: its laid-out glyphs
// and images drawn again in white on a clear bitmap; false when it drew
// nothing.
bool inkOf(const CCaptionText& item, CViewRect* ink) {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (const CCaptionRun& run : item.runs) {
        const CLayerBlit* b = run.image;
        if (!b || b->width <= 0 || b->height <= 0) continue;
        const int32_t left = run.x + b->offsetX, top = run.y + b->offsetY;
        x0 = any ? std::min(x0, left) : left;
        y0 = any ? std::min(y0, top) : top;
        x1 = any ? std::max(x1, left + b->width) : left + b->width;
        y1 = any ? std::max(y1, top + b->height) : top + b->height;
        any = true;
    }
    if (!any) return false;
    CLinearBitmap bitmap;
    EXPECT_EQ(takeAll(bitmap.create(x1 - x0, y1 - y0, true)), "");
    const CBitmapRect all{0, 0, x1 - x0, y1 - y0};
    for (const CCaptionRun& run : item.runs) {
        if (!run.image) continue;
        CLayerBlit white = *run.image;
        white.entries = nullptr;
        white.opacity = 32768;
        white.translucent = false;
        CLinearBitmap::blitLayer(bitmap, white, run.x - x0, run.y - y0, all);
    }
    int32_t ix0 = bitmap.width, iy0 = bitmap.height, ix1 = -1, iy1 = -1;
    for (int32_t y = 0; y < bitmap.height; ++y)
        for (int32_t x = 0; x < bitmap.width; ++x) {
            const uint8_t* p = bitmap.pixels + y * bitmap.stride + x * 4;
            if (std::max({p[0], p[1], p[2]}) < kInk) continue;
            ix0 = std::min(ix0, x), iy0 = std::min(iy0, y);
            ix1 = std::max(ix1, x), iy1 = std::max(iy1, y);
        }
    if (ix1 < 0) return false;
    *ink = {double(x0 + ix0), double(y0 + iy0), double(ix1 - ix0 + 1), double(iy1 - iy0 + 1)};
    return true;
}

class LabelFitTest : public PaintedEditorTest {
protected:
    // The window at pixel scale `k`, laid out and drawn.
    void showAt(double k) {
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
        ASSERT_TRUE(renderer && renderer->getNativeWindow() && renderer->getRootView());
        renderer->getNativeWindow()->setScale(k);
        for (int i = 0; i < 3; ++i) {
            settle();
            ASSERT_EQ(takeAll(renderer->getRootView()->processViewAreaUpdates()), "");
            host.windows.flushPaints();
        }
        mainView = renderer->getRootView();
        scale = mainView->area->totalScale();
    }

    // Every text the main window shows.
    std::vector<CPlacedText> collect() {
        std::vector<CPlacedText> out;
        walk(mainView, out);
        return out;
    }

    void walk(CObject* o, std::vector<CPlacedText>& out) {
        auto* v = dynamic_cast<CView*>(o);
        if (v) {
            // Another window's views, and views not shown.
            if (v->rootViewOf() != mainView || !v->area || !v->area->isVisible) return;
            if (v->effectiveOpacity <= 0.0) return;
            add(v, out);
        }
        for (int32_t i = 0; i < o->getChildCount(); ++i) walk(o->getChild(i), out);
    }

    // A ruler's labels sit at its hairlines along the axis and next to the
    // ruler's own place across it.
    void checkAnchors(CRuler* ruler) {
        auto* labels = dynamic_cast<CRulerArea*>(ruler->findChild(CString("label-area")));
        if (!labels || !ruler->area) return;
        const CViewRect& r = ruler->area->totalRect;
        const bool vertical = ruler->isVertical;
        for (int32_t i = 0; i < labels->itemCount(); ++i) {
            CViewRect ink;
            if (!inkOf(labels->item(i), &ink)) continue;
            const double along = vertical ? ink.y + ink.height / 2 : ink.x + ink.width / 2;
            double best = 1e9;
            for (const std::vector<CRulerPoint>& level : ruler->pixelHairlines)
                for (const CRulerPoint& p : level) best = std::min(best, std::fabs((vertical ? p.y : p.x) - along));
            // A ruler of titles without hairlines (the meter's channel
            // labels): each label at its own mark.
            if (best == 1e9 && i < int32_t(ruler->scale.labels.size()))
                best = std::fabs((vertical ? r.y : r.x) + ruler->scale.labels[size_t(i)].position - along);
            const double low = vertical ? ink.x : ink.y, high = low + (vertical ? ink.width : ink.height);
            const double start = vertical ? r.x : r.y, end = start + (vertical ? r.width : r.height);
            const double across = std::max({0.0, low - end, start - high});
            if (best > (vertical ? ink.height : ink.width) || across > 10.0 * scale)
                anchorFaults += utf8(labels->getFullName()) + "#" + std::to_string(i) + " \"" +
                                utf8(labels->item(i).text) + "\" " + describe(ink) + " away from its ruler " +
                                describe(r) + "\n";
        }
    }

    void add(CView* v, std::vector<CPlacedText>& out) {
        if (auto* ruler = dynamic_cast<CRuler*>(v)) checkAnchors(ruler);
        const std::string path = utf8(v->getFullName());
        const CViewRect clip = v->area->clipRect;
        if (auto* caption = dynamic_cast<CCaption*>(v)) {
            const CCaptionText& t = caption->captionText();
            CViewRect ink;
            if (inkOf(t, &ink)) out.push_back({path, utf8(t.text), ink, clip});
        } else if (auto* labels = dynamic_cast<CRulerArea*>(v)) {
            for (int32_t i = 0; i < labels->itemCount(); ++i) {
                CViewRect ink;
                if (inkOf(labels->item(i), &ink))
                    out.push_back({path + "#" + std::to_string(i), utf8(labels->item(i).text), ink, clip});
            }
        } else if (auto* readout = dynamic_cast<CReadOut*>(v)) {
            if (!readout->wrapper) return;
            const CViewRect& total = v->area->totalRect;
            for (int32_t p = 0; p < readout->wrapper->getParagraphCount(); ++p) {
                const CTextParagraph& paragraph = readout->wrapper->getParagraph(p);
                for (int32_t l = 0; l < paragraph.lines.count(); ++l) {
                    const CTextLine* line = paragraph.lines[l];
                    if (line->width <= 0.0) continue;
                    out.push_back({path,
                                   utf8(paragraph.displayText),
                                   {total.x + line->x, total.y + line->top, line->width, line->height},
                                   clip});
                }
            }
        }
    }

    // The faults of the window's texts, one line each.
    std::string faults() {
        anchorFaults.clear();
        const std::vector<CPlacedText> texts = collect();
        const CViewRect window{0.0, 0.0, mainView->area->totalRect.width, mainView->area->totalRect.height};
        std::string out = anchorFaults;
        for (size_t i = 0; i < texts.size(); ++i) {
            const CPlacedText& t = texts[i];
            const std::string what = t.path + " \"" + t.text + "\" " + describe(t.ink);
            if (!inside(t.ink, window))
                out += what + " outside the window\n";
            else if (!inside(t.ink, t.clip))
                out += what + " cut by its area " + describe(t.clip) + "\n";
            for (size_t j = i + 1; j < texts.size(); ++j)
                if (overlap(t.ink, texts[j].ink))
                    out += what + " overlaps " + texts[j].path + " \"" + texts[j].text + "\" " +
                           describe(texts[j].ink) + "\n";
        }
        return out;
    }

    CView* mainView = nullptr;
    double scale = 1.0;
    std::string anchorFaults;
};

TEST_F(LabelFitTest, EveryTextFitsAtEachPixelScale) {
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        showAt(k);
        ASSERT_NE(mainView, nullptr);
        ASSERT_DOUBLE_EQ(scale, k);
        const std::vector<CPlacedText> texts = collect();
        // The rulers' labels are among them: the check sees what it must.
        const auto rulerLabels = std::count_if(texts.begin(), texts.end(), [](const CPlacedText& t) {
            return t.path.find(".label-area#") != std::string::npos;
        });
        EXPECT_GT(rulerLabels, 20);
        EXPECT_EQ(faults(), "");
    }
}

// A right click on the curve editor copies the frequency and shows a note
// sized to its text, in the window, away from the window's corner.
TEST_F(LabelFitTest, FrequencyNoteIsSizedAndPlaced) {
    for (double k : {1.0, 2.0}) {
        SCOPED_TRACE(k);
        showAt(k);
        auto* surface = dynamic_cast<CView*>(root->findObject(
            "ui.main-window.c.spec-container.eq-parametric.main-container.cs-container.control-surface"));
        ASSERT_TRUE(surface && surface->area);
        CAttrMap at;
        at.setDouble(CString("x"), surface->area->totalRect.width / 2);
        at.setDouble(CString("y"), surface->area->totalRect.height / 2);
        ASSERT_EQ(takeAll(surface->runEvent(CString("mouse-press-r"), &at)), "");
        ASSERT_EQ(takeAll(surface->runEvent(CString("mouse-release-r"), &at)), "");
        showAt(k);
        auto* note = dynamic_cast<CView*>(root->findObject("ui.main-window.c.offline-holder.freq-notify"));
        auto* text = dynamic_cast<CTextView*>(root->findObject("ui.main-window.c.offline-holder.freq-notify.text"));
        ASSERT_TRUE(note && note->area && text && text->area && text->wrapper);
        ASSERT_EQ(text->wrapper->getParagraphCount(), 1);
        const CTextParagraph& paragraph = text->wrapper->getParagraph(0);
        ASSERT_EQ(paragraph.lines.count(), 1);
        const CTextLine& line = *paragraph.lines[0];
        const CViewRect& box = note->area->totalRect;
        const CViewRect& inner = text->area->totalRect;
        const CViewRect ink{inner.x + line.x, inner.y + line.top, line.width, line.height};
        EXPECT_GT(line.width, 100.0 * k);
        EXPECT_TRUE(inside(ink, inner)) << describe(ink) << " in " << describe(inner);
        EXPECT_TRUE(inside(inner, box)) << describe(inner) << " in " << describe(box);
        // Centred over the window, below the title bar.
        const double window = mainView->area->totalRect.width;
        EXPECT_NEAR(box.x + box.width / 2, window / 2, 2.0 * k) << describe(box);
        EXPECT_GE(box.y, 30.0 * k) << describe(box);
        EXPECT_TRUE(inside(box, mainView->area->totalRect)) << describe(box);
    }
}

}  // namespace
