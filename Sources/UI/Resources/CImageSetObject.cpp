/*
 * Owns one image set and looks up images in it by object path and range name. Setting "file"
 * reaches load, which either replaces the set at once or keeps the name and arms the once guard
 * that getImageSet runs. Both ways end in replaceSet, and findImage goes through getImageSet, so a
 * lookup can itself trigger the load.
 */
#include "UI/Resources/CImageSetObject.h"

#include "Core/CDataSet.h"

namespace qel {

namespace {

const char* const kImageSetObjectSource = "Sources/UI/Resources/CImageSetObject";

}  // namespace

CImageSetObject::~CImageSetObject() {
    delete m_imageSet;
    m_imageSet = nullptr;
}

CErrorTrace* CImageSetObject::load(CAttrValue* value) {
    // Attribute changes are ignored on a read-only object; so are its loads.
    if (isReadOnly()) return nullptr;
    const CString name = value->getString();
    if (name.isEmpty()) return nullptr;
    if (getAttrBool("load-on-use")) {
        m_pendingFile = name;
        m_pending.arm();
        return nullptr;
    }
    // A name kept earlier must not load later and replace the set that is read now.
    m_pending.disarm();
    return replaceSet(name);
}

CErrorTrace* CImageSetObject::replaceSet(const CString& name) const {
    // Loading into a separate set keeps the current one usable when the file fails.
    CImageSet* set = new CImageSet;
    if (CErrorTrace* e = CDataSet::loadResource(*set, name)) {
        delete set;
        return errorTracePass(e, kImageSetObjectSource, __LINE__, getFullName());
    }
    // Set and image pointers handed out earlier end here.
    delete m_imageSet;
    m_imageSet = set;
    return nullptr;
}

const CImageSet* CImageSetObject::getImageSet() const {
    m_pending.run([this] { errorTracePrintFree(replaceSet(m_pendingFile)); });
    return m_imageSet;
}

CImage* CImageSetObject::findImage(const CString& path, const CString& imageName, bool fallbackToFirst) {
    const CObject* shared = getSharedRoot();
    // The cast gives null for an object of another class as well as for a path that finds nothing.
    const CImageSetObject* object = shared ? dynamic_cast<const CImageSetObject*>(shared->findObject(path)) : nullptr;
    const CImageSet* loaded = object ? object->getImageSet() : nullptr;
    if (!loaded) return nullptr;
    const CImageSet& set = *loaded;
    const int32_t number = set.findRange(imageName);
    // The range can be unknown, point past the images or name an empty entry; all three go on to
    // the fallback.
    if (number >= 0 && number < set.images.count() && set.images[number]) return set.images[number];
    if (fallbackToFirst && set.images.count() > 0) return set.images[0];
    return nullptr;
}

void CImageSetObject::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CImageSetObject, "file", load);
}

}  // namespace qel
