// The interface's palette ("ui:dynamic-palette", "ui.palette"): the one source
// of colours. It keeps the computed data of every colour name
// (CDynamicColorData) and caches it in the settings item "ui-palette-cache",
// so that a start computes no colour; applies the palette value (the raw
// value of its child parameter ".ui-param-palette") to its colours and
// writes it back after every edit; announces changes with
// "dynamic-palette-updated" (and an applied parameter value with
// "palette-updated-from-param"); fills the colour editor's value list named
// by "color-list".
//
// Palette value: version 1 (uint32), then per editable colour name in name
// order the name, "brightness", "contrast", "opacity" (doubles) and "tone",
// "tone2", "tone3" (packed int32), then an empty name. Cache: version 2, the
// entry count, then per name in name order the name and its colour data.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CDynamicColor;
class CDynamicColorData;
class CMemoryReader;
class CUIParam;

class CDynamicPalette : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CDynamicPalette();
    ~CDynamicPalette() override;

    // Loads the cache, declares the palette parameter, builds the fallback.
    [[nodiscard]] CErrorTrace* init() override;
    // Applies the palette value (a damaged one is logged) and fills the
    // colour list.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Saves the cache when a colour was rebuilt since it was loaded.
    void removeFromOwner() override;
    // A new value of the palette parameter: applied, then
    // "palette-updated-from-param". Nothing before the palette is loaded.
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;

    // The table of a colour name (or hover name) at a gradient position;
    // never null. A colour never computed gets a grey placeholder; an
    // unknown name is logged and gets the fallback table.
    CColorRamp* findColor(const CString& name, double position);
    CColorRamp* getDefaultColor() { return &m_fallbackTable; }

    // --- what the colours use
    // The data entry of a name, created anew when there is none or when its
    // table count or hover table does not fit.
    CDynamicColorData* acquireColorData(const CString& name, int32_t gradientSize, bool hoverable);
    // Enters the colour under its name and (when not empty) its hover name.
    void registerColor(CDynamicColor* color, const CString& name, const CString& hoverName);
    // Removes every entry that shows that colour.
    void unregisterColor(CDynamicColor* color);
    // A colour was rebuilt: outside an application of the palette value and
    // once loaded, stores the value and announces the change.
    [[nodiscard]] CErrorTrace* onColorChanged();

    // --- the palette value
    // The parameter's current value, when it has one.
    [[nodiscard]] CErrorTrace* applyPaletteValue();
    // Applies a palette value: records for registered names set the
    // editable attributes (records with non-finite numbers are skipped,
    // contrast and opacity are clamped to 0..1), the other editable colours
    // return to their defaults, every colour is activated and updated, and
    // "dynamic-palette-updated" follows. A value that ends early still
    // activates, updates and announces before its error is returned.
    [[nodiscard]] CErrorTrace* applyPaletteValueData(const uint8_t* data, int64_t size);
    // Writes the value and hands it to the parameter (one edit gesture once
    // the palette is loaded); nothing without a parameter.
    [[nodiscard]] CErrorTrace* storePaletteValue();
    [[nodiscard]] CErrorTrace* writePaletteValue(CWriteSeqBuffer& out);

    // Fills the value list of "color-list" with the editable colours and the
    // group titles among the children.
    [[nodiscard]] CErrorTrace* fillColorList();

    // --- the cache
    // Reads "ui-palette-cache"; a damaged cache is logged and ignored.
    [[nodiscard]] CErrorTrace* loadCache();
    // Reads a cache record; on an error the entries it brought are dropped.
    [[nodiscard]] CErrorTrace* loadCacheData(const uint8_t* data, int64_t size);
    // Writes "ui-palette-cache" when the cache is dirty and every entry could
    // be written.
    void saveCache();
    [[nodiscard]] CErrorTrace* writeCache(CWriteSeqBuffer& out);

    // --- state
    bool isCacheDirty() const { return m_isCacheDirty; }
    bool isApplying() const { return m_isApplying; }
    int32_t getColorDataCount() const { return m_colorDataMap.count(); }
    CDynamicColorData* findColorData(const CString& name);
    // The colour registered under a name (an alias name gives its owner).
    CDynamicColor* findColorObject(const CString& name);
    CUIParam* getPaletteParam() const;
    int32_t getPaletteParamIndex() const { return m_paletteParamIndex; }

    static void registerHandlers(CClassInfo* info);
    // Sets the settings stores' check of the cache item "ui-palette-cache".
    static void installCacheRule();

private:
    [[nodiscard]] CErrorTrace* applyRecords(CMemoryReader& in);
    [[nodiscard]] CErrorTrace* resetColor(CDynamicColor* color);
    // Activates and updates every registered colour.
    [[nodiscard]] CErrorTrace* activateColors(bool reset);
    void logTime(const char* label, double seconds) const;

    CStringMap<CAutoPtr<CDynamicColorData>> m_colorDataMap;
    CStringMap<CDynamicColor*> m_colorMap;
    CStringMap<CDynamicColor*> m_hoverColorMap;
    CColorRamp m_fallbackTable;
    bool m_isCacheDirty = false;
    int32_t m_paletteParamIndex = -1;
    bool m_isApplying = false;
};

}  // namespace qel
