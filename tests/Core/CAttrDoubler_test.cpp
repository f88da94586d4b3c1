#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescSource.h"
#include "ObjectTestUtil.h"

using namespace qel;
using namespace qeltest;

namespace {

class AttrDoubler : public ObjectTreeTest {
protected:
    // Builds a description in process and loads it into the root.
    std::string load(const std::string& body) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(compileDescriptionText("<description>" + body + "</description>", "t.xml", bytes, error)) << error;
        CLogCapture quiet;
        return takeMessage(root->loadXMLDataFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), false, true));
    }
};

}  // namespace

TEST_F(AttrDoubler, CopiesValueToEveryTargetInOrder) {
    ASSERT_EQ(load("<test:recorder name='a'/><test:recorder name='b'/>"
                   "<core:object name='g'><test:recorder name='c'/></core:object>"
                   "<core:attr-doubler name='dbl' target='a g.c ^.b' attr='width' value='1'/>"),
              "");
    auto* dbl = dynamic_cast<CAttrDoubler*>(root->findChild("dbl"));
    ASSERT_NE(dbl, nullptr);
    EXPECT_EQ(dbl->getTargetCount(), 3);
    // The description's own value reached every target when the doubler was built.
    EXPECT_EQ(journal(), (std::vector<std::string>{"a.width=1", "c.width=1", "b.width=1"}));

    journal().clear();
    // A deferred assignment waits for the next run of the queue.
    ASSERT_EQ(takeAll(dbl->setAttribute("value", "2", false)), "");
    EXPECT_TRUE(journal().empty());
    ASSERT_EQ(takeAll(dbl->runQueuedAttrHandlers()), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"a.width=2", "c.width=2", "b.width=2"}));
    EXPECT_EQ(root->findChild("b")->getAttrInt("width"), 2);

    // Text that came from outside is copied as it is.
    ASSERT_EQ(takeAll(dbl->setAttributeLiteral("value", "{m?7}", true)), "");
    EXPECT_EQ(text(root->findChild("a"), "width"), "{m?7}");
}

TEST_F(AttrDoubler, InitFailures) {
    struct Case {
        const char* desc;
        const char* expect;
    } cases[] = {
        {"<core:attr-doubler name='d1' attr='width' value='1'/>", "No target objects specified."},
        {"<core:attr-doubler name='d2' target='a zz' attr='width'/>", "Target object 'zz' not found."},
        // Two blanks leave an empty part, which names no object.
        {"<core:attr-doubler name='d3' target='a  a' attr='width'/>", "Target object '' not found."},
    };
    for (const Case& c : cases) {
        root->destroy();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        EXPECT_EQ(load(std::string("<test:recorder name='a'/>") + c.desc), c.expect) << c.desc;
        // A failed element is destroyed; the rest of the tree stays.
        EXPECT_EQ(root->getChildCount(), 1);
    }
}

TEST_F(AttrDoubler, TargetsFoundBeforeAFailureStayAndValueDoesNothingWithoutTargets) {
    CAttrDoubler* d = nullptr;
    make(root, "test:recorder", "a");
    CObject* holder = make(root, "core:object", "h");
    CAttrMap attrs;
    attrs.setText("target", "a missing");
    attrs.setText("attr", "width");
    // Built by hand so the half-initialised doubler can be looked at.
    CObject* raw = nullptr;
    ASSERT_EQ(takeAll(holder->addChild(&raw, "core:attr-doubler", "d", false)), "");
    d = dynamic_cast<CAttrDoubler*>(raw);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(takeAll(d->applyAttrMap(attrs, false)), "");
    EXPECT_EQ(takeMessage(d->init()), "Target object 'missing' not found.");
    ASSERT_EQ(d->getTargetCount(), 1);
    EXPECT_EQ(d->getTarget(0), root->findChild("a"));

    CObject* raw2 = nullptr;
    ASSERT_EQ(takeAll(holder->addChild(&raw2, "core:attr-doubler", "e", false)), "");
    journal().clear();
    ASSERT_EQ(takeAll(raw2->setAttribute("value", "5", true)), "");
    EXPECT_TRUE(journal().empty());
}
