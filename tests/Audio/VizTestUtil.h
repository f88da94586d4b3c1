// The shared tree of the analysis data path tests and an instance built on
// it: audio environment, parameter collector, a registry that binds the
// definitions below "plugin.modMain", and a visualisation collector.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"
#include "LinkTestUtil.h"
#include "Other/CParamMessage.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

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

// Pulls what the collector has queued (as the interface does, at 30 frames
// per second) and hands each record with its slot name and its index in the
// slot's run to `take`, which owns it.
inline void pullRecords(
    qel::CAudioVizCollector* viz,
    const std::function<void(const std::string& slot, int32_t index, qel::CAudioVizData* record)>& take) {
    qel::CWriteSeqBuffer buffer;
    ASSERT_EQ(qeltest::takeAll(viz->writeVizData(buffer, 30)), "");
    qel::CByteBuffer bytes;
    bytes.resize(static_cast<int32_t>(buffer.getSize()));
    buffer.copyTo(bytes.data());
    qel::CParamMessageReader in;
    in.point(bytes.data(), bytes.size(), 0);
    // Numbers the records of each slot's run as they come.
    struct Sink : qel::CAudioVizDataSink {
        void takeVizData(const qel::CString& name, qel::CAudioVizData* record) override {
            const std::string slot = qeltest::utf8(name);
            if (slot != last) {
                last = slot;
                next = 0;
            }
            if (!record) {
                ADD_FAILURE() << "record of an unknown kind in " << slot;
                return;
            }
            take(slot, next++, record);
        }
        std::function<void(const std::string&, int32_t, qel::CAudioVizData*)> take;
        std::string last;
        int32_t next = 0;
    } sink;
    sink.take = take;
    double time = 0;
    ASSERT_EQ(qeltest::takeAll(qel::readVizDataBody(in, time, sink)), "");
}

}  // namespace viztest
