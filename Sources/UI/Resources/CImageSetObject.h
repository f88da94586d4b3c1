// An image set of the description tree ("imageset"): owns the set loaded from
// its "file" attribute (an embedded resource name or an absolute path) and
// finds images by set path and range name.
#pragma once

#include "Core/CObject.h"
#include "Other/CImageSet.h"

namespace qel {

class CImageSetObject : public CObject {
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    // "file": loads the named set and replaces the current one only when the
    // load succeeds. An empty value does nothing; so does any value on a
    // read-only object.
    [[nodiscard]] virtual CErrorTrace* load(CAttrValue* value);

    // The set, or null until a file has loaded.
    const CImageSet* getImageSet() const { return m_imageSet; }

    // The first image of the range `imageName` in the set of the image-set
    // object at `path` (resolved from the shared root). When that image is
    // missing, entry 0 of the set with fallbackToFirst (it may be null), else
    // null. Null too when the path names no image-set object or one without
    // a set.
    static CImage* findImage(const CString& path, const CString& imageName, bool fallbackToFirst);

    // Binds "release-child-bridged" and "file".
    static void registerHandlers(CClassInfo* info);

private:
    CImageSet* m_imageSet = nullptr;  // owned
};

}  // namespace qel
