// Every window the editor opens, at the display's pixel scales 1, 1.5 and 2:
// the main window, the windows its buttons open, the error and progress
// windows and every pop-up list of their selectors. Each button lies inside
// its window; each caption, read-out, list row and ruler label, as drawn,
// fits the area it is drawn in, stays inside its window, overlaps no other and stands out from what lies beneath
// it; a list's selected row lies within its band; a pop-up list of no more
// rows than it may show opens unscrolled; no shown view lacks an
// area; a control looks different in each of its states; no view draws a
// colour slot it names no colour for, nor asks the palette for a colour it
// lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioPresetList.h"
#include "Core/CAppData.h"
#include "Core/CLog.h"
#include "Other/CFont.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "Startup/EditorFixture.h"
#include "UI/CTextViewAutoScroll.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CRuler.h"
#include "UI/Resources/CFontObject.h"
#include "support/Sanitizers.h"

using namespace editortest;

namespace {

::testing::Environment* const gLabelFitPrefs =
    ::testing::AddGlobalTestEnvironment(new qeltest::CPrivatePrefsEnvironment("tesk-editor-label-fit"));

// Allowance for rounding and the faint edge of a glyph.
constexpr double kSlack = 1.0;
// The least contrast of a text to what lies beneath it.
constexpr double kMinContrast = 3.0;

// One glyph or image of a text, as its view draws it, at window pixels.
struct CGlyphPiece {
    int32_t x = 0;
    int32_t y = 0;
    const CLayerBlit* image = nullptr;
};

// The coverage of a text's pieces over a box of window pixels: of every
// piece (outline passes too), and of the text's own pieces (the last pass).
struct CInkMask {
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<uint8_t> all, core;

    uint8_t at(const std::vector<uint8_t>& m, int32_t x, int32_t y) const {
        x -= x0, y -= y0;
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : m[size_t(y) * width + x];
    }
};

struct CPlacedText {
    std::string path;
    std::string text;
    CViewRect ink;   // where the text draws
    CViewRect clip;  // where its view may draw
    CInkMask mask;
    // No contrast asked: an inactive control's text (as the contrast rules
    // of the web's accessibility guidelines have it), or only images.
    bool isExempt = false;
    // A button's label: its caption "label".
    bool isButtonLabel = false;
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

// The pieces drawn in white on a clear bitmap over their joint box: the
// coverage of each pixel, row by row.
std::vector<uint8_t> coverage(const std::vector<CGlyphPiece>& pieces, const CInkMask& box, const CLayerBlit* only) {
    std::vector<uint8_t> out(size_t(box.width) * box.height, 0);
    CLinearBitmap bitmap;
    EXPECT_EQ(takeAll(bitmap.create(box.width, box.height, true)), "");
    const CBitmapRect all{0, 0, box.width, box.height};
    for (const CGlyphPiece& piece : pieces) {
        if (only && piece.image->entries != only->entries) continue;
        CLayerBlit white = *piece.image;
        white.entries = nullptr;
        white.opacity = 32768;
        white.translucent = false;
        CLinearBitmap::blitLayer(bitmap, white, piece.x - box.x0, piece.y - box.y0, all);
    }
    for (int32_t y = 0; y < box.height; ++y)
        for (int32_t x = 0; x < box.width; ++x) {
            const uint8_t* p = bitmap.pixels + y * bitmap.stride + x * 4;
            out[size_t(y) * box.width + x] = std::max({p[0], p[1], p[2]});
        }
    return out;
}

// The box of the pixels the pieces draw with real coverage, and their masks;
// false when they draw nothing. The text's own pieces are those in the
// colour of the last one: outlines are drawn first, in their own colour.
bool inkOf(const std::vector<CGlyphPiece>& pieces, CViewRect* ink, CInkMask* mask) {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<CGlyphPiece> drawn;
    for (const CGlyphPiece& piece : pieces) {
        const CLayerBlit* b = piece.image;
        if (!b || b->width <= 0 || b->height <= 0) continue;
        const int32_t left = piece.x + b->offsetX, top = piece.y + b->offsetY;
        const bool first = drawn.empty();
        x0 = first ? left : std::min(x0, left);
        y0 = first ? top : std::min(y0, top);
        x1 = first ? left + b->width : std::max(x1, left + b->width);
        y1 = first ? top + b->height : std::max(y1, top + b->height);
        drawn.push_back(piece);
    }
    if (drawn.empty()) return false;
    CInkMask m;
    m.x0 = x0, m.y0 = y0, m.width = x1 - x0, m.height = y1 - y0;
    m.all = coverage(drawn, m, nullptr);
    int32_t ix0 = m.width, iy0 = m.height, ix1 = -1, iy1 = -1;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < m.width; ++x) {
            if (m.all[size_t(y) * m.width + x] < kInk) continue;
            ix0 = std::min(ix0, x), iy0 = std::min(iy0, y);
            ix1 = std::max(ix1, x), iy1 = std::max(iy1, y);
        }
    if (ix1 < 0) return false;
    *ink = {double(x0 + ix0), double(y0 + iy0), double(ix1 - ix0 + 1), double(iy1 - iy0 + 1)};
    m.core = coverage(drawn, m, drawn.back().image);
    *mask = std::move(m);
    return true;
}

// The share of a glyph's coverage that falls inside `clip`: 0 for a glyph
// that draws nothing.
double drawnShare(const CGlyphPiece& piece, const CViewRect& clip) {
    CViewRect ink;
    CInkMask mask;
    if (!inkOf({piece}, &ink, &mask)) return 0.0;
    double all = 0.0, in = 0.0;
    for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x) {
            const double c = mask.all[size_t(y) * mask.width + x];
            const int32_t px = mask.x0 + x, py = mask.y0 + y;
            all += c;
            if (px >= clip.x && py >= clip.y && px < clip.x + clip.width && py < clip.y + clip.height) in += c;
        }
    return all > 0.0 ? in / all : 0.0;
}

std::vector<CGlyphPiece> piecesOf(const CCaptionText& t) {
    std::vector<CGlyphPiece> out;
    for (const CCaptionRun& run : t.runs) out.push_back({run.x, run.y, run.image});
    return out;
}

