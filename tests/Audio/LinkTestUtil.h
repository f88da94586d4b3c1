// What the tests of the audio/interface link share: roots with their own
// notify server, children made by class id, and editor trees that reach the
// instance's base connector.
#pragma once

#include <gtest/gtest.h>

#include "Core/CAttrMap.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "support/ErrorText.h"

namespace linktest {

inline qel::CObject* newRoot() {
    qel::CObject* root = new qel::CObject();
    root->initRoot(new qel::CNotifyServer());
    return root;
}

inline qel::CObject* make(qel::CObject* owner, const char* tag, const char* name,
                          const qel::CAttrMap* attrs = nullptr) {
    qel::CObject* c = nullptr;
    EXPECT_EQ(qeltest::takeAll(owner->createChild(&c, tag, name, false, attrs)), "");
    return c;
}

// A client connector's attributes: the base connector's path from the
// instance root, a core timer at 40 frames per second.
inline qel::CAttrMap clientConnectorAttrs(const char* basePath = "plugin.interface-base-connector") {
    qel::CAttrMap a;
    a.setString("base-connector", basePath);
    a.setString("timer-tag", "core:timer");
    a.setString("fps", "40");
    return a;
}

// A new editor tree whose root names the instance root; its "ui" object,
// which bridges events on this thread.
inline qel::CObject* newEditorTree(qel::CObject* instance, qel::CObject** root) {
    *root = newRoot();
    EXPECT_EQ(qeltest::takeAll((*root)->setAttrPointer("BaseConnectorRootPtr", instance, true)), "");
    return make(*root, "ui:ui-event-bridge", "ui");
}

}  // namespace linktest
