/*
 * Keeps the colours of a palette by name, along with their computed tables, and ties them to a
 * stored parameter and a local cache. init() loads the cache and registers the parameter;
 * initChilds() then applies the parameter's value to the colours and fills the colour list. A
 * later colour change comes in through onColorChanged(), which marks the cache for saving and
 * writes the value back to the parameter, except while a value is being applied. The cache is
 * written when the palette is removed from its owner.
 */
#include "UI/CDynamicPalette.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

const char kCacheKey[] = "ui-palette-cache";
// Reading, writing and the content rule of the cache item all pass this tag, so it has to stay the
// same in all three.
constexpr uint32_t kCacheTag = makeTag("adat");
// Must be raised when the layout written by writeCache() or CDynamicColorData::save() changes: a
// record with another number is skipped by loadCacheData() instead of being misread.
constexpr uint32_t kCacheVersion = 2;
constexpr uint32_t kValueVersion = 1;
// The least bytes of a cache entry: an empty name and colour data without
// tables.
constexpr int64_t kMinCacheEntryBytes = 4 + 48 + 1;
// The bytes of a palette value record after its name.
constexpr int32_t kValueRecordBytes = 3 * 8 + 3 * 4;
// Grey of a colour whose tables were never computed.
constexpr uint8_t kPlaceholderGrey = 64;

// The steady clock does not jump when the system time is changed, so the difference is never
// negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int64_t bytesLeft(CMemoryReader& in) {
    int64_t at = 0, size = 0;
    errorTraceFree(in.getPosition(at));
    errorTraceFree(in.getSize(size));
    return size - at;
}

// A string whose byte count is checked against the bytes left first.
CErrorTrace* readName(CMemoryReader& in, CString& out) {
    out.clear();
    // The start of the string is remembered because the length is read twice: here for the check,
    // then again by readString().
    int64_t at = 0;
    errorTraceFree(in.getPosition(at));
    uint32_t count = 0;
    if (CErrorTrace* e = in.readUInt32(count)) return QEL_PASS(e);
    const int64_t left = bytesLeft(in);
    // A damaged length is refused before a string of that size is asked for: a length of 10 with 6
    // bytes left is an error.
    if (static_cast<int64_t>(count) > left)
        return QEL_ERROR("@qelstr_CDynamicPalette_readName_TooLong Name length %1 exceeds the %2 bytes left.",
                         CString::fromInt64(count), CString::fromInt64(left));
    // Back to the length field, where readString() has to start.
    if (CErrorTrace* e = in.setPosition(at)) return QEL_PASS(e);
    return QEL_PASS(in.readString(out));
}

// A reader over at most 2 GB.
CErrorTrace* checkSize(int64_t size) {
    // Callers cast the size to int32_t for CMemoryReader, so they must call this before the cast.
    if (size <= INT32_MAX) return nullptr;
    return QEL_ERROR("@qelstr_CDynamicPalette_checkSize_TooLarge Record of %1 bytes is too large.",
                     CString::fromInt64(size));
}

// The entries of a cache record; `current` false (and nothing read) for a
// record of another version.
CErrorTrace* readCacheEntries(CMemoryReader& in, bool& current, CStringMap<CAutoPtr<CDynamicColorData>>& loaded) {
    uint32_t version = 0;
    if (CErrorTrace* e = in.readUInt32(version)) return QEL_PASS(e);
    current = version == kCacheVersion;
    if (!current) return nullptr;
    uint32_t count = 0;
    if (CErrorTrace* e = in.readUInt32(count)) return QEL_PASS(e);
    const int64_t left = bytesLeft(in);
    // An entry takes at least 53 bytes, so with 100 bytes left a count of 1 passes and a count of
    // 2 (106 bytes) is refused. The product is formed in 64 bits and cannot overflow.
    if (static_cast<int64_t>(count) * kMinCacheEntryBytes > left)
        return QEL_ERROR(
            "@qelstr_CDynamicPalette_loadCacheData_TooManyEntries Palette cache of %1 entries does not fit in the %2 "
            "bytes left.",
            CString::fromInt64(count), CString::fromInt64(left));
    for (uint32_t i = 0; i < count; ++i) {
        CString name;
        if (CErrorTrace* e = readName(in, name)) return QEL_PASS(e);
        auto* node = loaded.findOrInsert(name);
        // Created without tables, since load() sizes the object itself. It belongs to the map
        // before it is read, so a failed read leaves nothing to free here. A name that occurs
        // twice keeps its later entry.
        node->value.reset(new CDynamicColorData(0, false));
        if (CErrorTrace* e = node->value->load(in)) return QEL_PASS(e);
    }
    return nullptr;
}

