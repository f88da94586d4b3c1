// One plug-in instance seen from the host (component, processor, controller
// and unit info of a single-component class) and a rig that feeds it audio
// block by block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Audio/VST/VstProcess.h"
#include "Audio/VST/VstView.h"
#include "Core/CErrorTrace.h"
#include "HostObjects.h"
#include "Signal.h"

namespace qel {
namespace host {

// A framework-free text of a UTF-16 host string (units above 0x7F as '?').
std::string narrow(const vst::char16* s, int32_t maxUnits);

// The first class of category "Audio Module Class"; false when none.
bool findEffectClass(vst::IPluginFactory* factory, vst::PClassInfo& info);

class CPluginInstance {
public:
    CPluginInstance();
    CPluginInstance(const CPluginInstance&) = delete;
    CPluginInstance& operator=(const CPluginInstance&) = delete;
    ~CPluginInstance();

    // Creates the class, takes its interfaces, initialises it with the host
    // application and sets the component handler.
    [[nodiscard]] CErrorTrace* open(vst::IPluginFactory* factory, const char* classId);
    // Terminates (when initialised) and releases everything.
    void close();

    vst::IComponent* component = nullptr;
    vst::IAudioProcessor* processor = nullptr;
    vst::IEditController* controller = nullptr;
    vst::IUnitInfo* units = nullptr;
    CHostApplication* host = nullptr;
    CHostComponentHandler* handler = nullptr;
    bool initialised = false;
};

// One view of the plug-in's editor; removed and released on every path.
class CEditorView {
public:
    CEditorView() = default;
    CEditorView(const CEditorView&) = delete;
    CEditorView& operator=(const CEditorView&) = delete;
    ~CEditorView() { close(); }

    // createView, setFrame (when a frame is given), the content scale (when
    // above 0) and attached to the host's X11 window `parent`; `ms` is the
    // time from createView to the return of attached.
    [[nodiscard]] CErrorTrace* open(vst::IEditController* controller, vst::IPlugFrame* frame, uint64_t parent,
                                    double& ms, double contentScale = 0.0);
    [[nodiscard]] CErrorTrace* attach(uint64_t parent);
    [[nodiscard]] CErrorTrace* detach();
    // Removed when attached, the frame taken back, released.
    void close();

    vst::IPlugView* view = nullptr;

private:
    bool m_attached = false;
};

// Stereo in and out buffers of up to maxBlock frames, 32- or 64-bit, filled
// from a signal that repeats; parameter changes for the next block.
class CProcessRig {
public:
    CProcessRig(const CHostAudio& signal, int32_t maxBlock, bool is64Bit);
    ~CProcessRig();

    // Stereo arrangement, setupProcessing, setActive(1), setProcessing(1).
    [[nodiscard]] CErrorTrace* start(vst::IAudioProcessor* processor, vst::IComponent* component,
                                     vst::int32 processMode = vst::kRealtime);
    // setProcessing(0), setActive(0).
    void stop(vst::IAudioProcessor* processor, vst::IComponent* component);

    // The next `frames` of the signal through process; the changes are
    // cleared after the call.
    vst::tresult process(vst::IAudioProcessor* processor, int32_t frames);
    // Every output sample of the last block finite.
    bool outputFinite() const;
    // Output sample of the last block (channel, frame) as double.
    double output(int32_t channel, int32_t frame) const;
    double input(int32_t channel, int32_t frame) const;

    CHostParamChanges* changes = nullptr;
    vst::ProcessData data{};
    vst::AudioBusBuffers inBus{};
    vst::AudioBusBuffers outBus{};
    bool silentInput = false;  // zeros with the silence flags set
    int64_t position = 0;

private:
    const CHostAudio& m_signal;
    int32_t m_maxBlock;
    bool m_is64;
    int32_t m_lastFrames = 0;
    std::vector<float> m_in32[2], m_out32[2];
    std::vector<double> m_in64[2], m_out64[2];
    float* m_inPtr32[2];
    float* m_outPtr32[2];
    double* m_inPtr64[2];
    double* m_outPtr64[2];
    CHostEventList* m_events = nullptr;
};

// A host's audio thread: blocks of `blockSize` frames from `process` through
// the instance at the real-time pace of `sampleRate` until stopped.
class CHostAudioThread {
public:
    CHostAudioThread(CProcessRig& process, vst::IAudioProcessor* processor, double sampleRate, int32_t blockSize)
        : m_process(process), m_processor(processor), m_sampleRate(sampleRate), m_blockSize(blockSize) {}
    CHostAudioThread(const CHostAudioThread&) = delete;
    CHostAudioThread& operator=(const CHostAudioThread&) = delete;
    ~CHostAudioThread() { stop(); }

    void start();
    void stop();

    // Valid after stop.
    double cpu = 0.0;        // seconds of the thread's CPU time
    int64_t frames = 0;      // frames processed
    int64_t lateBlocks = 0;  // blocks begun more than a block's time late
    bool failed = false;     // a block was refused

private:
    void run();

    CProcessRig& m_process;
    vst::IAudioProcessor* m_processor;
    double m_sampleRate;
    int32_t m_blockSize;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The component state's size in bytes, or -1 when getState fails.
int64_t stateSize(vst::IComponent* component);

}  // namespace host
}  // namespace qel
