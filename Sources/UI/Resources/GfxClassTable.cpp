/*
 * Maps the ids "font" and "imageset" to their factories and bindings; fonts take the plain CObject
 * bindings, as their loading hangs on initChilds, not on an attribute.
 */
#include "UI/Resources/GfxClassTable.h"

#include "Core/CObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qel {

namespace {

const CClassIdEntry kGfxClassTable[] = {
    {"font", createObjectOf<CFontObject>, CObject::registerHandlers},
    {"imageset", createObjectOf<CImageSetObject>, CImageSetObject::registerHandlers},
    {"", nullptr, nullptr},
};

}  // namespace

const CClassIdEntry* gfxClassTable() { return kGfxClassTable; }

}  // namespace qel
