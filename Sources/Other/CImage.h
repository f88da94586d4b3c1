// A picture of the interface: a stack of layers drawn one over the other,
// first layer first.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Other/CImageLayer.h"

namespace qel {

class CImage : public CCheckedObject {
public:
    explicit CImage(CImageTextureProvider* owner = nullptr) : provider(owner) {}
    ~CImage() override { clear(); }

    CImageTextureProvider* provider = nullptr;  // the owning set; given to every layer
    COwnedPtrArray<CImageLayer> layers;         // drawing order

    // Destroys the layers.
    void clear() { layers.clear(); }

    // s16 layer count, then the layers. On failure the image keeps the layers
    // created so far.
    [[nodiscard]] CErrorTrace* load(CInputStream& stream);
    // u16 layer count, then the layers.
    [[nodiscard]] CErrorTrace* save(COutputStream& stream) const;
};

}  // namespace qel