// The settings stores' check of the cache item: a record of this version,
// read whole, with nothing after it.
CErrorTrace* checkCacheItem(const CByteBuffer& value) {
    // The entries are read only to prove that they can be; the local map drops them on return.
    CMemoryReader in(value.data(), value.size());
    bool current = false;
    CStringMap<CAutoPtr<CDynamicColorData>> loaded;
    if (CErrorTrace* e = readCacheEntries(in, current, loaded)) return QEL_PASS(e);
    if (!current) return QEL_ERROR("@qelstr_CDynamicPalette_checkCacheItem_Version Palette cache of another version.");
    return QEL_PASS(CAppData::checkAllRead(in));
}

// NaN fails both comparisons and comes back unchanged, so applyRecords() tests for finite values
// before it clamps.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

CDynamicPalette::CDynamicPalette() = default;

CDynamicPalette::~CDynamicPalette() {
    // Colours outside the palette's subtree outlive it.
    for (auto& node : m_colorMap) node.value->forgetPalette();
    // A colour with a hover name is in both maps and gets this call twice.
    for (auto& node : m_hoverColorMap) node.value->forgetPalette();
}

// A longer label is cut off at the buffer's size; snprintf still ends the line with a zero.
void CDynamicPalette::logTime(const char* label, double seconds) const {
    char line[128];
    std::snprintf(line, sizeof(line), "Dynamic palette init time %s: %.4f s @ %.4f s", label, seconds,
                  appSecondsSinceLoad());
    traceWithName(CString(line));
}

CErrorTrace* CDynamicPalette::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    const auto start = std::chrono::steady_clock::now();
    m_isCacheDirty = false;
    m_isApplying = false;
    // Loaded first, so that a later acquireColorData() finds the stored entry and can return its
    // tables. A damaged record is only logged by loadCache() and does not stop the start.
    if (CErrorTrace* e = loadCache()) return QEL_PASS_OBJ(e, getFullName());
    m_paletteParamIndex = registerUIParamAt(CString(".ui-param-palette"), true);
    logTime("1", secondsSince(start));
    // The mid-grey table that findColor() returns for names it does not know.
    CColor::buildAdjustTable(m_fallbackTable, 69, 69, 69, 0.5, 1.0, 0.0);
    return nullptr;
}

CErrorTrace* CDynamicPalette::initChilds() {
    // The base class goes first because the steps below work on the children: fillColorList()
    // walks them, and it reads attributes such as the title.
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    const auto start = std::chrono::steady_clock::now();
    // A damaged stored value must not keep the editor from opening.
    if (CErrorTrace* e = applyPaletteValue()) errorTracePrintFree(QEL_PASS_OBJ(e, getFullName()));
    if (CErrorTrace* e = fillColorList()) return QEL_PASS_OBJ(e, getFullName());
    logTime("2", secondsSince(start));
    return nullptr;
}

// The cache is saved before the base class detaches the object.
void CDynamicPalette::removeFromOwner() {
    saveCache();
    CObject::removeFromOwner();
}

CErrorTrace* CDynamicPalette::onRegisteredUIParamUpdate(const CUpdate& update) {
    // Updates that arrive before state 4 are dropped; initChilds() applies the stored value
    // itself.
    if (getState() < 4) return nullptr;
    if (update.index == m_paletteParamIndex) {
        if (CErrorTrace* e = applyPaletteValue()) return QEL_PASS_OBJ(e, getFullName());
    }
    // Sent for every registered parameter, not just for the palette value, which has already been
    // applied at this point.
    return QEL_PASS_OBJ(sendEvent(CString("palette-updated-from-param"), false), getFullName());
}

// --- colours

