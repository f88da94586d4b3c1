// A shared root loaded from a compiled test description, for the audio tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "support/ErrorText.h"

namespace audiotest {

// Registers the class tables, then makes a new shared root and loads the
// description (a 32-bit little-endian length followed by the compiled bytes).
inline qel::CObject* loadSharedRoot(const unsigned char* blob,
                                    std::initializer_list<const qel::CClassIdEntry*> tables) {
    for (const qel::CClassIdEntry* table : tables) EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(table)), "");
    qel::CObject* root = new qel::CObject();
    root->initRoot(nullptr);
    qel::CObject::setSharedRoot(root);
    const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
    EXPECT_EQ(qeltest::takeAll(root->loadXMLDataFromMemory(blob + 4, size, true, true)), "");
    return root;
}

// The object at path below root, of class T; a test failure when missing.
template <class T = qel::CObject>
T* findShared(qel::CObject* root, const char* path) {
    qel::CObject* o = root->findObject(path);
    EXPECT_NE(o, nullptr) << path;
    T* t = dynamic_cast<T*>(o);
    EXPECT_NE(t, nullptr) << path;
    return t;
}

}  // namespace audiotest
