// Shared set-up of the process definition tests: the core, audio and test
// class ids, a shared root loaded from the compiled
// tests/Audio/data/ProcessDefTest.xml, and one plug-in instance's parameter
// side (environment and collector).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Core/CAttrMap.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_process_def_test[];

namespace processtest {

using namespace qel;

using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

using Attrs = std::vector<std::pair<const char*, const char*>>;

// A process that binds the definition's indices 0 to 4 and fails its init
// when the definition says "fail-init".
class TestBindProcess : public CAudioProcessBase {
public:
    static constexpr int32_t kSlots = 5;
    TestBindProcess() { ++liveCount(); }
    ~TestBindProcess() override { --liveCount(); }
    static int32_t& liveCount() {
        static int32_t n = 0;
        return n;
    }
    void bindParams() override {
        ++bindCalls;
        for (int32_t i = 0; i < kSlots; ++i) bindParam(i, &values[i], &masks[i]);
    }
    void clearPending() { m_changePending = 0; }
    CErrorTrace* init() override {
        ++initCalls;
        if (getDefinition()->getAttrBool("fail-init")) return QEL_ERROR("@qelstr_TestBindProcess_init Init failed.");
        return nullptr;
    }

    const CAudioParamStorage* values[kSlots] = {};
    uint32_t masks[kSlots] = {0xdead, 0xdead, 0xdead, 0xdead, 0xdead};
    int32_t bindCalls = 0;
    int32_t initCalls = 0;
};

class TestBindDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return new TestBindProcess(); }
};

// A definition whose class cannot make an instance.
class TestNullDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return nullptr; }
};

inline const CClassIdEntry* testClassTable() {
    static const CClassIdEntry table[] = {
        {"test:bind-def", createObjectOf<TestBindDef>, CObject::registerHandlers},
        {"test:null-def", createObjectOf<TestNullDef>, CObject::registerHandlers},
        // Link states have no class id of their own in descriptions.
        {"test:process-link-state", createObjectOf<CAudioProcessLinkStateDef>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    return table;
}

inline CObject* sharedRoot() {
    static CObject* root =
        audiotest::loadSharedRoot(tesk_desc_process_def_test, {coreClassTable(), audioClassTable(), testClassTable()});
    return root;
}

template <class T = CObject>
T* shared(const char* path) {
    return audiotest::findShared<T>(sharedRoot(), path);
}

// One plug-in instance's parameter side, plus a scratch root for objects
// built in code.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedRoot();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        EXPECT_EQ(takeAll(root->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(takeAll(root->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
    }
    void TearDown() override { root->destroy(); }

    // A child of the class id with the attributes, not initialised.
    template <class T>
    T* make(const char* tag, const Attrs& attrs, CObject* owner = nullptr) {
        CObject* c = nullptr;
        CObject* o = owner ? owner : root;
        EXPECT_EQ(takeAll(o->addChild(&c, tag, CString(("d" + std::to_string(++count)).c_str()), false)), "");
        for (auto& a : attrs) EXPECT_EQ(takeAll(c->setAttribute(a.first, a.second, false)), "");
        T* t = dynamic_cast<T*>(c);
        EXPECT_NE(t, nullptr) << tag;
        return t;
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    int count = 0;
};

// A number block of element size 1: one row of values per group, and the
// defaults given.
inline void fillStorage(CAudioParamStorage& s, bool singleGroup, bool singleElement,
                        const std::vector<std::vector<double>>& groups, const std::vector<double>& defaults = {}) {
    s.reset(1, CAudioParamStorage::kNumber, singleGroup, singleElement);
    if (!defaults.empty()) s.setDefaultValues(defaults.data(), int32_t(defaults.size()), nullptr);
    for (size_t g = 0; g < groups.size(); ++g) {
        s.setGroupCount(int32_t(g) + 1);
        for (size_t i = 0; i < groups[g].size(); ++i) s.storeValue(int32_t(g), int32_t(i), 0, groups[g][i]);
    }
}

}  // namespace processtest
