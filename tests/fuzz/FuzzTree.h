// The object tree of the targets that need one: the core and audio classes
// registered, and a shared root built from the compiled parameter test
// description (converters under "shared::audio.paramcvt", parameter
// definitions under "shared::audio.params"). Settings stores see no
// folders: nothing is read from or written to the user's files.
#pragma once

#include <cstdint>

#include "Audio/AudioClassTable.h"
#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "FuzzUtil.h"

extern const unsigned char tesk_fuzz_param_desc[];

namespace fuzz {

inline CObject* sharedTree() {
    static CObject* root = [] {
        const CString noFolder;
        CSystem::overrideUserPrefsFolder(&noFolder);
        CSystem::setBundlePath(CString());
        check(registerClassTable(coreClassTable()) == nullptr);
        check(registerClassTable(audioClassTable()) == nullptr);
        CObject* r = new CObject();
        r->initRoot(nullptr);
        CObject::setSharedRoot(r);
        const unsigned char* blob = tesk_fuzz_param_desc;
        const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
        check(r->loadXMLDataFromMemory(blob + 4, size, true, true) == nullptr);
        return r;
    }();
    return root;
}

}  // namespace fuzz
