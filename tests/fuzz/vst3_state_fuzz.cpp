// Fuzz target of the plug-in's host state reader: bytes handed to
// IComponent::setState of one instance built from the embedded description.
// An input that starts with the block tag "aprs" is the state as it is; any
// other is a preset record, compressed into a block first, so that mutations
// reach the record reader past zlib. setState must answer true or false and
// leave a state that saves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "FuzzUtil.h"
#include "HostObjects.h"
#include "Startup/AppLayers.h"

namespace {

// The application as a plug-in module starts it, with settings in a folder of
// its own; all of it goes at exit.
struct CFuzzInstance {
    CFuzzInstance() {
        const qel::CString folder(fuzz::tempFolder().c_str());
        qel::CSystem::overrideUserPrefsFolder(&folder);
        qel::appInstallLayers();
        qel::appInitStatics();
        qel::resourceSetAppTable(qel::resourceEmbeddedTable());
        if (qel::CErrorTrace* e = qel::CApplication::createInstance()) {
            qel::errorTracePrintFree(e);
            __builtin_trap();
        }
        w = qel::vst::CAudioWrapperVST3::create();
        if (!w || w->initialize(nullptr) != qel::vst::kResultOk) __builtin_trap();
    }
    ~CFuzzInstance() {
        w->terminate();
        w->release();
        if (qel::CApplication* app = qel::CApplication::getInstance()) qel::CApplication::finalize(app);
    }

    qel::vst::CAudioWrapperVST3* w = nullptr;
};

qel::vst::CAudioWrapperVST3* instance() {
    static CFuzzInstance fuzz;
    return fuzz.w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    qel::vst::CAudioWrapperVST3* w = instance();
    auto* in = new qel::host::CHostMemoryStream();
    if (size >= 4 && std::memcmp(data, "aprs", 4) == 0) {
        in->data.assign(data, data + size);
    } else {
        qel::CByteBuffer record(static_cast<int32_t>(size));
        if (size > 0) std::memcpy(record.data(), data, size);
        qel::CWriteSeqBuffer block;
        if (qel::CErrorTrace* e = block.writeCompressedData(record, qel::makeTag("aprs"))) {
            qel::errorTraceFree(e);
            __builtin_trap();
        }
        in->data.resize(static_cast<size_t>(block.getSize()));
        block.copyTo(in->data.data());
    }
    const qel::vst::tresult r = w->setState(in);
    in->release();
    if (r != qel::vst::kResultOk && r != qel::vst::kResultFalse) __builtin_trap();
    auto* out = new qel::host::CHostMemoryStream();
    if (w->getState(out) != qel::vst::kResultOk || out->data.empty()) __builtin_trap();
    // What was saved reads back.
    out->pos = 0;
    if (w->setState(out) != qel::vst::kResultOk) __builtin_trap();
    out->release();
    return 0;
}