// A window's drawn picture: B, G, R, 0 per device pixel.
struct CPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* at(int32_t x, int32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
    bool has(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// The relative luminance of a drawn pixel.
double luminance(const uint8_t* bgr) {
    auto linear = [](uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(bgr[2]) + 0.7152 * linear(bgr[1]) + 0.0722 * linear(bgr[0]);
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The contrast of a text as drawn: the pixels its glyphs cover fully against
// those around them that no piece of it touches (its outline is its own);
// 0 when either is missing.
double contrastOf(const CPlacedText& t, const CPicture& picture) {
    const CInkMask& m = t.mask;
    uint8_t full = 0;
    for (uint8_t c : m.core) full = std::max(full, c);
    // Thin glyphs at small scales may cover no pixel fully.
    const uint8_t strong = uint8_t(full * 7 / 8);
    std::vector<double> ink, ground;
    const int32_t left = int32_t(t.ink.x) - 2, top = int32_t(t.ink.y) - 2;
    const int32_t right = int32_t(t.ink.x + t.ink.width) + 2, bottom = int32_t(t.ink.y + t.ink.height) + 2;
    const CViewRect& c = t.clip;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x) {
            if (!picture.has(x, y) || x < c.x || y < c.y || x >= c.x + c.width || y >= c.y + c.height) continue;
            if (full > 0 && m.at(m.core, x, y) >= strong)
                ink.push_back(luminance(picture.at(x, y)));
            else if (m.at(m.all, x, y) == 0)
                ground.push_back(luminance(picture.at(x, y)));
        }
    if (ink.empty() || ground.empty()) return 0.0;
    const double a = median(ink), b = median(ground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The pixels of `r` in the picture, row by row; empty when it holds none.
std::vector<uint8_t> cut(const CPicture& picture, const CViewRect& r) {
    std::vector<uint8_t> out;
    const int32_t x0 = std::max(0, int32_t(std::floor(r.x))), y0 = std::max(0, int32_t(std::floor(r.y)));
    const int32_t x1 = std::min(picture.width, int32_t(std::ceil(r.x + r.width)));
    const int32_t y1 = std::min(picture.height, int32_t(std::ceil(r.y + r.height)));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) out.insert(out.end(), picture.at(x, y), picture.at(x, y) + 3);
    return out;
}

// The log's lines while alive, from any thread (sectors draw on several).
class CLockedLog : public CConsole {
public:
    CLockedLog() { logSetConsole(this); }
    ~CLockedLog() override { logSetConsole(nullptr); }
    CLockedLog(const CLockedLog&) = delete;
    CLockedLog& operator=(const CLockedLog&) = delete;

    void clear() override {}
    void addLine(const CString& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(utf8(text));
    }
    // The lines since the last call.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The windows the editor opens from another: name, the window it opens from
// and the tag of the window its button opens.
struct CChildWindow {
    const char* name;
    const char* parent;
    const char* tag;
};
constexpr CChildWindow kChildWindows[] = {
    {"presets", "main", "ui:win-preset-manager"},
    {"settings", "main", "ui:win-settings"},
    {"colors", "settings", "ui:uicolor-editor"},
    {"static-editor", "main", "ui:specstatic-editor"},
    {"routing", "main", "ui:win-channel-routing"},
    {"channel-labels", "routing", "ui:win-channel-label-setup"},
    {"group-names", "routing", "ui:win-group-name-setup"},
    {"routing-presets", "routing", "ui:win-preset-manager-routing"},
    {"analysis", "main", "ui:win-spectrum-analysis"},
    {"modes", "main", "ui:presets"},
    {"confirmation", "presets", "ui:win-confirmation"},
};
constexpr const char* kPopupList = "ui:window-app-popup-list";
// The name of the static spectrum the walk takes.
constexpr const char* kStaticName = "g_y two_tones";

// A control with two looks: how to switch it and where it shows the change.
struct CTwoStates {
    std::string path;
    CViewRect place;
    std::function<void()> flip, back;
};

class LabelFitTest : public PaintedEditorTest {
protected:
    void SetUp() override {
        PaintedEditorTest::SetUp();
        if (!HasFatalFailure()) storeUserLists();
    }

    // The main window at pixel scale `k`, laid out and drawn.
    void showAt(double k) {
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
        ASSERT_TRUE(renderer && renderer->getNativeWindow() && renderer->getRootView());
        renderer->getNativeWindow()->setScale(k);
        mainView = renderer->getRootView();
        paint(mainView);
        scale = mainView->area->totalScale();
    }

    // The window of `view` laid out and drawn, with the main loop's changes.
    void paint(CView* view) {
        for (int i = 0; i < 3; ++i) {
            settle();
            ASSERT_EQ(takeAll(view->processViewAreaUpdates()), "");
            host.windows.flushPaints();
        }
    }

    CPicture pictureOf(CView* view) {
        CPicture p;
        auto* r = dynamic_cast<CWindowRenderer*>(view->findChild(CString("window-renderer")));
        const uint64_t id = r ? r->getNativeId() : 0;
        if (!id || !host.windows.frameSize(id, &p.width, &p.height)) return p;
        p.pixels = host.windows.frame(id);
        if (p.pixels.size() != size_t(p.width) * p.height * 4) p = CPicture();
        return p;
    }

    // The latest window `opener` opened, laid out and drawn, or null.
    CView* openedBy(CObject* opener) {
        for (int i = 0; i < 5; ++i) settle();
        for (int32_t i = opener->getChildCount() - 1; i >= 0; --i) {
            auto* view = dynamic_cast<CView*>(opener->getChild(i));
            auto* r = view ? dynamic_cast<CWindowRenderer*>(view->findChild(CString("window-renderer"))) : nullptr;
            if (r && r->isCreated() && !r->isCloseDone() && r->getNativeWindow()) {
                paint(view);
                return view;
            }
        }
        return nullptr;
    }

    void close(CView* window) {
        ASSERT_EQ(takeAll(window->runEvent(CString("close-window"))), "");
        for (int i = 0; i < 3; ++i) settle();
    }

    // The shown buttons of `window` whose command opens `tag`, with the event
    // the command answers.
    void openers(CObject* o, CView* window, const char* tag, std::vector<std::pair<CView*, CString>>& out) {
        if (o->hasAttr(CString("popup-tag")) && o->getAttrString(CString("popup-tag")).equals(tag)) {
            CObject* command = o->getOwner();
            auto* button = command ? dynamic_cast<CView*>(command->getOwner()) : nullptr;
            if (button && button->rootViewOf() == window && button->area && button->area->isVisible &&
                button->effectiveOpacity > 0.0)
                out.emplace_back(button, command->getAttrString(CString("on-event")));
        }
        for (int32_t i = 0; i < o->getChildCount(); ++i) openers(o->getChild(i), window, tag, out);
    }

    // Runs the command of the first shown button of `from` that opens `tag`
    // and returns the window it opened, or null.
    CView* openFrom(CView* from, const char* tag) {
        std::vector<std::pair<CView*, CString>> found;
        openers(from, from, tag, found);
        if (found.empty()) return nullptr;
        CAttrMap at;
        EXPECT_EQ(takeAll(found[0].first->runEvent(found[0].second, &at)), "") << tag;
        return openedBy(found[0].first);
    }

    // What a walk does with each window it opens: its name and root view.
    using CVisit = std::function<void(const std::string&, CView*)>;

    // Visits `window` named `name`, with `withLists` each of its pop-up lists,
    // and the windows it opens, each closed again after its visit.
    void walkWindow(const std::string& name, CView* window, const CVisit& visit, bool withLists) {
        visit(name, window);
        std::vector<std::pair<CView*, CString>> lists;
        if (withLists) openers(window, window, kPopupList, lists);
        for (const auto& [button, event] : lists) {
            CAttrMap at;
            EXPECT_EQ(takeAll(button->runEvent(event, &at)), "") << utf8(button->getFullName());
            const std::string list = name + " list of " + utf8(button->getFullName());
            CView* popup = openedBy(button);
            if (!popup) {
                findings += list + ": did not open\n";
                continue;
            }
            visit(list, popup);
            close(popup);
        }
        for (const CChildWindow& child : kChildWindows) {
            if (name != child.parent) continue;
            CView* opened = openFrom(window, child.tag);
            if (!opened) {
                findings += std::string(child.name) + ": did not open\n";
                continue;
            }
            if (std::string(child.name) == "presets") showSharedBank(opened);
            walkWindow(child.name, opened, visit, withLists);
            close(opened);
        }
    }

    // Half a second of two tones through the instance, then a static
    // spectrum taken in its editor's first row and named with underscores
    // and descenders: its row and its name over the spectra show.
    void takeStaticSpectrum() {
        constexpr double kRate = 44100.0;
        int64_t frame = 0;
        wrapper->startProcessing();
        playBlocks(0.5, kRate, &frame, [](int c, int64_t at) {
            return float(0.25 * std::sin(2.0 * M_PI * (c == 0 ? 440.0 : 3000.0) * double(at) / kRate));
        });
        wrapper->stopProcessing();
        CView* editor = openFrom(mainView, "ui:specstatic-editor");
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(click(editor->findObject(CString(".rows.view0.line.take"))), "");
        auto* name = dynamic_cast<CUIParam*>(editor->findObject(CString(".rows.view0.line.name.field.ui-param")));
        ASSERT_NE(name, nullptr);
        name->setValueText(0, CString(kStaticName));
        settle();
        close(editor);
        paint(mainView);
    }

    // Lists of two presets of the user's, stored before the windows open:
    // their preset windows show every button, "Sort" too (the preset
    // manager once the bank is chosen).
    void storeUserLists() {
        const struct {
            CAppData* store;
            const char* key;
            const char* bank;
            const char* presets[2];
        } lists[] = {
            {appDataLocal(), "shared-banks", "Mixing", {"f9c2:Vocals", "f9c2:Drums"}},
            {appDataGlobal(), "routing-presets", "", {"QLIO:Desk", "QLIO:Booth"}},
            {appDataGlobal(), "spectrum-presets-user", "", {"QLSP:Mine", "QLSP:Live"}},
            {appDataGlobal(), "uicolor-presets-user", "", {"QLUS:Night", "QLUS:Day"}},
        };
        for (const auto& l : lists) {
            CPresetBankList banks;
            CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
            bank->name = l.bank;
            for (const char* name : l.presets) {
                CAudioPreset* preset = poolNew<CAudioPreset>();
                preset->name = name;
                bank->presets.add(preset);
            }
            banks.add(bank);
            CWriteSeqBuffer raw;
            ASSERT_EQ(takeAll(banks.save(raw)), "");
            CByteBuffer data;
            raw.moveTo(data);
            ASSERT_TRUE(l.store->write(l.key, data, nullptr, kPresetListTag)) << l.key;
        }
    }

    // The stored bank chosen in the preset manager `window`.
    void showSharedBank(CView* window) {
        auto* banks = dynamic_cast<CTextView*>(window->findObject(CString(".c.banks.frame.list")));
        auto* presets = dynamic_cast<CTextView*>(window->findObject(CString(".c.presets.frame.list")));
        ASSERT_TRUE(banks && banks->wrapper && presets && presets->wrapper);
        ASSERT_EQ(banks->wrapper->getParagraphCount(), 3);
        // A click on the row already chosen would rename it.
        if (banks->wrapper->selectedParagraph != 2) choose(banks, 2);
        ASSERT_EQ(presets->wrapper->getParagraphCount(), 2);
        EXPECT_FALSE(window->getAttrBool(CString("is-sort-button-hidden")));
        paint(window);
    }

    // A click on the row of the open `list` that shows `text`, where the
    // pointer moving down the list's shown part hovers it.
    void chooseShown(CTextView* list, const std::string& text) {
        int32_t row = -1;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount() && row < 0; ++i)
            if (utf8(list->wrapper->getParagraph(i).displayText) == text) row = i;
        ASSERT_GE(row, 0) << text;
        CAttrMap at;
        at.setDouble(CString("x"), 2.0);
        double first = -1.0, last = -1.0;
        for (double y = 0.5; y < list->area->clipRect.height; y += 1.0) {
            at.setDouble(CString("y"), y);
            ASSERT_EQ(takeAll(list->runEvent(CString("mouse-move"), &at)), "");
            if (list->hoveredParagraph() != row) continue;
            if (first < 0.0) first = y;
            last = y;
        }
        ASSERT_GE(first, 0.0) << text << " not shown";
        at.setDouble(CString("y"), (first + last) / 2.0);
        for (const char* event : {"mouse-move", "mouse-press", "mouse-release"})
            ASSERT_EQ(takeAll(list->runEvent(CString(event), &at)), "") << event;
        settle();
    }

    // Every window from the main one, at pixel scale `k`.
    void walkAll(double k) {
        showAt(k);
        walkWindow(
            "main", mainView, [this](const std::string& name, CView* window) { check(name, window); }, true);
        mainView->showErrorMessage(CString("No 'Reference' spectrum selected"), CString("Match Spectrum"), false);
        if (CView* error = openedBy(mainView)) {
            check("error", error);
            close(error);
        } else {
            findings += "error: did not open\n";
        }
        CProgressBar* bar = nullptr;
        ASSERT_EQ(takeAll(CProgressBar::open(mainView, &bar, CString("Loading PCM sound file"), false, false)), "");
        settle();
        ASSERT_EQ(takeAll(bar->setProgress(0.4)), "");
        if (CView* progress = openedBy(mainView)) {
            check("progress", progress);
            close(progress);
        } else {
            findings += "progress: did not open\n";
        }
    }

    // The caption or text view on which `window` shows the hint of the view
    // under the pointer: its status object or the first one inside it; null
    // when the window shows no hints.
    static CView* hintLineOf(CView* window) {
        CString path(".");
        path.append(window->getAttrString(CString("window-status-path")));
        std::vector<CObject*> pending{window->findObject(path)};
        while (!pending.empty()) {
            CObject* o = pending.back();
            pending.pop_back();
            if (!o || o == window) continue;
            if (dynamic_cast<CCaption*>(o) || dynamic_cast<CTextView*>(o)) return static_cast<CView*>(o);
            for (int32_t i = o->getChildCount() - 1; i >= 0; --i) pending.push_back(o->getChild(i));
        }
        return nullptr;
    }

    // Every hint of the views of `window`, hidden ones too, each with the
    // first view that carries it.
    static void hintsOf(CObject* o, CView* window, std::map<std::string, CView*>& out) {
        if (auto* v = dynamic_cast<CView*>(o); v && v->rootViewOf() == window) {
            const std::string hint = utf8(v->getAttrString(CString("hint")));
            if (!hint.empty()) out.emplace(hint, v);
        }
        for (int32_t i = 0; i < o->getChildCount(); ++i) hintsOf(o->getChild(i), window, out);
    }

    // Each hint of `window` shown as the pointer over its view shows it: a
    // text wider than the room of the hint line, or one whose markup the
    // line cannot read, is a finding.
    void checkHints(const std::string& name, CView* window) {
        CView* line = hintLineOf(window);
        if (!line) return;
        auto* renderer = dynamic_cast<CWindowRendererBase*>(window->findChild(CString("window-renderer")));
        ASSERT_TRUE(renderer && window->windowSharedData) << name;
        std::map<std::string, CView*> hints;
        hintsOf(window, window, hints);
        auto* caption = dynamic_cast<CCaption*>(line);
        auto* lines = dynamic_cast<CTextView*>(line);
        for (const auto& [text, view] : hints) {
            ASSERT_EQ(takeAll(window->windowSharedData->changeHintView(view, renderer)), "") << text;
            settle();
            ASSERT_EQ(takeAll(window->processViewAreaUpdates()), "");
            const std::string what = name + ": " + utf8(view->getFullName()) + " \"" + text + "\"";
            const std::string shown = caption ? utf8(caption->captionText().text)
                                      : lines->wrapper->getParagraphCount() > 0
                                          ? utf8(lines->wrapper->getParagraph(0).rawText)
                                          : std::string();
            if (shown != text || !line->area || !line->area->isVisible) {
                findings += what + " not shown on " + utf8(line->getFullName()) + "\n";
                continue;
            }
            // Its markup is the caption's own: nothing is reported.
            for (const std::string& logged : logLines.take())
                if (logged.find("Errors in caption") != std::string::npos) findings += what + ": " + logged + "\n";
            const CViewRect& clip = line->area->clipRect;
            char units[96] = "";
            if (caption) {
                const CCaptionText& t = caption->captionText();
                const double gap = t.alignH == 1 ? t.rightGap * t.scale + t.rightInset : 0.0;
                const double room = std::min(t.x + t.boxWidth, clip.x + clip.width) - t.x - gap;
                if (t.width > room + 0.5)
                    std::snprintf(units, sizeof units, " %.1f units wide, the hint line's room %.1f", t.width / t.scale,
                                  room / t.scale);
            } else {
                // Wrapped, its lines fit the view's height.
                lines->wrapper->wrap();
                const double s = lines->area->totalScale();
                if (lines->wrapper->textHeight > clip.height + 0.5)
                    std::snprintf(units, sizeof units, " %.1f units high, the hint lines' room %.1f",
                                  lines->wrapper->textHeight / s, clip.height / s);
            }
            if (units[0]) findings += what + units + "\n";
            ++checked;
        }
        ASSERT_EQ(takeAll(window->windowSharedData->changeHintView(nullptr, renderer)), "");
    }

    // The faults of the drawn `window`, one line each in `findings`.
    void check(const std::string& name, CView* window) {
        current = window;
        texts.clear();
        states.clear();
        local.clear();
        colorsOf.clear();
        walk(window);
        checkSlots();
        const CPicture before = pictureOf(window);
        if (before.pixels.empty()) {
            findings += name + ": no picture\n";
            return;
        }
        const CViewRect frame{0.0, 0.0, window->area->totalRect.width, window->area->totalRect.height};
        const bool isList = name.find(" list of ") != std::string::npos;
        for (size_t i = 0; i < texts.size(); ++i) {
            const CPlacedText& t = texts[i];
            const std::string what = t.path + " \"" + t.text + "\" " + describe(t.ink);
            if (!inside(t.ink, frame))
                local += what + " outside the window\n";
            else if (!inside(t.ink, t.clip))
                local += what + " cut by its area " + describe(t.clip) + "\n";
            for (size_t j = i + 1; j < texts.size(); ++j)
                if (overlap(t.ink, texts[j].ink))
                    local += what + " overlaps " + texts[j].path + " \"" + texts[j].text + "\" " +
                             describe(texts[j].ink) + "\n";
            const bool isControl = isList || t.isButtonLabel;
            const bool skipContrast = t.isExempt;
            const double contrast = skipContrast ? kMinContrast : contrastOf(t, before);
            if (!skipContrast && isControl) ++controlTexts;
            if (contrast < kMinContrast) {
                char ratio[32];
                std::snprintf(ratio, sizeof ratio, "%.2f", contrast);
                local += what + " contrast " + ratio + ":1 to what lies beneath\n";
            }
        }
        // Every control switched at once, drawn once more, switched back.
        if (!states.empty()) {
            std::vector<std::vector<uint8_t>> looks;
            for (const CTwoStates& s : states) looks.push_back(cut(before, s.place));
            for (const CTwoStates& s : states) s.flip();
            paint(window);
            const CPicture after = pictureOf(window);
            for (size_t i = 0; i < states.size(); ++i)
                if (!looks[i].empty() && looks[i] == cut(after, states[i].place))
                    local += states[i].path + " " + describe(states[i].place) + " looks the same in both states\n";
            for (const CTwoStates& s : states) s.back();
            paint(window);
        }
        if (window == mainView)
            rulerLabels = std::count_if(texts.begin(), texts.end(), [](const CPlacedText& t) {
                return t.path.find(".label-area#") != std::string::npos;
            });
        if (!local.empty()) findings += "[" + name + "]\n" + local;
        ++checked;
    }

    // `collapsed`: an owner view has no area (a scroller with nothing to
    // scroll has none by design); the views inside it are hidden with it.
    void walk(CObject* o, bool collapsed = false) {
        auto* v = dynamic_cast<CView*>(o);
        if (v) {
            // Another window's views, and views not shown.
            if (v->rootViewOf() != current || !v->area || !v->area->isVisible) return;
            if (v->effectiveOpacity <= 0.0) return;
            const CViewRect& r = v->area->totalRect;
            const bool empty = !(r.width > 0.0 && r.height > 0.0);
            // Helpers and empty holders draw nothing: no area is their due.
            if (empty && !collapsed && hasContent(v))
                local += utf8(v->getFullName()) + " " + describe(r) + " shown without an area\n";
            const CViewRect& window = current->area->totalRect;
            if (!empty && dynamic_cast<CButton*>(v) && !inside(r, {0.0, 0.0, window.width, window.height}))
                local += utf8(v->getFullName()) + " " + describe(r) + " outside its window\n";
            collapsed = collapsed || empty;
            if (v->colors) colorsOf.emplace(pointerText(v->colors), utf8(v->getFullName()));
            add(v);
        }
        for (int32_t i = 0; i < o->getChildCount(); ++i) walk(o->getChild(i), collapsed);
    }

    static std::string pointerText(const void* p) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", p);
        return text;
    }

    // Colour slots drawn since the last check that their view names no colour
    // for, by the view's path when it is in the window in check, and colours
    // asked of the palette that it lacks, by name: the palette's default
    // colour took their place.
    void checkSlots() {
        static const std::string kWrongSlot = "WRONG SLOT INDEX ";
        static const std::string kNotFound = "Color not found: '";
        std::set<std::string> seen;
        for (const std::string& line : logLines.take()) {
            if (const size_t at = line.find(kNotFound); at != std::string::npos) {
                const size_t from = at + kNotFound.size();
                const std::string name = line.substr(from, line.find('\'', from) - from);
                if (seen.insert("'" + name).second) local += "colour '" + name + "' is not in the palette\n";
                continue;
            }
            const size_t at = line.find(kWrongSlot);
            if (at == std::string::npos) continue;
            const size_t mark = line.find(" // ", at);
            const std::string slot = line.substr(at + kWrongSlot.size(), mark - at - kWrongSlot.size());
            const auto view = mark == std::string::npos ? colorsOf.end() : colorsOf.find(line.substr(mark + 4));
            const std::string who = view != colorsOf.end() ? view->second : "a view of another window";
            if (seen.insert(who + slot).second) local += who + " draws colour slot " + slot + " without a colour\n";
        }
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
            CInkMask mask;
            if (!inkOf(piecesOf(labels->item(i)), &ink, &mask)) continue;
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
                local += utf8(labels->getFullName()) + "#" + std::to_string(i) + " \"" + utf8(labels->item(i).text) +
                         "\" " + describe(ink) + " away from its ruler " + describe(r) + "\n";
        }
    }

    // Whether `v` has a text of its own to show, or is a control.
    static bool hasContent(CView* v) {
        if (dynamic_cast<CButton*>(v) || dynamic_cast<CKnob*>(v) || dynamic_cast<CSimpleSlider*>(v)) return true;
        if (auto* caption = dynamic_cast<CCaption*>(v)) return !isBlank(utf8(caption->captionText().text));
        if (auto* field = dynamic_cast<CReadOutAlt*>(v)) return !isBlank(utf8(field->text));
        if (auto* labels = dynamic_cast<CRulerArea*>(v)) return labels->itemCount() > 0;
        if (auto* view = dynamic_cast<CTextView*>(v); view && view->wrapper)
            for (int32_t i = 0; i < view->wrapper->getParagraphCount(); ++i)
                if (!isBlank(utf8(view->wrapper->getParagraph(i).displayText))) return true;
        return false;
    }

    // Whether a text shows nothing but spaces and inline images.
    static bool isBlank(const std::string& text) {
        bool inTag = false;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 5, "[IMG=") == 0) inTag = true;
            if (inTag) {
                inTag = text[i] != ']';
                continue;
            }
            if (text[i] != ' ') return false;
        }
        return true;
    }

    CPlacedText* place(CView* v, const std::string& path, const std::string& text,
                       const std::vector<CGlyphPiece>& pieces, const CViewRect& clip) {
        CPlacedText t{path, text, {}, clip, {}, v->isDisabledInChain() || isBlank(text)};
        if (!inkOf(pieces, &t.ink, &t.mask)) return nullptr;
        t.isButtonLabel = dynamic_cast<CButton*>(v->getOwner()) && utf8(v->getName()) == "label";
        texts.push_back(std::move(t));
        return &texts.back();
    }

    void add(CView* v) {
        const std::string path = utf8(v->getFullName());
        const CViewRect clip = v->area->clipRect;
        if (auto* ruler = dynamic_cast<CRuler*>(v)) checkAnchors(ruler);
        if (auto* caption = dynamic_cast<CCaption*>(v)) {
            const CCaptionText& t = caption->captionText();
            place(v, path, utf8(t.text), piecesOf(t), clip);
        } else if (auto* labels = dynamic_cast<CRulerArea*>(v)) {
            for (int32_t i = 0; i < labels->itemCount(); ++i)
                place(v, path + "#" + std::to_string(i), utf8(labels->item(i).text), piecesOf(labels->item(i)), clip);
        } else if (auto* field = dynamic_cast<CReadOutAlt*>(v)) {
            std::vector<CGlyphPiece> pieces;
            for (const CReadOutGlyph& g : field->glyphs) pieces.push_back({g.x, g.y, g.layer});
            place(v, path, utf8(field->text), pieces, clip);
        } else if (auto* view = dynamic_cast<CTextView*>(v)) {
            addLines(view, path, clip);
        } else if (auto* ab = dynamic_cast<CButtonAB*>(v)) {
            const bool wasA = ab->isStateA;
            states.push_back({path, clip, [ab, wasA] { EXPECT_EQ(takeAll(ab->setABState(!wasA, false)), ""); },
                              [ab, wasA] { EXPECT_EQ(takeAll(ab->setABState(wasA, false)), ""); }});
        } else if (auto* box = dynamic_cast<CButton*>(v); box && box->isCheckbox) {
            const bool was = box->isActive;
            states.push_back({path, clip, [box, was] { EXPECT_EQ(takeAll(box->setActive(!was, true)), ""); },
                              [box, was] { EXPECT_EQ(takeAll(box->setActive(was, true)), ""); }});
        } else if (auto* selector = dynamic_cast<CSelector*>(v); selector && selector->getButtonCount() > 1) {
            const int32_t was = selector->getActiveIndex();
            const int32_t other = was == 0 ? 1 : 0;
            auto* shown = dynamic_cast<CView*>(selector->getButton(was >= 0 ? was : other));
            if (shown && shown->area)
                states.push_back(
                    {utf8(shown->getFullName()), shown->area->clipRect,
                     [selector, other] { EXPECT_EQ(takeAll(selector->setActiveButton(other, false)), ""); },
                     [selector, was] { EXPECT_EQ(takeAll(selector->setActiveButton(was, false)), ""); }});
        }
    }

    // A text view's drawn lines, one text each; in a list, its selected row
    // is a control with two looks.
    void addLines(CTextView* view, const std::string& path, const CViewRect& clip) {
        CTextWrapper* wrapper = view->wrapper;
        if (!wrapper) return;
        const CViewRect& total = view->area->totalRect;
        const int32_t count = wrapper->getParagraphCount();
        const CTextParagraph* last = count > 0 ? &wrapper->getParagraph(count - 1) : nullptr;
        const bool scrolls = last && last->top + last->height > clip.height + kSlack;
        // A list of no more rows than it may show opens unscrolled.
        const int32_t limit = view->getAttrInt("max-item-count");
        if ((scrolls || view->getAttrDouble("offset-y") > 0.0) && limit > 0 && count <= limit)
            local +=
                path + " scrolls with " + std::to_string(count) + " rows, its limit " + std::to_string(limit) + "\n";
        // A shown vertical scroll bar: no line runs under it.
        auto* bar = dynamic_cast<CView*>(view->findChild(CString("scroller-v")));
        const CViewRect* barRect = bar && bar->area && bar->area->isVisible && bar->area->totalRect.width >= 1.0
                                       ? &bar->area->totalRect
                                       : nullptr;
        for (int32_t i = 0; i < view->drawLines.count(); ++i) {
            const CTextLineDraw* line = view->drawLines[i];
            std::vector<CGlyphPiece> pieces;
            for (const CTextRunDraw& run : line->runs)
                for (int32_t k = 0; k < run.layerCount; ++k) pieces.push_back({run.x, run.y, run.layers[k]});
            const CTextLine* l = wrapper->lineFrom(line->top);
            const CTextParagraph* paragraph = l ? &wrapper->getParagraph(l->paragraph) : nullptr;
            CPlacedText* t = place(view, path + "#" + std::to_string(i),
                                   paragraph ? utf8(paragraph->displayText) : std::string(), pieces, clip);
            if (!t) continue;
            // A scrolled list's edge may cut a row: what it shows of it is
            // checked; a row it shows nothing of is not seen.
            if (scrolls) {
                const double top = std::max(t->ink.y, clip.y);
                const double bottom = std::min(t->ink.y + t->ink.height, clip.y + clip.height);
                if (bottom - top < 1.0) {
                    texts.pop_back();
                    continue;
                }
                t->ink.y = top;
                t->ink.height = bottom - top;
            }
            // A list's items that are not available now are inactive.
            t->isExempt = t->isExempt || (paragraph && paragraph->isNotAvailable);
            if (barRect && t->ink.x + t->ink.width > barRect->x + kSlack)
                local += t->path + " \"" + t->text + "\" " + describe(t->ink) + " runs under its scroll bar " +
                         describe(*barRect) + "\n";
            // The selected row's band holds the row's text.
            const CViewClipRect* band = view->clipRects[view->selectRectSlot];
            if (l && l->paragraph == wrapper->selectedParagraph && band->requestedHeight > 0 &&
                !inside({t->ink.x, t->ink.y, 0.0, t->ink.height},
                        {t->ink.x, double(band->requestedY), 0.0, double(band->requestedHeight)}))
                local += t->path + " \"" + t->text + "\" " + describe(t->ink) + " not inside its selection band " +
                         describe({double(band->requestedX), double(band->requestedY), double(band->requestedWidth),
                                   double(band->requestedHeight)}) +
                         "\n";
            // The arrow of an item with a sub-list, at the list's right edge.
            CViewRect arrow;
            CInkMask arrowMask;
            if (line->hasArrow && line->arrowLayer &&
                inkOf({{line->arrowX, line->arrowY, line->arrowLayer}}, &arrow, &arrowMask) && overlap(t->ink, arrow))
                local += t->path + " \"" + t->text + "\" " + describe(t->ink) + " overlaps its sub-list arrow " +
                         describe(arrow) + "\n";
        }
        const int32_t selected = wrapper->selectedParagraph;
        if (selected < 0 || count < 2 || utf8(view->getName()).rfind("list", 0) != 0) return;
        const CTextParagraph& row = wrapper->getParagraph(selected);
        const CViewRect place{total.x, total.y + row.top, total.width, row.height};
        // Another row a user can choose.
        int32_t other = -1;
        for (int32_t i = 0; i < count && other < 0; ++i)
            if (i != selected && !wrapper->getParagraph(i).isNotAvailable &&
                !isBlank(utf8(wrapper->getParagraph(i).displayText)))
                other = i;
        if (other < 0) return;
        states.push_back({path + " row " + std::to_string(selected), place,
                          [view, other] {
                              view->wrapper->setSelectedParagraph(other);
                              view->updateHighlightRects();
                              view->requestRedraw();
                          },
                          [view, selected] {
                              view->wrapper->setSelectedParagraph(selected);
                              view->updateHighlightRects();
                              view->requestRedraw();
                          }});
    }

    CLockedLog logLines;                          // from before the first paint
    std::map<std::string, std::string> colorsOf;  // colour record's address: the view's path
    CView* mainView = nullptr;
    CView* current = nullptr;
    double scale = 1.0;
    std::vector<CPlacedText> texts;
    std::vector<CTwoStates> states;
    std::string local;     // of the window in check
    std::string findings;  // of every window checked
    int checked = 0;
    int controlTexts = 0;            // list rows and buttons' labels checked
    std::ptrdiff_t rulerLabels = 0;  // of the main window
};

