// What the button tests share: the graphics classes and the image sets of
// the button template's shadows (without images), made once per binary; and
// the description's control and view templates loaded into a tree.
#pragma once

#include <gtest/gtest.h>

#include "Audio/SharedDescription.h"
#include "Core/CObject.h"
#include "UI/Resources/GfxClassTable.h"
#include "support/ErrorText.h"

extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];

namespace buttontest {

inline void ensureButtonSetup() {
    using namespace qel;
    using qeltest::takeAll;
    static bool done = [] {
        EXPECT_EQ(takeAll(registerClassTable(gfxClassTable())), "");
        CObject* is = nullptr;
        EXPECT_EQ(takeAll(CObject::getSharedRoot()->createChild(&is, CString("core:object"), CString("is"), false)),
                  "");
        for (const char* name : {"shadow", "shadowhard"}) {
            CObject* set = nullptr;
            EXPECT_EQ(takeAll(is->createChild(&set, CString("imageset"), CString(name), false)), "");
        }
        return true;
    }();
    (void)done;
}

inline void loadButtonTemplates(qel::CObject* root) {
    audiotest::loadDescription(root, tesk_desc_ui_controls);
    audiotest::loadDescription(root, tesk_desc_ui_views);
}

}  // namespace buttontest
