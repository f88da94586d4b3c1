// The remapping definitions.
#include "Audio/CAudioParamRemapDef.h"

#include <gtest/gtest.h>

#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Each test builds a definition, gives it content children and then runs initChilds(), so the
// fixture returns both the error text and the definition itself. That lets a test check which
// pairs were kept after a failure.
class RemapDefTest : public ParamDefTest {
protected:
    // A remap definition with content children of these texts; its error.
    std::string remap(const Attrs& attrs, const std::vector<const char*>& contents, CAudioParamRemapDef** out) {
        CAudioParamRemapDef* d = make<CAudioParamRemapDef>("audio:param-remap", attrs);
        for (const char* text : contents) {
            CObject* c = nullptr;
            EXPECT_EQ(takeAll(d->addChild(&c, "core:object", "content", false)), "");
            EXPECT_EQ(takeAll(c->setAttribute("value", text, false)), "");
        }
        *out = d;
        // Runs last because the pairs are read from the content children, which must have their
        // text by then.
        return takeMessage(d->initChilds());
    }
};

// Lists the pairs as "old>new" in index order, so comparing with the expected list also checks
// their order and number.
std::vector<std::string> pairs(const CAudioParamRemapDef& d) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < d.getCount(); ++i) v.push_back(utf8(d.getOldName(i)) + ">" + utf8(d.getNewName(i)));
    return v;
}

}  // namespace

TEST_F(RemapDefTest, Pairs) {
    struct Case {
        const char* what;
        Attrs attrs;
        std::vector<const char*> contents;
        std::string error;
        std::vector<std::string> pairs;
    };
    // The orig/new pair comes before the pairs from content, and it needs both attributes. With a
    // semicolon in the text, blanks around names are dropped, so "a = b;" gives a>b. Without one,
    // blanks separate the items: "a=b c=d" gives two pairs, but "a = b" falls into "a", "=" and
    // "b" and is refused.
    const Case cases[] = {
        {"attributes",
         {{"orig", "modMeterOut.gain"}, {"new", "modTESK.outmeter-params.gain"}},
         {},
         "",
         {"modMeterOut.gain>modTESK.outmeter-params.gain"}},
        {"semicolon text",
         {},
         {"group-solo = ^io-params.channel-group-solo;"},
         "",
         {"group-solo>^io-params.channel-group-solo"}},
        {"blank separated", {}, {"a=b c=d"}, "", {"a>b", "c>d"}},
        {"attributes and content",
         {{"orig", "x"}, {"new", "y"}},
         {"a=b;", "c=/plugin.d"},
         "",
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
        // remap() creates its children as "core:object" named "content". This case needs the two
        // roles the other way round, with "content" as the type and "text" as the name, so it
        // builds the child by hand.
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
        // Failing cases are compared too: "a=b;c" reports an error at "c" but still holds a>b,
        // while "a=b=c" holds nothing.
        EXPECT_EQ(pairs(*d), c.pairs) << c.what;
    }
}
