// The shared tree of the analysis data path tests and an instance built on
// it: audio environment, parameter collector, a registry that binds the
// definitions below "plugin.modMain", and a visualisation collector.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CAttrMap.h"
#include "Core/CObject.h"
#include "LinkTestUtil.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"

extern const unsigned char tesk_desc_viz_test[];

namespace viztest {

// Registers the core and audio classes and `extra`, and makes the viz test
// tree the shared root; once per test binary.
inline void sharedRoot(const qel::CClassIdEntry* extra) {
    static const bool done = [extra] {
        EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(qel::coreClassTable())), "");
        EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(qel::audioClassTable())), "");
        if (extra) {
            EXPECT_EQ(qeltest::takeAll(qel::registerClassTable(extra)), "");
        }
        qel::CObject* r = new qel::CObject();
        r->initRoot(nullptr);
        qel::CObject::setSharedRoot(r);
        audiotest::loadDescription(r, tesk_desc_viz_test);
        return true;
    }();
    (void)done;
}

// The parameters the collector watches, bound to their definitions.
inline const char* const kInstanceParams[] = {
    "plugin.modMain.instance-name",
    "plugin.modMain.host-track-name",
    "plugin.modMain.io-params.group-names",
    "plugin.modMain.modTESK.spec-export-slot",
    "plugin.modMain.modTESK.spec-import-color",
    "plugin.modMain.modTESK.spectrum-params.fill",
};

// Under `plugin`: "audio-env", "param-collector", a master registry binding
// the definitions, then "viz-collector" (export slots when `withExport`).
struct Instance {
    qel::CAudioEnv* env = nullptr;
    qel::CAudioParamCollector* params = nullptr;
    qel::CAudioVizCollector* viz = nullptr;

    void build(qel::CObject* plugin, bool withExport) {
        using linktest::make;
        env = static_cast<qel::CAudioEnv*>(make(plugin, "audio:audio-env", "audio-env"));
        qel::CAttrMap c;
        c.setText("env", "^audio-env");
        params = static_cast<qel::CAudioParamCollector*>(make(plugin, "audio:param-collector", "param-collector", &c));
        qel::CAttrMap r;
        r.setText("id", "QLVZ");
        r.setText("hierarchy", "plugin.modMain");
        r.setText("def-name-remap", "plugin=audio");
        r.setText("param-collector", "^param-collector");
        // The master binds every definition of its branch at start.
        r.setText("is-master", "true");
        make(plugin, "audio:param-registry", "param-registry", &r);
        for (const char* n : kInstanceParams) params->findParam(n);
        params->bindAll();
        params->beginSubBlock();
        qel::CAttrMap v;
        v.setText("env", "^audio-env");
        v.setText("param-collector", "^param-collector");
        if (withExport) {
            v.setText("export-slot-param", "plugin.modMain.modTESK.spec-export-slot");
            v.setText("export-opt-param1", "plugin.modMain.modTESK.spec-import-color");
            v.setText("export-opt-param2", "plugin.modMain.modTESK.spectrum-params.fill");
        }
        viz = static_cast<qel::CAudioVizCollector*>(make(plugin, "audio:viz-collector", "viz-collector", &v));
    }
};

}  // namespace viztest
