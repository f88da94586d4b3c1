// An image set of the description tree ("imageset"): owns the set loaded from
// its "file" attribute (an embedded resource name or an absolute path) and
// finds images by set path and range name. With "load-on-use" true the file is
// read on the first getImageSet instead of when "file" is set.
#pragma once

#include "Core/CObject.h"
#include "Core/COnceGuard.h"
#include "Other/CImageSet.h"

namespace qel {

class CImageSetObject : public CObject {
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    // "file": loads the named set and replaces the current one only when the
    // load succeeds. An empty value does nothing; so does any value on a
    // read-only object. With "load-on-use" the name is kept for the next
    // getImageSet, which loads it the same way and logs a failure.
    [[nodiscard]] virtual CErrorTrace* load(CAttrValue* value);

    // The set, or null until a file has loaded. Any thread: concurrent first
    // uses load a kept name once.
    const CImageSet* getImageSet() const;

    // The first image of the range `imageName` in the set of the image-set
    // object at `path` (resolved from the shared root). When that image is
    // missing, entry 0 of the set with fallbackToFirst (it may be null), else
    // null. Null too when the path names no image-set object or one without
    // a set.
    static CImage* findImage(const CString& path, const CString& imageName, bool fallbackToFirst);

    // Binds "release-child-bridged" and "file".
    static void registerHandlers(CClassInfo* info);

private:
    // Loads the named set and puts it in place of the current one on success.
    [[nodiscard]] CErrorTrace* replaceSet(const CString& name) const;

    mutable CImageSet* m_imageSet = nullptr;  // owned; replaced by a first use too
    CString m_pendingFile;                    // the name a first use loads
    mutable COnceGuard m_pending;
};

}  // namespace qel
