// Parameter allocation definitions ("audio:param-alloc").
#include "Audio/CAudioParamAllocDef.h"

#include <gtest/gtest.h>

#include "Core/CNotifyServer.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Each test gets its own tree, with a plain object "proc" below the root as parent of the entries.
// The tests call init() themselves after add(), so the attributes are in place before they are
// read and the returned error can be inspected.
class ParamAllocDefTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedRoot();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        process = nullptr;
        EXPECT_EQ(takeAll(root->addChild(&process, "core:object", "proc", false)), "");
    }
    void TearDown() override { root->destroy(); }

    // An entry with these attributes, not yet initialised.
    CAudioParamAllocDef* add(const Attrs& attrs) {
        // The entries all carry the name "alloc". The accepted cases stay in the tree side by
        // side, so adding a child must work although the name is already taken.
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(process->addChild(&c, "audio:param-alloc", "alloc", false)), "");
        for (auto& a : attrs) EXPECT_EQ(takeAll(c->setAttribute(a.first, a.second, false)), "");
        // EXPECT_NE reports a wrong type but does not return, so a null pointer can reach the
        // caller. That is why the callers check the result again with ASSERT_NE before they use
        // it.
        CAudioParamAllocDef* d = dynamic_cast<CAudioParamAllocDef*>(c);
        EXPECT_NE(d, nullptr);
        return d;
    }

    CObject* root = nullptr;
    CObject* process = nullptr;
};

}  // namespace

TEST_F(ParamAllocDefTest, AcceptedEntriesKeepTheirSettings) {
    struct Case {
        Attrs attrs;
        const char* name;
        int32_t index;
        bool allGroups, allElements, smooth;
    } cases[] = {
        {{{"param-name", "gain"}, {"index", "0"}}, "gain", 0, false, false, false},
        // Absent index reads as 0.
        {{{"param-name", "gain"}}, "gain", 0, false, false, false},
        {{{"param-name", "band.freq"},
          {"index", "12"},
          {"use-all-groups", "true"},
          {"use-all-elements", "1"},
          {"is-smooth-update", "true"}},
         "band.freq",
         12,
         true,
         true,
         true},
        {{{"param-name", "mode"}, {"index", "2147483647"}, {"use-all-elements", "true"}, {"is-smooth-update", "false"}},
         "mode",
         2147483647,
         false,
         true,
         false},
        {{{"param-name", "solo"}, {"index", "3"}, {"use-all-groups", "1"}, {"use-all-elements", "0"}},
         "solo",
         3,
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        CAudioParamAllocDef* d = add(c.attrs);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(takeAll(d->init()), "");
        EXPECT_EQ(utf8(d->paramName), c.name);
        EXPECT_EQ(d->index, c.index) << c.name;
        EXPECT_EQ(d->useAllGroups, c.allGroups) << c.name;
        EXPECT_EQ(d->useAllElements, c.allElements) << c.name;
        EXPECT_EQ(d->isSmoothUpdate, c.smooth) << c.name;
    }
}

TEST_F(ParamAllocDefTest, InvalidEntriesFailWithTheirMessage) {
    struct Case {
        Attrs attrs;
        const char* message;
    } cases[] = {
        {{{"index", "1"}}, "Invalid parameter name specified."},
        // The name is checked before the index is read.
        {{{"param-name", ""}, {"index", "-1"}}, "Invalid parameter name specified."},
        {{{"param-name", "gain"}, {"index", "-1"}}, "Invalid parameter's 'gain' index '-1' specified."},
        {{{"param-name", "band.q"}, {"index", "-2147483648"}, {"use-all-groups", "true"}},
         "Invalid parameter's 'band.q' index '-2147483648' specified."},
    };
    for (const Case& c : cases) {
        CAudioParamAllocDef* d = add(c.attrs);
        ASSERT_NE(d, nullptr);
        CErrorTrace* e = d->init();
        ASSERT_NE(e, nullptr) << c.message;
        // The count must stop the test when it fails, because lines[1] is read right after it.
        ASSERT_GE(e->lines.count(), 2);
        // The location line names the object that failed.
        const std::string where = utf8(e->lines[1]);
        EXPECT_NE(where.find("CAudioParamAllocDef.cpp"), std::string::npos) << where;
        // The name is the path below the root: the parent "proc", a dot, then "alloc" from add().
        EXPECT_NE(where.find("proc.alloc"), std::string::npos) << where;
        EXPECT_EQ(takeMessage(e), c.message);
        // Nothing after the failed check was read.
        EXPECT_FALSE(d->useAllGroups);
        d->destroy();
    }
}

TEST_F(ParamAllocDefTest, FailedEntryStopsItsCreation) {
    CAttrMap attrs;
    attrs.setString("param-name", "gain");
    attrs.setString("index", "-3");
    CAudioParamAllocDef* d = nullptr;
    // Unlike add(), createChild() takes the attributes and initialises in one call, so the error
    // of init() comes back here. The failed object must be gone from the parent and the output
    // pointer must be null.
    EXPECT_EQ(takeMessage(process->createChild(&d, "audio:param-alloc", "slot", false, &attrs)),
              "Invalid parameter's 'gain' index '-3' specified.");
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(process->getChildCount(), 0);

    // Replaces "-3" in the same map while "param-name" stays "gain". The second attempt reuses the
    // name "slot", which the failed one must not have left occupied.
    attrs.setString("index", "4");
    EXPECT_EQ(takeAll(process->createChild(&d, "audio:param-alloc", "slot", false, &attrs)), "");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->index, 4);
    EXPECT_EQ(process->findChild("slot"), d);
}