// The contrast of a text as drawn: a 3 x 3 glyph core in the middle of a
// 9 x 9 box, its edge half covered, over a ground of one colour; the edge's
// blend counts as neither.
TEST(LabelContrast, ReadsTheDrawnInkAgainstTheGroundAroundIt) {
    const struct {
        uint8_t ink, ground;
        double low, high;
    } cases[] = {
        {255, 0, 20.9, 21.1},     // white on black
        {0, 255, 20.9, 21.1},     // black on white
        {0x77, 0x55, 1.0, 3.0},   // dim grey on grey
        {0x49, 0x32, 1.0, 1.6},   // a name drawn in an unknown colour
        {0xdd, 0x32, 6.0, 21.0},  // the text colour on the graph
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.ink));
        CPlacedText t;
        t.ink = {3.0, 3.0, 3.0, 3.0};
        t.clip = {0.0, 0.0, 9.0, 9.0};
        t.mask.x0 = 2, t.mask.y0 = 2, t.mask.width = 5, t.mask.height = 5;
        t.mask.all.assign(25, 128);
        t.mask.core.assign(25, 0);
        CPicture picture;
        picture.width = picture.height = 9;
        picture.pixels.assign(9 * 9 * 4, c.ground);
        for (int32_t y = 3; y < 6; ++y)
            for (int32_t x = 3; x < 6; ++x) {
                t.mask.core[size_t(y - 2) * 5 + size_t(x - 2)] = 255;
                std::fill_n(&picture.pixels[(size_t(y) * 9 + size_t(x)) * 4], 3, c.ink);
            }
        const double contrast = contrastOf(t, picture);
        EXPECT_GE(contrast, c.low);
        EXPECT_LE(contrast, c.high);
    }
}