CColorRamp* CDynamicPalette::findColor(const CString& name, double position) {
    // Plain names win over hover names: the hover map is searched only when the name is not in the
    // colour map. A colour that is found but returns no table ends at the fallback too.
    CColorRamp* table = nullptr;
    if (CDynamicColor** c = m_colorMap.get(name))
        table = (*c)->getGradientTable(position);
    else if (CDynamicColor** h = m_hoverColorMap.get(name))
        table = (*h)->getHoverTable(position);
    if (table) {
        // A table that was never built gets opaque grey entries (64, 64, 64, 255), so the caller
        // can always read them. They are stored in the table itself, and the next call finds them
        // there.
        if (!table->entries) {
            table->entries = static_cast<uint8_t*>(memAlloc(CColorRamp::kEntryBytes));
            for (int32_t i = 0; i < CColorRamp::kEntryCount; ++i) {
                uint8_t* e = table->entries + i * 4;
                e[0] = e[1] = e[2] = kPlaceholderGrey;
                e[3] = 255;
            }
        }
        return table;
    }
    CString line("Color not found: '");
    line.append(name);
    line.appendC("'");
    logWithName(line);
    // One table shared by all unknown names and owned by the palette: a caller must not free it or
    // write to it.
    return &m_fallbackTable;
}

// Returns the entry stored under the name if its shape fits, tables included, and otherwise
// replaces it with an unbuilt one. An entry with 5 tables and a hover table is kept for (5, true)
// but replaced for (5, false) or (4, true). The palette keeps ownership of the result.
CDynamicColorData* CDynamicPalette::acquireColorData(const CString& name, int32_t gradientSize, bool hoverable) {
    auto* node = m_colorDataMap.findOrInsert(name);
    CDynamicColorData* old = node->value.get();
    if (old && old->getTableCount() == gradientSize && (old->getHoverTable() != nullptr) == hoverable) return old;
    CDynamicColorData* fresh = new CDynamicColorData(gradientSize, hoverable);
    // A colour still holding the old entry moves to the new one.
    if (old)
        for (auto& c : m_colorMap)
            if (c.value->getColorData() == old) c.value->setColorData(fresh);
    // Must follow the loop above: this gives up the old entry, and no registered colour may still
    // point to it.
    node->value.reset(fresh);
    return fresh;
}

void CDynamicPalette::registerColor(CDynamicColor* color, const CString& name, const CString& hoverName) {
    // A second colour with the same name takes the place of the first.
    m_colorMap.findOrInsert(name)->value = color;
    if (!hoverName.isEmpty()) m_hoverColorMap.findOrInsert(hoverName)->value = color;
}

// Searches by pointer instead of by name, so a colour is removed from both maps under whatever
// names it was registered.
void CDynamicPalette::unregisterColor(CDynamicColor* color) {
    for (CStringMap<CDynamicColor*>* map : {&m_colorMap, &m_hoverColorMap}) {
        auto* node = map->first();
        while (node) {
            // Fetched before the removal, after which the node can no longer be used to step on.
            auto* next = CStringMap<CDynamicColor*>::next(node);
            if (node->value == color) map->remove(node);
            node = next;
        }
    }
}

// The cache is marked in every case, because the tables may have changed. The value is stored and
// announced only for a change made outside applyPaletteValueData(); otherwise each colour set from
// the value would write the parameter again, with the rest of the colours only half applied.
CErrorTrace* CDynamicPalette::onColorChanged() {
    m_isCacheDirty = true;
    if (m_isApplying || getState() < 4) return nullptr;
    if (CErrorTrace* e = storePaletteValue()) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(sendEvent(CString("dynamic-palette-updated"), false), getFullName());
}

CDynamicColorData* CDynamicPalette::findColorData(const CString& name) {
    CAutoPtr<CDynamicColorData>* d = m_colorDataMap.get(name);
    return d ? d->get() : nullptr;
}

CDynamicColor* CDynamicPalette::findColorObject(const CString& name) {
    CDynamicColor** c = m_colorMap.get(name);
    return c ? *c : nullptr;
}

CUIParam* CDynamicPalette::getPaletteParam() const {
    const CDeclaration* d = getDeclaration(m_paletteParamIndex);
    // Null when the index has no declaration; callers take this as having no stored value.
    return d ? d->param : nullptr;
}

// --- the palette value

