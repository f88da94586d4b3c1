// The caption ("ui:caption"): a short text in the regular font of a font
// object, aligned in the view's inner area, in colour slot 0 and with an
// optional shadow in slot 1. A "compact" width or height follows the text, in
// interface units, measured again when the window's scale changes. Parsing,
// measuring and drawing are the caption text's. Main thread only, except draw.
#pragma once

#include <cstdint>

#include "UI/CCaptionText.h"
#include "UI/CView.h"

namespace qel {

class CFontObject;

class CCaption : public CView {
public:
    CCaption();
    ~CCaption() override;

    // Binds the caption text to the view; reads "right-side-gap" and
    // "is-ellipsis" (a text wider than the box ends at a word with "...").
    [[nodiscard]] CErrorTrace* init() override;
    // Fixed sizes become the compact sizes; "text-color" and "shadow-color"
    // fill colour slots 0 and 1.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Gives the text its box and the window's scale; a new scale queues a
    // measure for the idle pass.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    // Lays the text out; false without a font.
    bool prepareDraw() override;
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override { return updateCompactSize(); }

    [[nodiscard]] virtual CErrorTrace* attrFontName(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextAlignment(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextAlignmentV(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTitle(CAttrValue* v);
    // Publishes the text's size as "compact-width" / "compact-height" where
    // the size is "compact".
    [[nodiscard]] virtual CErrorTrace* updateCompactSize();

    // The text's size in window pixels; with fineLast the last glyph counts
    // to 1/1000 pixel.
    void measure(double* width, double* height, bool fineLast);

    const CCaptionText& captionText() const { return m_text; }
    const CFontObject* fontObject() const { return m_fontObject; }

    // The view's bindings, then "font-name", "text-alignment",
    // "text-alignment-v", "text-color" and "title".
    static void registerHandlers(CClassInfo* info);

private:
    void refreshFont();

    CCaptionText m_text;
    CFontObject* m_fontObject = nullptr;  // not owned
};

}  // namespace qel