// Every window the editor opens, with its pop-up lists, at each pixel scale.
TEST_F(LabelFitTest, EveryWindowIsRightAtEachPixelScale) {
    showAt(1.0);
    ASSERT_NO_FATAL_FAILURE(takeStaticSpectrum());
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        findings.clear();
        checked = 0;
        ASSERT_NO_FATAL_FAILURE(walkAll(k));
        ASSERT_DOUBLE_EQ(scale, k);
        // The windows, the lists of the main window's selectors and the
        // rulers' labels are among them: the walk sees what it must.
        EXPECT_GT(checked, 1 + 9 + 10);
        EXPECT_GT(rulerLabels, 20);
        EXPECT_EQ(findings, "");
    }
}

// Every shipped colour scheme, chosen from the title bar's list as a user
// does: every window passes the walk's checks, each text standing out from
// what lies beneath it, at each pixel scale (at 1 alone under a sanitizer,
// whose walks are many times slower).
TEST_F(LabelFitTest, EveryWindowIsRightInEachShippedColourScheme) {
    CAutoPtr<CAudioPresetBank> shipped;
    ASSERT_EQ(takeAll(presetListReadFirst(appDataGlobal(), appDataLocal(), CString("/uicolor-presets"), shipped)), "");
    ASSERT_TRUE(shipped.get() && shipped->presets.count() == 15);
    showAt(1.0);
    auto* selector = dynamic_cast<CButton*>(root->findObject("ui.main-window.c.title-bar.color-scheme"));
    ASSERT_NE(selector, nullptr);
    std::string all;
    for (int32_t i = 0; i < shipped->presets.count(); ++i) {
        const std::string scheme = utf8(shipped->presets[i]->name).substr(5);
        SCOPED_TRACE(scheme);
        showAt(1.0);
        CTextView* list = openList(selector);
        ASSERT_TRUE(list && list->wrapper);
        ASSERT_NO_FATAL_FAILURE(chooseShown(list, scheme));
        ASSERT_EQ(text(selector, "title"), scheme);
        for (double k : qeltest::kSanitized ? std::vector<double>{1.0} : std::vector<double>{1.0, 1.5, 2.0}) {
            findings.clear();
            checked = controlTexts = 0;
            ASSERT_NO_FATAL_FAILURE(walkAll(k));
            EXPECT_GT(checked, 1 + 9 + 10);
            EXPECT_GT(controlTexts, 200);
            if (!findings.empty()) all += "{" + scheme + " at " + std::to_string(k) + "}\n" + findings;
        }
    }
    EXPECT_EQ(all, "");
}

