// The shared-storage definitions.
#include "Audio/CAudioParamSharedStorage.h"

#include <gtest/gtest.h>

#include "Core/CAppData.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;
using SharedStorageDefTest = ParamDefTest;

}  // namespace

// Each row builds a definition from its attributes and runs init(). An empty error means init()
// must succeed; otherwise the first line of the error text must match exactly, and the
// definition's full name must appear somewhere in that text.
TEST_F(SharedStorageDefTest, StorageTypesAndNames) {
    struct Case {
        Attrs attrs;
        std::string error;
        // Rows that fail expect a null store, even where the storage type itself is valid, as in
        // the rows with a missing name.
        CAppData* store;
    };
    const Case cases[] = {
        {{{"param", "palette"}, {"data-name", "uicolor-palette"}, {"storage-type", "local"}}, "", appDataLocal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "group"}}, "", appDataGroup()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "global"}}, "", appDataGlobal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "Local"}},
         "Invalid storage type \"Local\" specified.",
         nullptr},
        {{{"param", "p"}, {"data-name", "d"}}, "Invalid storage type \"\" specified.", nullptr},
        {{{"param", "p"}, {"storage-type", "local"}}, "Invalid shared data name specified.", nullptr},
        {{{"storage-type", "local"}}, "Invalid parameter name specified.", nullptr},
    };
    for (const Case& c : cases) {
        CAudioParamSharedStorage* d = make<CAudioParamSharedStorage>("audio:param-shared-storage", c.attrs);
        ASSERT_NE(d, nullptr);
        const std::string all = takeAll(d->init());
        if (c.error.empty()) {
            EXPECT_EQ(all, "");
        } else {
            // When the text has no line break, find() returns npos and substr() compares the whole
            // text.
            EXPECT_EQ(all.substr(0, all.find('\n')), c.error);
            EXPECT_NE(all.find(utf8(d->getFullName())), std::string::npos) << all;
        }
        EXPECT_EQ(d->getStore(), c.store);
        if (c.error.empty()) {
            EXPECT_FALSE(d->getParamName().isEmpty());
            EXPECT_FALSE(d->getDataName().isEmpty());
        }
    }
    // Without this check the store comparisons above would still pass if both functions returned
    // the same object.
    EXPECT_NE(appDataLocal(), appDataGroup());
}