CErrorTrace* CDynamicPalette::applyPaletteValue() {
    CUIParam* param = getPaletteParam();
    const CByteBuffer* item = param ? param->getDataItem(0, 0) : nullptr;
    // No stored value leaves the colours as they are: they are neither reset nor announced.
    if (!item || item->size() <= 0) return nullptr;
    // The parameter's storage may change while the colours are set.
    CByteBuffer copy(item->size());
    std::memcpy(copy.data(), item->data(), static_cast<size_t>(item->size()));
    return QEL_PASS_OBJ(applyPaletteValueData(copy.data(), copy.size()), getFullName());
}

// Works in three steps: all colours are made inactive and unmarked, applyRecords() sets and marks
// those named in the value, and activateColors() resets the unmarked editable ones and rebuilds
// all. The listeners get one event for the whole change.
CErrorTrace* CDynamicPalette::applyPaletteValueData(const uint8_t* data, int64_t size) {
    if (CErrorTrace* e = checkSize(size)) return QEL_PASS_OBJ(e, getFullName());
    // While this is set, onColorChanged() only marks the cache, so the setters below do not write
    // the parameter.
    m_isApplying = true;
    for (auto& node : m_colorMap) {
        node.value->setActive(false);
        node.value->setFromPaletteValue(false);
    }
    CMemoryReader in(data, static_cast<int32_t>(size));
    uint32_t version = 0;
    CErrorTrace* readError = in.readUInt32(version);
    // A value of another version is not read and is not an error: no colour gets marked, so every
    // editable one goes back to its defaults.
    if (!readError && version == kValueVersion) readError = applyRecords(in);
    if (readError) {
        // What was applied stays; the colours still go live (their rebuilds
        // only mark the cache) and are announced once.
        errorTracePrintFree(QEL_PASS_OBJ(activateColors(false), getFullName()));
        m_isApplying = false;
        errorTracePrintFree(QEL_PASS_OBJ(sendEvent(CString("dynamic-palette-updated"), false), getFullName()));
        return QEL_PASS_OBJ(readError, getFullName());
    }
    if (CErrorTrace* e = activateColors(true)) return QEL_PASS_OBJ(e, getFullName());
    // Cleared before the event, so that a colour change from here on is stored again.
    m_isApplying = false;
    return QEL_PASS_OBJ(sendEvent(CString("dynamic-palette-updated"), false), getFullName());
}

CErrorTrace* CDynamicPalette::applyRecords(CMemoryReader& in) {
    for (;;) {
        CString name;
        if (CErrorTrace* e = readName(in, name)) return QEL_PASS(e);
        // The empty name that writePaletteValue() puts last ends the list.
        if (name.isEmpty()) return nullptr;
        double brightness = 0.0, contrast = 0.0, opacity = 0.0;
        int32_t tone = -1, tones[2];
        CErrorTrace* e = in.readDouble(brightness);
        if (!e) e = in.readDouble(contrast);
        if (!e) e = in.readDouble(opacity);
        if (!e) e = in.readInt32(tone);
        // tone2 and tone3 are not applied.
        if (!e) e = in.read(tones, static_cast<int32_t>(sizeof(tones)));
        if (e) return QEL_PASS(e);
        CDynamicColor* color = findColorObject(name);
        // Skipped only after the whole record was read, so that the reader stands at the next
        // name.
        if (!color) continue;
        // Also leaves the colour unmarked, so activateColors(true) gives it its defaults.
        if (!std::isfinite(brightness) || !std::isfinite(contrast) || !std::isfinite(opacity)) continue;
        color->setFromPaletteValue(true);
        // Brightness is taken as stored, while contrast and opacity are limited to 0 to 1: a
        // stored contrast of 1.4 becomes 1. Attributes that are not editable keep their values.
        if (color->isBrightnessEditable()) e = color->setAttrDouble(CString("brightness"), brightness, true);
        if (!e && color->isContrastEditable()) e = color->setAttrDouble(CString("contrast"), clamp01(contrast), true);
        if (!e && color->isOpacityEditable()) e = color->setAttrDouble(CString("opacity"), clamp01(opacity), true);
        if (!e && color->isToneEditable())
            e = color->setAttribute(CString("tone"), CDynamicColor::formatColorHex(tone), true);
        if (e) return QEL_PASS(e);
    }
}

