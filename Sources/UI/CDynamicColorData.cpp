/*
 * Builds the lookup tables of one colour from seven parameters and moves both to and from a
 * stream. update() keeps the parameters of its last build and returns early when they come again.
 * load() restores parameters and tables together, so an update() with the stored values after it
 * keeps the loaded tables instead of building them anew. save() and load() must agree on the order
 * of the fields.
 */
#include "UI/CDynamicColorData.h"

#include <cmath>
#include <cstdint>

#include "Core/CRounding.h"

namespace qel {

namespace {

// One channel of a packed colour; no colour (-1) is white.
int32_t channel(int32_t packed, int32_t shift) { return packed == -1 ? 255 : (packed >> shift) & 0xff; }

// Linear blend: t = 0 gives `from`, t = 1 gives `to`, and mix(100, 200, 0.25) gives 125.
int32_t mix(int32_t from, int32_t to, double t) { return static_cast<int32_t>(roundHalfAway(from + (to - from) * t)); }

// Bytes left in a positioned stream, else the largest record size.
CErrorTrace* bytesLeft(CInputStream& in, int64_t& left) {
    left = kCompressedDataMaxBytes;
    if (CPosStream* pos = dynamic_cast<CPosStream*>(&in)) {
        int64_t at = 0, size = 0;
        CErrorTrace* e = pos->getPosition(at);
        if (!e) e = pos->getSize(size);
        if (e) return QEL_PASS(e);
        left = size - at;
    }
    return nullptr;
}

}  // namespace

CDynamicColorData::CDynamicColorData(int32_t gradientSize, bool hoverable) {
    if (gradientSize > 0) m_tables.setCapacity(gradientSize);
    for (int32_t i = 0; i < gradientSize; ++i) m_tables.add(poolNew<CColorRamp>());
    if (hoverable) m_hoverTable = poolNew<CColorRamp>();
}

// The hover table is held by a bare pointer, so it has to be released by hand.
CDynamicColorData::~CDynamicColorData() { poolDelete(m_hoverTable); }

bool CDynamicColorData::update(int32_t newTone, int32_t newTone2, int32_t newTone3, double newBrightness,
                               double newContrast, double newOpacity, double newHoverBrightness) {
    if (nearlyEqual(brightness, newBrightness) && nearlyEqual(contrast, newContrast) &&
        nearlyEqual(hoverBrightness, newHoverBrightness) && nearlyEqual(opacity, newOpacity) && tone == newTone &&
        tone2 == newTone2 && tone3 == newTone3)
        return false;
    // Stored before the tables are built, so the next call with the same values stops at the test
    // above.
    brightness = newBrightness;
    contrast = newContrast;
    hoverBrightness = newHoverBrightness;
    opacity = newOpacity;
    tone = newTone;
    tone2 = newTone2;
    tone3 = newTone3;

    const int32_t r0 = channel(tone, 16), g0 = channel(tone, 8), b0 = channel(tone, 0);
    const int32_t n = m_tables.count();
    // A single table has no gradient and takes `tone` alone. It is handled apart because the step
    // below divides by n - 1.
    if (n < 2) {
        if (n == 1) CColor::buildAdjustTable(*m_tables[0], r0, g0, b0, contrast, opacity, brightness);
    } else {
        const int32_t r2 = channel(tone2, 16), g2 = channel(tone2, 8), b2 = channel(tone2, 0);
        const int32_t r3 = channel(tone3, 16), g3 = channel(tone3, 8), b3 = channel(tone3, 0);
        // The first table gets t = 0 and the last t = 1: five tables give 0, 0.25, 0.5, 0.75 and
        // 1.
        const double step = 1.0 / (n - 1);
        for (int32_t i = 0; i < n; ++i) {
            const double t = i * step;
            int32_t r, g, b;
            // Without a third colour the gradient runs straight from tone to tone2. A tone2 of -1
            // is not left out here: channel() makes it white.
            if (tone3 == -1) {
                r = mix(r0, r2, t), g = mix(g0, g2, t), b = mix(b0, b2, t);
            } else if (t < 0.5) {
                // The first half is stretched to the full range from tone to tone2: t = 0.25
                // blends them at 0.5.
                r = mix(r0, r2, 2 * t), g = mix(g0, g2, 2 * t), b = mix(b0, b2, 2 * t);
            } else {
                // The second half starts at pure tone2 for t = 0.5 and reaches tone3 at t = 1, so
                // the halves meet without a jump.
                r = mix(r2, r3, 2 * (t - 0.5)), g = mix(g2, g3, 2 * (t - 0.5)), b = mix(b2, b3, 2 * (t - 0.5));
            }
            CColor::buildAdjustTable(*m_tables[i], r, g, b, contrast, opacity, brightness);
        }
    }
    // The hover table uses the first colour even when there is a gradient, with the hover
    // brightness added to the normal one.
    if (m_hoverTable)
        CColor::buildAdjustTable(*m_hoverTable, r0, g0, b0, contrast, opacity, brightness + hoverBrightness);
    return true;
}

CErrorTrace* CDynamicColorData::save(COutputStream& out) const {
    CErrorTrace* e = out.writeDouble(brightness);
    if (!e) e = out.writeDouble(contrast);
    if (!e) e = out.writeDouble(hoverBrightness);
    if (!e) e = out.writeDouble(opacity);
    if (!e) e = out.writeInt32(tone);
    if (!e) e = out.writeInt32(tone2);
    if (!e) e = out.writeInt32(tone3);
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(m_tables.count()));
    for (int32_t i = 0; !e && i < m_tables.count(); ++i) e = CColor::save(*m_tables[i], out);
    if (!e) {
        // The flag is written even without a hover table, because load() reads it in either case.
        const uint8_t flag = m_hoverTable ? 1 : 0;
        e = out.write(&flag, 1);
    }
    if (!e && m_hoverTable) e = CColor::save(*m_hoverTable, out);
    return QEL_PASS(e);
}

