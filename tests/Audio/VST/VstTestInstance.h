// One plug-in instance built from the embedded shared description and
// initialised by the host objects with a recording component handler.
#pragma once

#include <gtest/gtest.h>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Core/CApplication.h"
#include "HostObjects.h"
#include "Startup/SharedInstance.h"

namespace qel {
namespace vsttest {

using sharedtest::CProjectAttr;

class VstInstanceTest : public sharedtest::SharedSuite {
protected:
    void SetUp() override {
        host = new host::CHostApplication();
        handler = new host::CHostComponentHandler();
    }
    void TearDown() override {
        drop();
        handler->release();
        host->release();
    }

    // A new initialised instance with the handler set (the previous one goes).
    vst::CAudioWrapperVST3* open() {
        drop();
        w = vst::CAudioWrapperVST3::create();
        EXPECT_EQ(w->initialize(host), vst::kResultOk);
        w->setComponentHandler(handler);
        return w;
    }
    void drop() {
        if (!w) return;
        w->terminate();
        w->release();
        w = nullptr;
    }

    host::CHostApplication* host = nullptr;
    host::CHostComponentHandler* handler = nullptr;
    vst::CAudioWrapperVST3* w = nullptr;
};

}  // namespace vsttest
}  // namespace qel