// Every hint a view of each window can show fits the room of the hint line
// that shows it, at each pixel scale.
TEST_F(LabelFitTest, EveryHintFitsItsHintLine) {
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        findings.clear();
        checked = 0;
        showAt(k);
        walkWindow(
            "main", mainView, [this](const std::string& name, CView* window) { checkHints(name, window); }, false);
        // The main window's many hints and those of the windows it opens.
        EXPECT_GT(checked, 70);
        EXPECT_EQ(findings, "");
    }
}

// The underscores of a static spectrum's name are drawn at each pixel scale,
// all but the faint edge of their smoothing: in its name field and in its
// label over the spectra.
TEST_F(LabelFitTest, UnderscoresOfAStaticSpectrumsNameAreDrawn) {
    showAt(1.0);
    ASSERT_NO_FATAL_FAILURE(takeStaticSpectrum());
    const std::string name = kStaticName;
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        showAt(k);
        // The label: one run per character of its plain text.
        CCaption* label = nullptr;
        const std::function<void(CObject*)> find = [&](CObject* o) {
            if (auto* c = dynamic_cast<CCaption*>(o); c && utf8(c->captionText().text) == name) label = c;
            for (int32_t i = 0; i < o->getChildCount() && !label; ++i) find(o->getChild(i));
        };
        find(mainView);
        ASSERT_TRUE(label && label->area);
        const std::vector<CGlyphPiece> runs = piecesOf(label->captionText());
        ASSERT_EQ(runs.size(), name.size());
        CView* editor = openFrom(mainView, "ui:specstatic-editor");
        ASSERT_NE(editor, nullptr);
        auto* field = dynamic_cast<CReadOutAlt*>(editor->findObject(CString(".rows.view0.line.name.field")));
        ASSERT_TRUE(field && field->area);
        ASSERT_EQ(field->glyphs.count(), int32_t(name.size()));
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] != '_') continue;
            EXPECT_GT(drawnShare(runs[i], label->area->clipRect), 0.8) << "label, character " << i;
            const CReadOutGlyph& g = field->glyphs[int32_t(i)];
            EXPECT_GT(drawnShare({g.x, g.y, g.layer}, field->area->clipRect), 0.8) << "field, character " << i;
        }
        close(editor);
    }
}

