// What the audio benchmarks share: error checks that print and go on, and
// the shared root made from a compiled description.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Audio/AudioClassTable.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CObject.h"

namespace benchutil {

// True on success; a failure is printed with `what`.
inline bool check(qel::CErrorTrace* e, const char* what) {
    if (!e) return true;
    std::fprintf(stderr, "%s failed\n", what);
    qel::errorTracePrintFree(e);
    return false;
}

// Registers the core and audio classes and makes the compiled description
// `blob` (a 4-byte size, then the data) the shared root; once per program.
inline qel::CObject* sharedRoot(const unsigned char* blob) {
    static qel::CObject* root = [blob] {
        check(qel::registerClassTable(qel::coreClassTable()), "core classes");
        check(qel::registerClassTable(qel::audioClassTable()), "audio classes");
        auto* r = new qel::CObject();
        r->initRoot(nullptr);
        qel::CObject::setSharedRoot(r);
        const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
        check(r->loadXMLDataFromMemory(blob + 4, size, true, true), "description");
        return r;
    }();
    return root;
}

}  // namespace benchutil
