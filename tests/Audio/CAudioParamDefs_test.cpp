// The shared-storage and remapping definitions.
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"

#include <gtest/gtest.h>

#include "Core/CAppData.h"
#include "Core/CNotifyServer.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Each test gets its own root object, and the definitions under test are added as its children.
// make creates and configures a definition but doesn't initialise it, so a test has to call init
// or initChilds itself.
class ParamDefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedRoot();
        root = new CObject();
        root->initRoot(new CNotifyServer());
    }
    void TearDown() override { root->destroy(); }

    template <class T>
    T* make(const char* tag, const Attrs& attrs) {
        CObject* c = nullptr;
        // The running count gives every definition its own name below the root: d1, d2 and so on.
        EXPECT_EQ(takeAll(root->addChild(&c, tag, CString(("d" + std::to_string(++count)).c_str()), false)), "");
        for (auto& a : attrs) EXPECT_EQ(takeAll(c->setAttribute(a.first, a.second, false)), "");
        // Gives null if the tag created an object of another class.
        return dynamic_cast<T*>(c);
    }

    // A remap definition with content children of these texts; its error.
    std::string remap(const Attrs& attrs, const std::vector<const char*>& contents, CAudioParamRemapDef** out) {
        // The attributes are set before any content child is added, and initChilds runs last
        // because it collects the pairs from both.
        CAudioParamRemapDef* d = make<CAudioParamRemapDef>("audio:param-remap", attrs);
        for (const char* text : contents) {
            CObject* c = nullptr;
            EXPECT_EQ(takeAll(d->addChild(&c, "core:object", "content", false)), "");
            EXPECT_EQ(takeAll(c->setAttribute("value", text, false)), "");
        }
        *out = d;
        // The definition is handed out before this call, so the caller can look at the pairs even
        // when an error comes back.
        return takeMessage(d->initChilds());
    }

    CObject* root = nullptr;
    int count = 0;
};

// Flattens each pair to "old>new" in stored order, so one vector comparison covers count, order
// and both names.
std::vector<std::string> pairs(const CAudioParamRemapDef& d) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < d.getCount(); ++i) v.push_back(utf8(d.getOldName(i)) + ">" + utf8(d.getNewName(i)));
    return v;
}

}  // namespace

TEST_F(ParamDefsTest, SharedStorageChecks) {
    struct Case {
        Attrs attrs;
        std::string error;
        CAppData* store;
    };
    // The storage type is matched case-sensitively, so "Local" is refused, and a missing attribute
    // is reported like an empty one. The last case lacks both names and reports the parameter
    // name, so that is checked before the data name.
    const Case cases[] = {
        {{{"param", "palette"}, {"data-name", "uicolor-palette"}, {"storage-type", "local"}}, "", appDataLocal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "group"}}, "", appDataGroup()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "global"}}, "", appDataGlobal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "Local"}}, "Invalid storage type \"Local\" specified.",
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
            // The first line of the trace is the message itself. The definition's full name has to
            // appear somewhere in the whole trace, so that a bad definition can be found.
            EXPECT_EQ(all.substr(0, all.find('\n')), c.error);
            EXPECT_NE(all.find(utf8(d->getFullName())), std::string::npos) << all;
        }
        // After a failed init the store stays null.
        EXPECT_EQ(d->getStore(), c.store);
        if (c.error.empty()) {
            EXPECT_FALSE(d->getParamName().isEmpty());
            EXPECT_FALSE(d->getDataName().isEmpty());
        }
    }
    // Without this, the store comparisons above couldn't tell "local" from "group".
    EXPECT_NE(appDataLocal(), appDataGroup());
}

TEST_F(ParamDefsTest, RemapPairs) {
    struct Case {
        const char* what;
        Attrs attrs;
        std::vector<const char*> contents;
        std::string error;
        std::vector<std::string> pairs;
    };
    // With a semicolon in the text, items end at semicolons and the blanks and line breaks around
    // names are dropped. Without one, blanks separate the items, so "a = b" falls into three and
    // fails. Empty parts between equals signs are skipped, which makes "a==b" a pair, but a third
    // non-empty part is an error. The attribute pair comes first and counts only if both names are
    // non-empty. Pairs read before a bad item stay: "a=b;c" fails but keeps a>b.
    const Case cases[] = {
        {"attributes", {{"orig", "modMeterOut.gain"}, {"new", "modTESK.outmeter-params.gain"}}, {}, "",
         {"modMeterOut.gain>modTESK.outmeter-params.gain"}},
        {"semicolon text", {}, {"group-solo = ^io-params.channel-group-solo;"}, "",
         {"group-solo>^io-params.channel-group-solo"}},
        {"blank separated", {}, {"a=b c=d"}, "", {"a>b", "c>d"}},
        {"attributes and content", {{"orig", "x"}, {"new", "y"}}, {"a=b;", "c=/plugin.d"}, "",
         {"x>y", "a>b", "c>/plugin.d"}},
        {"empty middle part", {}, {"a==b"}, "", {"a>b"}},
        {"only one of orig/new", {{"orig", "x"}}, {"a=b"}, "", {"a>b"}},
        {"line breaks around items", {}, {"a = b;\n c=d ;\n"}, "", {"a>b", "c>d"}},
        {"three parts", {}, {"a=b=c"}, "Invalid remapping string 'a=b=c' defined.", {}},
        {"blanks split without semicolon", {}, {"a = b"}, "Invalid remapping string 'a = b' defined.", {}},
        {"pairs before a bad item stay", {}, {"a=b;c"}, "Invalid remapping string 'a=b;c' defined.", {"a>b"}},
        {"nothing", {}, {}, "No remappings defined.", {}},
        {"empty content", {{"orig", ""}, {"new", "y"}}, {""}, "No remappings defined.", {}},
        {"content tag", {}, {}, "", {"t>u"}},
    };
    for (const Case& c : cases) {
        CAudioParamRemapDef* d = nullptr;
        // Built by hand because remap() only adds core:object children named "content", while here
        // "content" is the tag and the name differs.
        if (std::string(c.what) == "content tag") {
            // A text element compiled as a "content" tag under another name.
            d = make<CAudioParamRemapDef>("audio:param-remap", c.attrs);
            CObject* t = nullptr;
            EXPECT_EQ(takeAll(d->addChild(&t, "content", "text", false)), "");
            EXPECT_EQ(takeAll(t->setAttribute("value", "t=u", false)), "");
            EXPECT_EQ(takeMessage(d->initChilds()), c.error);
        } else {
            EXPECT_EQ(remap(c.attrs, c.contents, &d), c.error) << c.what;
        }
        // Compared for failing cases too, since those also fix which pairs remain.
        EXPECT_EQ(pairs(*d), c.pairs) << c.what;
    }
}