// The colour editor's list of colours at each pixel scale, scrolled from top
// to bottom: a name too long for its column ends with three dots left of the
// scroll bar, and no name runs under the bar.
TEST_F(LabelFitTest, LongColourNamesEndWithDotsBeforeTheScrollBar) {
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        showAt(k);
        CView* settings = openFrom(mainView, "ui:win-settings");
        ASSERT_NE(settings, nullptr);
        CView* colors = openFrom(settings, "ui:uicolor-editor");
        ASSERT_NE(colors, nullptr);
        auto* list = dynamic_cast<CTextView*>(colors->findObject(CString(".c.color-picker.color-selector.list")));
        ASSERT_TRUE(list && list->wrapper);
        auto* bar = dynamic_cast<CView*>(list->findChild(CString("scroller-v")));
        ASSERT_TRUE(bar && bar->area && bar->area->totalRect.width >= 1.0);
        const CFont* font = list->wrapper->fonts[CFontObject::kRegular];
        ASSERT_TRUE(font && font->images.count() > '.');
        std::set<std::string> cut;
        for (double offset = 0.0; offset <= 1.0; offset += 0.125) {
            ASSERT_EQ(takeAll(list->setAttrDouble("offset-y", offset, true)), "");
            ASSERT_EQ(takeAll(list->updateScroller()), "");
            paint(colors);
            const double barLeft = bar->area->totalRect.x;
            for (const CTextLineDraw* line : list->drawLines) {
                std::vector<CGlyphPiece> pieces;
                for (const CTextRunDraw& run : line->runs)
                    for (int32_t i = 0; i < run.layerCount; ++i) pieces.push_back({run.x, run.y, run.layers[i]});
                const CTextLine* l = list->wrapper->lineFrom(line->top);
                const std::string text = l ? utf8(list->wrapper->getParagraph(l->paragraph).displayText) : "";
                CViewRect ink;
                CInkMask mask;
                if (!inkOf(pieces, &ink, &mask)) continue;
                EXPECT_LE(ink.x + ink.width, barLeft + kSlack) << text << " " << describe(ink);
                if (!line->hasEllipsis) continue;
                cut.insert(text);
                // Its last three runs are the same glyph, a dot's width apart.
                const int32_t n = line->runs.count();
                ASSERT_GE(n, 3);
                const CImageLayer& dot = *font->images['.']->layers[0];
                const double advance = std::floor(dot.advance * k * dot.invScale);
                for (int32_t i = n - 3; i < n; ++i) {
                    ASSERT_TRUE(line->runs[i].layerCount == 1 && line->runs[i].layers[0]);
                    EXPECT_EQ(line->runs[i].layers[0]->layer, line->runs[n - 1].layers[0]->layer) << text;
                    EXPECT_DOUBLE_EQ(line->runs[i].right - line->runs[i].left, advance) << text;
                }
            }
        }
        // The row's text starts with its colour chip.
        EXPECT_TRUE(std::any_of(cut.begin(), cut.end(), [](const std::string& t) {
            return t.size() > 27 && t.compare(t.size() - 27, 27, " Hovered control brightness") == 0;
        }));
        close(colors);
        close(settings);
    }
}