CErrorTrace* CDynamicColorData::load(CInputStream& in) {
    CErrorTrace* e = in.readDouble(brightness);
    if (!e) e = in.readDouble(contrast);
    if (!e) e = in.readDouble(hoverBrightness);
    if (!e) e = in.readDouble(opacity);
    if (!e) e = in.readInt32(tone);
    if (!e) e = in.readInt32(tone2);
    if (!e) e = in.readInt32(tone3);
    uint32_t count = 0;
    if (!e) e = in.readUInt32(count);
    int64_t left = 0;
    if (!e) e = bytesLeft(in, left);
    if (e) return QEL_PASS(e);
    // The tables and the hover flag must fit in what is left.
    if (static_cast<int64_t>(count) * kTableBytes + 1 > left)
        return QEL_ERROR(
            "@qelstr_CDynamicColorData_load_TooManyTables Premature end of colour data: %1 tables do not fit in the %2 "
            "bytes left.",
            CString::fromInt64(count), CString::fromInt64(left));

    const int32_t n = static_cast<int32_t>(count);
    while (m_tables.count() > n) m_tables.removeAt(m_tables.count() - 1);
    if (n > m_tables.capacity()) m_tables.setCapacity(n);
    while (m_tables.count() < n) m_tables.add(poolNew<CColorRamp>());
    // Every table is replaced by a new object, so pointers taken from getTable() before a load
    // must not be used after it. The new table is in its slot before it is read, so the array
    // holds it even when the read fails.
    for (int32_t i = 0; i < n; ++i) {
        CColorRamp* fresh = poolNew<CColorRamp>();
        poolDelete(m_tables[i]);
        m_tables.data()[i] = fresh;
        if (CErrorTrace* err = CColor::load(*fresh, in)) return QEL_PASS(err);
    }
    uint8_t flag = 0;
    if (CErrorTrace* err = in.read(&flag, 1)) return QEL_PASS(err);
    poolDelete(m_hoverTable);
    // Cleared at once, since a flag other than 1 creates no new table and the destructor would
    // otherwise release the old one again.
    m_hoverTable = nullptr;
    if (flag == 1) {
        m_hoverTable = poolNew<CColorRamp>();
        if (CErrorTrace* err = CColor::load(*m_hoverTable, in)) return QEL_PASS(err);
    }
    return nullptr;
}

}  // namespace qel
