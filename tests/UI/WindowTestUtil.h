// A root view with its window renderer on the headless window service, for
// tests that move the pointer over real windows.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "UI/CWindowRenderer.h"
#include "support/ErrorText.h"

namespace windowtest {

using namespace qel;
using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// The timers of a window renderer, as its template makes them.
inline CErrorTrace* createWindowTimers(CObject* renderer) {
    const struct {
        const char *tag, *name, *attr, *value;
    } timers[] = {{"ui:update-timer", "auto-click-timer", "fps", "40"},
                  {"ui:update-timer", "deactivate-timer", "fps", "40"},
                  {"ui:update-timer", "render-timer", "fps", "40"},
                  {"ui:interval-timer", "update-actual-pos-timer", "interval", "0.3"}};
    for (const auto& t : timers) {
        CAttrMap a;
        a.setText(t.attr, t.value);
        CObject* timer = nullptr;
        if (CErrorTrace* e = renderer->createChild(&timer, CString(t.tag), CString(t.name), false, &a)) return e;
    }
    return nullptr;
}

// A root view `tag` named `name` with its renderer at (x, y) on the screen,
// the renderer's timers included; the renderer, created.
inline CWindowRenderer* openHeadlessWindow(CObject* owner, const char* tag, const char* name, int x, int y,
                                           const char* width, const char* height, Attrs extra = {}) {
    using qeltest::takeAll;
    CObject* v = nullptr;
    EXPECT_EQ(takeAll(owner->addChild(&v, CString(tag), CString(name), false)), "");
    CAttrMap map;
    map.setText("is-root-view", "true");
    map.setText("window-alignment", "bottom");
    map.setText("window-x", CString::fromInt(x));
    map.setText("window-y", CString::fromInt(y));
    map.setText("width", width);
    map.setText("height", height);
    for (const auto& a : extra) map.setText(a.first, a.second);
    EXPECT_EQ(takeAll(v->applyAttrMap(map, false)), "");
    EXPECT_EQ(takeAll(v->init()), "");
    EXPECT_EQ(takeAll(v->createChilds()), "");
    CObject* r = nullptr;
    EXPECT_EQ(takeAll(v->addChild(&r, CString("ui:window-renderer"), CString("window-renderer"), false)), "");
    EXPECT_EQ(takeAll(r->setAttribute("timer-tag", "ui:update-timer", false)), "");
    EXPECT_EQ(takeAll(r->init()), "");
    EXPECT_EQ(takeAll(r->createChilds()), "");
    EXPECT_EQ(takeAll(createWindowTimers(r)), "");
    EXPECT_EQ(takeAll(r->initChilds()), "");
    EXPECT_EQ(takeAll(v->initChilds()), "");
    auto* w = dynamic_cast<CWindowRenderer*>(r);
    EXPECT_TRUE(w && w->isCreated()) << name;
    return w;
}

}  // namespace windowtest
