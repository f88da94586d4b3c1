// Shared fixtures of the object model tests: recording test classes, their
// class ids and a shared root.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrDoubler.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

namespace qeltest {

using namespace qel;

// What the recording classes saw, in order.
inline std::vector<std::string>& journal() {
    // A static inside an inline function is one object for the whole program, so all test sources
    // that include this header append to the same list.
    static std::vector<std::string> j;
    return j;
}

// "test:recorder": records handler runs ("width=40") and its destruction.
class CTestRecorder : public CObject {
public:
    // The CObject part is still alive while this body runs, so the full name can be read here.
    ~CTestRecorder() override { journal().push_back("~" + utf8(getFullName())); }

    CErrorTrace* attrWidth(CAttrValue* v) { return note("width", v); }
    CErrorTrace* attrHeight(CAttrValue* v) { return note("height", v); }
    CErrorTrace* attrX(CAttrValue* v) { return note("x", v); }
    CErrorTrace* attrY(CAttrValue* v) { return note("y", v); }
    CErrorTrace* attrColor(CAttrValue* v) { return note("color", v); }
    CErrorTrace* attrOpacity(CAttrValue* v) { return note("opacity", v); }
    // Returns an error instead of calling note, which lets tests see what setting an attribute
    // does when its handler refuses. The value is not recorded.
    CErrorTrace* attrFail(CAttrValue*) {
        journal().push_back("refused");
        return QEL_ERROR("handler refused");
    }
    CErrorTrace* onPing() {
        journal().push_back("ping " + utf8(getFullName()));
        return nullptr;
    }
    CErrorTrace* onPingAttrs(CAttrMap* a) {
        journal().push_back("ping-attrs " + std::to_string(a->count()));
        return nullptr;
    }

    static void registerHandlers(CClassInfo* info) {
        // The base class binds first, so its own handlers stay available and the bindings below
        // add to them.
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CTestRecorder, "width", attrWidth);
        QEL_BIND_ATTR(info, CTestRecorder, "height", attrHeight);
        QEL_BIND_ATTR(info, CTestRecorder, "x", attrX);
        QEL_BIND_ATTR(info, CTestRecorder, "y", attrY);
        QEL_BIND_ATTR(info, CTestRecorder, "color", attrColor);
        QEL_BIND_ATTR(info, CTestRecorder, "opacity", attrOpacity);
        QEL_BIND_ATTR(info, CTestRecorder, "fail", attrFail);
        QEL_BIND_EVENT(info, CTestRecorder, "ping", onPing);
        QEL_BIND_EVENT_ATTRS(info, CTestRecorder, "ping-attrs", onPingAttrs);
    }

private:
    // A recorder named "box" whose width is set to 40 adds "box.width=40". It always returns null,
    // meaning success, so the handlers can return its result directly.
    CErrorTrace* note(const char* what, CAttrValue* v) {
        journal().push_back(utf8(getName()) + "." + what + "=" + utf8(v->getString()));
        return nullptr;
    }
};

// "test:derived": inherits the recorder's bindings and replaces "color".
class CTestDerived : public CTestRecorder {
public:
    // Has its own name because attrColor is not virtual: the binding decides which one runs. The
    // entry omits the object's name, which sets it apart from the recorder's "name.color=" form.
    CErrorTrace* attrColorDerived(CAttrValue* v) {
        journal().push_back("derived color=" + utf8(v->getString()));
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        // Must come before the binding of "color", since the later binding is the one meant to
        // replace the inherited one.
        CTestRecorder::registerHandlers(info);
        QEL_BIND_ATTR(info, CTestDerived, "color", attrColorDerived);
    }
};

// Registers the core and test class ids once, and makes a shared root with a
// "project" child (objects become read-only while no shared root exists).
inline void ensureObjectTestSetup() {
    // The initializer of a local static runs once per program, so every fixture can call this
    // function and only the first call registers anything.
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"test:derived", createObjectOf<CTestDerived>, CTestDerived::registerHandlers},
            {"test:recorder", createObjectOf<CTestRecorder>, CTestRecorder::registerHandlers},
            {"", nullptr, nullptr},
        };
        // The core ids must be known before "core:object" is used for the project child below.
        CErrorTrace* e = registerClassTable(coreClassTable());
        EXPECT_EQ(e, nullptr);
        errorTraceFree(e);
        e = registerClassTable(table);
        EXPECT_EQ(e, nullptr);
        errorTraceFree(e);
        // Nothing here destroys this root; it serves all later tests, unlike the root of each
        // fixture. It gets no event server.
        CObject* shared = new CObject();
        shared->initRoot(nullptr);
        CObject::setSharedRoot(shared);
        CObject* project = nullptr;
        e = shared->addChild(&project, "core:object", "project", false);
        EXPECT_EQ(e, nullptr);
        e = project->setAttribute("window-width", "800", false);
        EXPECT_EQ(e, nullptr);
        return true;
    }();
    (void)done;
}

// A root of its own tree (with an event server) destroyed with the fixture.
class ObjectTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the new root is made, because objects are read-only without a shared root.
        ensureObjectTestSetup();
        // The journal outlives a test, so it may still hold the "~" entries that the previous
        // TearDown produced.
        journal().clear();
        root = new CObject();
        root->initRoot(new CNotifyServer());
    }
    void TearDown() override {
        // A test that destroys the root itself must set it to null, or it would be destroyed
        // twice.
        if (root) root->destroy();
    }

    // Only creates the child, without running its life cycle; use make for that. A failure is
    // reported but does not stop the test.
    CObject* add(CObject* owner, const char* tag, const char* name) {
        CObject* c = nullptr;
        CErrorTrace* e = owner->addChild(&c, tag, name, false);
        EXPECT_EQ(takeAll(e), "");
        return c;
    }
    // A child that has run its life cycle.
    CObject* make(CObject* owner, const char* tag, const char* name) {
        CObject* c = add(owner, tag, name);
        // The three steps run in this order: the object itself first, then the creation of its
        // children, then their initialization.
        EXPECT_EQ(takeAll(c->init()), "");
        EXPECT_EQ(takeAll(c->createChilds()), "");
        EXPECT_EQ(takeAll(c->initChilds()), "");
        return c;
    }
    std::string text(CObject* o, const char* attr) { return utf8(o->getAttrString(attr)); }

    CObject* root = nullptr;
};

}  // namespace qeltest
