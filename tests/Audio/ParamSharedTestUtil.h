// One plug-in instance's parameter side for the shared-parameter and filter
// tests: a tree with the environment and a collector, and definitions built
// in code.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CAttrMap.h"
#include "ParamTestUtil.h"

namespace paramtest {

struct CInstance {
    CInstance() {
        sharedRoot();
        root = new CObject();
        root->initRoot(nullptr);
        EXPECT_EQ(takeAll(root->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(takeAll(root->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
    }
    ~CInstance() { destroy(); }
    void destroy() {
        if (root) root->destroy();
        root = nullptr;
        collector = nullptr;
    }
    CAudioParam* bind(const char* name, const CAudioParamInfo& info) {
        CAudioParam* p = collector->findParam(name);
        p->setInfo(&info, nullptr, CAudioParamChangeContext());
        collector->beginSubBlock();
        return p;
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
};

// A host binding that records the values it is told.
struct CRecordingBridge : CAudioExtParamHostBridge {
    void updateHostParam(int32_t index, double value) override { calls.emplace_back(index, value); }
    std::vector<std::pair<int32_t, double>> calls;
};

// A number definition of element size 1 with one default row per group.
inline void makeNumberInfo(CAudioParamInfo& info, const char* name, std::initializer_list<std::vector<double>> groups) {
    info.name = name;
    info.elementSize = 1;
    info.dataType = CAudioParamStorage::kNumber;
    info.defaultValues.reset(1, CAudioParamStorage::kNumber, false, false);
    int32_t g = 0;
    for (const std::vector<double>& values : groups) {
        for (size_t i = 0; i < values.size(); ++i) info.defaultValues.storeValue(g, int32_t(i), 0, values[i]);
        ++g;
    }
    info.defaultValues.captureDefaults();
}

inline std::vector<double> groupValues(const CAudioParamStorage& s, int32_t g) {
    std::vector<double> out;
    for (int32_t i = 0; i < s.getElementCount(g); ++i) out.push_back(s.getValue(g, i, 0));
    return out;
}

// Sets elements from `first` on of one group; with `ends` the group ends there.
inline void change(CAudioParam* p, int32_t group, int32_t first, std::vector<double> values, bool ends = true,
                   const CAudioParamChangeContext& ctx = CAudioParamChangeContext()) {
    CAudioParamUpdate u;
    u.group = group;
    u.first = first;
    u.count = int32_t(values.size());
    u.resize = ends;
    u.elementSize = 1;
    u.values = values.data();
    p->setValues(u, nullptr, ctx);
}

}  // namespace paramtest
