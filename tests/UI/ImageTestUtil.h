// Frames of test image sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CMemPool.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "support/ErrorText.h"

namespace imagetest {

// Frame `index` of `set`: one opaque 8-bit layer of w x h pixels in colour
// slot 0.
inline void addFrame(qel::CImageSet& set, int32_t index, int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 255);
    qel::CImageLayer* layer = qel::poolNew<qel::CImageLayer>(&set);
    layer->setData(0, px.data(), w, h, 8, 0.0, -1.0, 0, 0, 0, 0, 0, 1, false, 0, 255);
    qel::CImage* image = new qel::CImage(&set);
    image->layers.add(layer);
    set.setImage(index, image);
}

// An empty image set "shared::is.<name>" for templates that name it (the
// tests draw frames of their own); made once, needs the graphics classes. The
// error text.
inline std::string ensureSharedImageSet(const char* name) {
    using qel::CObject;
    using qel::CString;
    CObject* shared = CObject::getSharedRoot();
    CObject* is = shared->findChild(CString("is"));
    if (!is) {
        std::string e = qeltest::takeAll(shared->createChild(&is, CString("core:object"), CString("is"), false));
        if (!e.empty()) return e;
    }
    if (is->findChild(CString(name))) return std::string();
    CObject* set = nullptr;
    return qeltest::takeAll(is->createChild(&set, CString("imageset"), CString(name), false));
}

}  // namespace imagetest