// Sets the editable attributes to the colour's own defaults, or to the present values of the
// colour named by getCopyDefaultFrom(). If that name is not registered, the own defaults stay in
// use.
CErrorTrace* CDynamicPalette::resetColor(CDynamicColor* color) {
    double brightness = color->getDefaultBrightness();
    double contrast = color->getDefaultContrast();
    double opacity = color->getDefaultOpacity();
    CString tone = CDynamicColor::formatColorHex(color->getDefaultTone());
    if (!color->getCopyDefaultFrom().isEmpty()) {
        if (CDynamicColor* source = findColorObject(color->getCopyDefaultFrom())) {
            brightness = source->getAttrDouble("brightness");
            contrast = source->getAttrDouble("contrast");
            opacity = source->getAttrDouble("opacity");
            tone = source->getAttrString("tone");
        }
    }
    CErrorTrace* e = nullptr;
    if (color->isBrightnessEditable()) e = color->setAttrDouble(CString("brightness"), brightness, true);
    if (!e && color->isContrastEditable()) e = color->setAttrDouble(CString("contrast"), contrast, true);
    if (!e && color->isOpacityEditable()) e = color->setAttrDouble(CString("opacity"), opacity, true);
    if (!e && color->isToneEditable()) e = color->setAttribute(CString("tone"), tone, true);
    return QEL_PASS(e);
}

CErrorTrace* CDynamicPalette::activateColors(bool reset) {
    for (auto& node : m_colorMap) {
        CDynamicColor* color = node.value;
        // Colours marked by applyRecords() keep the values they were just given.
        if (reset && !color->isFromPaletteValue() && color->isEditable()) {
            if (CErrorTrace* e = resetColor(color)) return QEL_PASS(e);
        }
        // Comes after the reset, so that updateColor() sees the final attributes.
        color->setActive(true);
        if (CErrorTrace* e = color->updateColor()) return QEL_PASS(e);
    }
    return nullptr;
}

// Writes what applyRecords() reads: the version, then for each editable colour its name, three
// doubles and three int32 (36 bytes after the name), and an empty name at the end.
CErrorTrace* CDynamicPalette::writePaletteValue(CWriteSeqBuffer& out) {
    CErrorTrace* e = out.writeUInt32(kValueVersion);
    for (auto* node = m_colorMap.first(); !e && node; node = CStringMap<CDynamicColor*>::next(node)) {
        CDynamicColor* color = node->value;
        if (!color->isEditable()) continue;
        e = out.writeString(node->key);
        if (!e) e = out.writeDouble(color->getAttrDouble("brightness"));
        if (!e) e = out.writeDouble(color->getAttrDouble("contrast"));
        if (!e) e = out.writeDouble(color->getAttrDouble("opacity"));
        // All three tones are written although only the first is applied again, because the reader
        // steps over a fixed 8 bytes for the other two.
        for (const char* attr : {"tone", "tone2", "tone3"})
            if (!e) e = out.writeInt32(CDynamicColor::parseColorHex(color->getAttrString(attr)));
    }
    // Without this end mark applyRecords() would try to read another name past the last record and
    // fail.
    if (!e) e = out.writeString(CString());
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CDynamicPalette::storePaletteValue() {
    CUIParam* param = getPaletteParam();
    if (!param) return nullptr;
    CWriteSeqBuffer buffer;
    if (CErrorTrace* e = writePaletteValue(buffer)) return QEL_PASS_OBJ(e, getFullName());
    CByteBuffer bytes;
    buffer.moveTo(bytes);
    const bool loaded = getState() >= 4;
    // The change is wrapped in an edit only from state 4 on; before that the item is set directly.
    if (loaded) param->beginEdit();
    param->setDataItem(0, 0, bytes);
    if (loaded) param->endEdit();
    return nullptr;
}

// --- the colour list

CErrorTrace* CDynamicPalette::fillColorList() {
    CValueList* list = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&list, CString("color-list"), true)) return QEL_PASS_OBJ(e, getFullName());
    CStringArray items;
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (CDynamicColor* color = dynamic_cast<CDynamicColor*>(child)) {
            // Colours that cannot be edited do not show up in the list.
            if (!color->isEditable()) continue;
            CString text("[IMG=is.button#Color:");
            text.append(color->getColorName());
            text.appendC("] ");
            // The title is followed by a semicolon and the name, so a colour "accent" titled
            // "Main" gives an item ending in "Main;accent".
            text.append(color->getAttrString("title"));
            text.appendC(";");
            text.append(color->getColorName());
            items.add(text);
            continue;
        }
        const CString title = child->getAttrString("title");
        // A plain object with a title becomes a heading between the colours; other children are
        // left out. Items keep the order of the children, so a heading stands above the colours
        // that follow it.
        if (!child->getClassTag().equals("core:object") || title.isEmpty()) continue;
        CString text("[IMG=is.button#Color:Invisible] [B]");
        text.append(title);
        text.appendC("[/B][IMG=is.button#IconCMD:Invisible]");
        items.add(CValueList::flagUnavailable(text, 0));
    }
    return QEL_PASS_OBJ(list->setItems(items), getFullName());
}