// The labels of the status line's buttons keep clear of their button's
// lower edge at each pixel scale: at least a unit of room below the ink,
// and a label without descenders sits no lower than the middle, but for a
// unit. The group buttons' colour chips fill them by design.
TEST_F(LabelFitTest, StatusLineButtonLabelsClearTheButtonsLowerEdge) {
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        showAt(k);
        int32_t seen = 0;
        const std::function<void(CObject*)> visit = [&](CObject* o) {
            auto* button = dynamic_cast<CButton*>(o);
            auto* label = button ? dynamic_cast<CCaption*>(button->findChild(CString("label"))) : nullptr;
            const std::string text = label ? utf8(label->captionText().text) : std::string();
            CViewRect ink;
            CInkMask mask;
            if (button && button->area && button->area->isVisible && text.find("[IMG=") == std::string::npos &&
                inkOf(piecesOf(label->captionText()), &ink, &mask)) {
                const CViewRect& b = button->area->totalRect;
                const double above = ink.y - b.y, below = b.y + b.height - (ink.y + ink.height);
                const std::string what = text + " " + describe(ink) + " in " + describe(b);
                EXPECT_GE(below, k) << what;
                if (text.find_first_of("gjpqy_") == std::string::npos) {
                    EXPECT_GE(below, above - k) << what;
                }
                ++seen;
            }
            for (int32_t i = 0; i < o->getChildCount(); ++i) visit(o->getChild(i));
        };
        visit(root->findObject("ui.main-window.c.status-line"));
        EXPECT_GE(seen, 4);
    }
}

