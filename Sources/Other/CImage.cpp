/*
 * Reads and writes a picture as a count followed by its layers in drawing order, passing errors on
 * with the source name and line.
 */
#include "Other/CImage.h"

namespace qel {

namespace {

const char* const kImageSource = "Sources/Other/CImage";

CErrorTrace* imagePass(CErrorTrace* e, int32_t line) { return errorTracePass(e, kImageSource, line, CString::empty()); }

}  // namespace

CErrorTrace* CImage::load(CInputStream& stream) {
    clear();
    int16_t count = 0;
    if (CErrorTrace* e = stream.readInt16(count)) return imagePass(e, __LINE__);
    for (int32_t i = 0; i < count; ++i) {
        // The layer joins the array before it loads, so the array owns it even when its load
        // fails.
        CImageLayer* layer = poolNew<CImageLayer>(provider);
        layers.add(layer);
        if (CErrorTrace* e = layer->load(stream)) return imagePass(e, __LINE__);
    }
    return nullptr;
}

CErrorTrace* CImage::save(COutputStream& stream) const {
    CErrorTrace* e = stream.writeUInt16(static_cast<uint16_t>(layers.count()));
    for (int32_t i = 0; !e && i < layers.count(); ++i) e = layers[i]->save(stream);
    return imagePass(e, __LINE__);
}

}  // namespace qel
