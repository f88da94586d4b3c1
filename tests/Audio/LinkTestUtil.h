// What the tests of the audio/interface link share: roots with their own
// notify server, children made by class id, and editor trees that reach the
// instance's base connector.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Core/CAttrMap.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceUni.h"
#include "Other/CParamMessage.h"
#include "platform/MainLoop.h"
#include "support/ErrorText.h"

namespace linktest {

// Message bytes written by hand, little-endian.
struct Bytes {
    std::string s;
    Bytes& i32(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
        return *this;
    }
    Bytes& f64(double v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, 8);
        for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
        return *this;
    }
    Bytes& str(const std::string& text) {
        i32(static_cast<int32_t>(text.size()));
        s += text;
        return *this;
    }
    Bytes& raw(const std::string& bytes) {
        s += bytes;
        return *this;
    }
};

// The name of a whole message block (its first, length-prefixed string).
inline std::string messageName(const std::string& bytes) {
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    return bytes.substr(4, n);
}

// An audio-side end that keeps every whole message it receives of the names
// a derived class binds with registerNames.
class CMessageRecorderEnd : public qel::CObject, public qel::CParamMessageEnd {
public:
    qel::CObject* getMessageReceiver() override { return this; }
    qel::CErrorTrace* onMessage() {
        received.emplace_back(reinterpret_cast<const char*>(m_messageReader.data()),
                              static_cast<size_t>(m_messageReader.size()));
        return nullptr;
    }
    template <size_t N>
    static void registerNames(qel::CClassInfo* info, const char* const (&names)[N]) {
        qel::CObject::registerHandlers(info);
        for (const char* name : names) QEL_BIND_EVENT(info, CMessageRecorderEnd, name, onMessage);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const std::string& b : received) out.push_back(messageName(b));
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& b : received) n += messageName(b) == name;
        return n;
    }
    std::vector<std::string> received;
};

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

// The instance side of a link test, on the manual main loop: the instance
// root with "plugin" and its base connector. Editor trees opened here are
// destroyed before the instance. A derived fixture registers its classes
// before it runs SetUp.
class CLinkFixture : public ::testing::Test {
protected:
    // The core and audio classes, `extra` and a plain shared root, once per
    // test binary.
    static void registerClasses(const qel::CClassIdEntry* extra) {
        static const bool done = [extra] {
            EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(qel::coreClassTable())), "");
            EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(qel::audioClassTable())), "");
            EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(extra)), "");
            qel::CObject* shared = new qel::CObject();
            shared->initRoot(nullptr);
            qel::CObject::setSharedRoot(shared);
            return true;
        }();
        (void)done;
    }

    void SetUp() override {
        qel::platform::mainThreadLock();
        previousLoop = qel::platform::setMainLoop(&loop);
        instance = newRoot();
        plugin = make(instance, "core:object", "plugin");
        baseConnector = static_cast<qel::CParamInterfaceBaseConnectorUni*>(
            make(plugin, "other:param-interface-base-connector-uni", "interface-base-connector"));
    }
    void TearDown() override {
        for (qel::CObject* root : editorRoots)
            if (root) root->destroy();
        instance->destroy();
        loop.runOnePass();
        qel::platform::setMainLoop(previousLoop);
        qel::platform::mainThreadUnlock();
    }

    // A new editor tree (newEditorTree) kept for the tear-down; its "ui".
    qel::CObject* openEditorTree(qel::CObject** root) {
        qel::CObject* ui = newEditorTree(instance, root);
        editorRoots.push_back(*root);
        return ui;
    }
    void closeEditorTree(qel::CObject* root) {
        for (qel::CObject*& r : editorRoots)
            if (r == root) r = nullptr;
        root->destroy();
    }

    qel::platform::CMainLoop loop{qel::platform::CMainLoop::Clock::manual};
    qel::platform::CMainLoop* previousLoop = nullptr;
    qel::CObject* instance = nullptr;
    qel::CObject* plugin = nullptr;
    qel::CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
    std::vector<qel::CObject*> editorRoots;
};

}  // namespace linktest