// The status line's group label, a read-only line that scrolls when too
// long, is drawn whole to scroll into view, not cut with dots as a list's.
TEST_F(LabelFitTest, ALongGroupLabelIsDrawnWholeToScroll) {
    showAt(1.0);
    auto* label =
        dynamic_cast<CTextViewAutoScroll*>(root->findObject("ui.main-window.c.status-line.group-label.label"));
    ASSERT_TRUE(label && label->wrapper && label->area);
    std::string text;
    for (int i = 1; i <= 16; ++i) text += "Channel " + std::to_string(i) + ", ";
    ASSERT_EQ(takeAll(label->setAttribute(CString("title"), CString(text.c_str()), true)), "");
    // Narrower than its text.
    ASSERT_EQ(takeAll(label->setAttribute(CString("width"), CString("60"), true)), "");
    paint(mainView);
    ASSERT_GT(label->extent, 1.0);
    ASSERT_EQ(label->drawLines.count(), 1);
    EXPECT_FALSE(label->drawLines[0]->hasEllipsis);
    ASSERT_GT(label->drawLines[0]->runs.count(), 0);
    const CTextRunDraw& last = label->drawLines[0]->runs[label->drawLines[0]->runs.count() - 1];
    EXPECT_GE(last.right, label->area->totalRect.x + label->area->totalRect.width);
}

// A hovered knob shows its value labels round it, each readable on its panel
// (4.5:1, the guidelines' least for small text), in the palette's colours.
TEST_F(LabelFitTest, HoveredKnobLabelsStandOut) {
    constexpr double kLabelContrast = 4.5;
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        showAt(k);
        auto* knob = dynamic_cast<CKnob*>(
            root->findObject("ui.main-window.c.spec-container.settings.knobs.range-low.knob-base"));
        ASSERT_TRUE(knob && knob->area);
        // Pointer events are in window units, the view's area in pixels.
        const CViewRect& r = knob->area->totalRect;
        ASSERT_NO_FATAL_FAILURE(sendPointer(platform::CWindowEvent::Type::pointerMove, (r.x + r.width / 2) / k,
                                            (r.y + r.height / 2) / k, false));
        paint(mainView);
        ASSERT_TRUE(knob->labelsShown && knob->labelsView);
        // The labels fade in on the wall clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (knob->labelsView->effectiveOpacity < 1.0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            paint(mainView);
        }
        ASSERT_DOUBLE_EQ(knob->labelsView->effectiveOpacity, 1.0);
        const CPicture picture = pictureOf(mainView);
        ASSERT_FALSE(picture.pixels.empty());
        current = mainView;
        texts.clear();
        local.clear();
        for (int32_t i = 0; i < knob->labelsView->getChildCount(); ++i)
            if (auto* label = dynamic_cast<CCaption*>(knob->labelsView->getChild(i)); label && label->area) add(label);
        EXPECT_EQ(texts.size(), 7u);
        for (const CPlacedText& t : texts) {
            EXPECT_GE(contrastOf(t, picture), kLabelContrast) << t.path << " \"" << t.text << "\"";
            EXPECT_TRUE(inside(t.ink, mainView->area->totalRect)) << t.path << " " << describe(t.ink);
        }
        checkSlots();
        EXPECT_EQ(local, "");
        ASSERT_NO_FATAL_FAILURE(sendPointer(platform::CWindowEvent::Type::pointerMove, 1.0, 1.0, false));
        paint(mainView);
        EXPECT_FALSE(knob->labelsShown);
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
