// A shared root loaded from a compiled test description, for the audio tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "Core/CAttrMap.h"
#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "support/ErrorText.h"

namespace audiotest {

// Loads a compiled description (a 32-bit little-endian length followed by
// the compiled bytes) below `tree`.
inline void loadDescription(qel::CObject* tree, const unsigned char* blob) {
    const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
    EXPECT_EQ(qeltest::takeAll(tree->loadXMLDataFromMemory(blob + 4, size, true, true)), "");
}

// Registers the class tables, then makes a new shared root and loads the
// description.
inline qel::CObject* loadSharedRoot(const unsigned char* blob,
                                    std::initializer_list<const qel::CClassIdEntry*> tables) {
    for (const qel::CClassIdEntry* table : tables) EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(table)), "");
    qel::CObject* root = new qel::CObject();
    root->initRoot(nullptr);
    qel::CObject::setSharedRoot(root);
    loadDescription(root, blob);
    return root;
}

// A new tree with its own notify server holding the description, an "env"
// and a "param-collector" bound to it.
template <class Env, class Collector>
qel::CObject* newInstanceTree(const unsigned char* blob, Env** env, Collector** collector) {
    qel::CObject* tree = new qel::CObject();
    tree->initRoot(new qel::CNotifyServer());
    loadDescription(tree, blob);
    EXPECT_EQ(qeltest::takeAll(tree->createChild(env, "audio:audio-env", "env", false)), "");
    qel::CAttrMap attrs;
    qel::CAttrMap::setText(attrs.findOrAdd("env"), "env");
    EXPECT_EQ(qeltest::takeAll(tree->createChild(collector, "audio:param-collector", "param-collector", false, &attrs)),
              "");
    return tree;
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
