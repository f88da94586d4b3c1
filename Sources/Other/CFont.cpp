/*
 * Reads and writes a font as a version number, the image set and four metrics, in the same order
 * both ways.
 */
#include "Other/CFont.h"

namespace qel {

namespace {

const char* const kFontSource = "Sources/Other/CFont";

CErrorTrace* fontPass(CErrorTrace* e, int32_t line) { return errorTracePass(e, kFontSource, line, CString::empty()); }

}  // namespace

CErrorTrace* CFont::load(CInputStream& in) {
    reset();
    ascent = descent = metricC = centreHeight = 0.0;
    uint32_t version = 0;
    if (CErrorTrace* e = in.readUInt32(version)) return fontPass(e, __LINE__);
    if (version != 1) return nullptr;
    if (CErrorTrace* e = CImageSet::load(in)) return fontPass(e, __LINE__);
    // The metrics pass through a local array, so a read that fails midway leaves all four fields
    // at 0.
    double metrics[4] = {};
    for (double& m : metrics)
        if (CErrorTrace* e = in.readDouble(m)) return fontPass(e, __LINE__);
    ascent = metrics[0];
    descent = metrics[1];
    metricC = metrics[2];
    centreHeight = metrics[3];
    return nullptr;
}

CErrorTrace* CFont::save(COutputStream& out) const {
    CErrorTrace* e = out.writeUInt32(1);
    // After the first error the remaining writes are skipped, and that error is the one returned.
    if (!e) e = CImageSet::save(out);
    for (double m : {ascent, descent, metricC, centreHeight})
        if (!e) e = out.writeDouble(m);
    return fontPass(e, __LINE__);
}

}  // namespace qel
