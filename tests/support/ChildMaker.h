// What fixtures inherit to make objects as a description makes them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "Core/CObject.h"
#include "support/ErrorText.h"

namespace qeltest {

struct CChildMaker {
    using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

    // A child of `owner` made from `tag` (a template of the description or a
    // class) through its whole life cycle, with creation attributes; a
    // failure fails the test and gives what was made, if anything.
    static qel::CObject* make(qel::CObject* owner, const char* tag, const char* name, Attrs attrs = {}) {
        qel::CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        qel::CObject* c = nullptr;
        EXPECT_EQ(takeAll(owner->createChild(&c, qel::CString(tag), qel::CString(name), false, &map)), "");
        return c;
    }
};

}  // namespace qeltest