// --- the cache

CErrorTrace* CDynamicPalette::loadCache() {
    CByteBuffer item;
    appDataLocal()->read(CString(kCacheKey), item, kCacheTag, false);
    // Without a stored record the palette starts with no entries, and acquireColorData() creates
    // them as they are asked for.
    if (item.size() <= 0) return nullptr;
    if (CErrorTrace* e = loadCacheData(item.data(), item.size())) {
        // Treated as absent: the tables are computed again.
        CString message;
        errorTraceTake(e, message, false);
        CString line("Palette cache ignored: ");
        line.append(message.trim());
        logWithName(line);
    }
    return nullptr;
}

CErrorTrace* CDynamicPalette::loadCacheData(const uint8_t* data, int64_t size) {
    if (CErrorTrace* e = checkSize(size)) return QEL_PASS_OBJ(e, getFullName());
    CMemoryReader in(data, static_cast<int32_t>(size));
    bool current = false;
    // Entries join the map only once the whole record was read.
    CStringMap<CAutoPtr<CDynamicColorData>> loaded;
    if (CErrorTrace* e = readCacheEntries(in, current, loaded)) return QEL_PASS_OBJ(e, getFullName());
    // A record of another version is ignored without an error, and the map stays as it was.
    if (!current) {
        m_isCacheDirty = false;
        return nullptr;
    }
    for (auto* node = loaded.first(); node; node = CStringMap<CAutoPtr<CDynamicColorData>>::next(node)) {
        auto* target = m_colorDataMap.findOrInsert(node->key);
        CDynamicColorData* old = target->value.get();
        // Ownership leaves the local map here; otherwise the entry would be freed with that map on
        // return.
        CDynamicColorData* fresh = node->value.release();
        // As in acquireColorData(), registered colours move to the new entry before the old one is
        // given up.
        if (old)
            for (auto& c : m_colorMap)
                if (c.value->getColorData() == old) c.value->setColorData(fresh);
        target->value.reset(fresh);
    }
    // Map and stored record now agree, so nothing has to be saved until a colour changes.
    m_isCacheDirty = false;
    return nullptr;
}

CErrorTrace* CDynamicPalette::writeCache(CWriteSeqBuffer& out) {
    CErrorTrace* e = out.writeUInt32(kCacheVersion);
    // The count must match the entries that follow, since readCacheEntries() reads exactly that
    // many. Each node needs a value here, which is why the code that inserts one fills it before
    // returning.
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(m_colorDataMap.count()));
    for (auto* node = m_colorDataMap.first(); !e && node; node = CStringMap<CAutoPtr<CDynamicColorData>>::next(node)) {
        e = out.writeString(node->key);
        if (!e) e = node->value->save(out);
    }
    return QEL_PASS_OBJ(e, getFullName());
}

void CDynamicPalette::saveCache() {
    // Without a change since the last load or save the stored record is still current and is not
    // written again.
    if (!m_isCacheDirty) return;
    // Cleared before the attempt, so a failed save is not tried again until another colour change
    // sets it.
    m_isCacheDirty = false;
    CWriteSeqBuffer buffer;
    if (CErrorTrace* e = writeCache(buffer)) {
        // A damaged cache never replaces a good one.
        errorTracePrintFree(e);
        return;
    }
    CByteBuffer bytes;
    buffer.moveTo(bytes);
    appDataLocal()->write(CString(kCacheKey), bytes, this, kCacheTag);
}

void CDynamicPalette::registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }

// Ties checkCacheItem() to the tag and key of the cache item. That check is stricter than
// loadCacheData(): a record of another version is an error there, and so are bytes after the last
// entry.
void CDynamicPalette::installCacheRule() { CAppData::setContentRules(kCacheTag, kCacheKey, checkCacheItem, nullptr); }

}  // namespace qel
