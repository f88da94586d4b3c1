/*
 * Drives a VST3 plug-in the way a host does: finds its effect class, creates and initialises an
 * instance, opens its editor and pushes stereo blocks through it. The instance must be open before
 * a view or a process rig uses its pointers. CProcessRig::start brings the processor into its
 * running state, process feeds it one block per call, and stop undoes start. CHostAudioThread
 * makes those process calls on its own thread, so the rig belongs to that thread until stop has
 * joined it.
 */
#include "HostPlugin.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "HostCommands.h"

namespace qel {
namespace host {

// The bound is tested before the unit is read, so an unterminated buffer isn't overrun. A
// surrogate pair gives two '?'.
std::string narrow(const vst::char16* s, int32_t maxUnits) {
    std::string out;
    for (int32_t i = 0; i < maxUnits && s[i]; ++i) out += s[i] < 0x80 ? char(s[i]) : '?';
    return out;
}

// Classes whose info can't be read are skipped. After false, info may hold the last class looked
// at.
bool findEffectClass(vst::IPluginFactory* factory, vst::PClassInfo& info) {
    const vst::int32 n = factory->countClasses();
    for (vst::int32 i = 0; i < n; ++i) {
        if (factory->getClassInfo(i, &info) != vst::kResultOk) continue;
        if (std::strncmp(info.category, vst::kVstAudioEffectClass, sizeof(info.category)) == 0) return true;
    }
    return false;
}

namespace {

// The result carries its own reference, which the caller must release.
template <class I>
I* query(vst::FUnknown* from) {
    void* obj = nullptr;
    if (from->queryInterface(I::iid.bytes, &obj) != vst::kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

}  // namespace

CPluginInstance::CPluginInstance() : host(new CHostApplication()), handler(new CHostComponentHandler()) {}

// close comes first: the plug-in may use the host application and the handler until it is
// terminated.
CPluginInstance::~CPluginInstance() {
    close();
    handler->release();
    host->release();
}

// A failure after creation goes through close, so the caller finds either an open instance or null
// pointers. units may stay null, as only the processor and the controller are required.
CErrorTrace* CPluginInstance::open(vst::IPluginFactory* factory, const char* classId) {
    close();
    void* obj = nullptr;
    if (factory->createInstance(classId, vst::IComponent::iid.bytes, &obj) != vst::kResultOk || !obj)
        return QEL_ERROR("createInstance of the effect class failed");
    component = static_cast<vst::IComponent*>(obj);
    processor = query<vst::IAudioProcessor>(component);
    controller = query<vst::IEditController>(component);
    units = query<vst::IUnitInfo>(component);
    if (!processor || !controller) {
        close();
        return QEL_ERROR("the instance is not a processor and an edit controller at once");
    }
    if (component->initialize(host) != vst::kResultOk) {
        close();
        return QEL_ERROR("initialize failed");
    }
    initialised = true;
    if (controller->setComponentHandler(handler) != vst::kResultOk) {
        close();
        return QEL_ERROR("setComponentHandler failed");
    }
    return nullptr;
}

// Does nothing without a component, so repeated calls are harmless. A component that failed to
// initialise is released but not terminated.
void CPluginInstance::close() {
    if (!component) return;
    if (initialised) {
        controller->setComponentHandler(nullptr);
        component->terminate();
    }
    initialised = false;
    if (units) units->release();
    if (controller) controller->release();
    if (processor) processor->release();
    component->release();
    component = nullptr;
    processor = nullptr;
    controller = nullptr;
    units = nullptr;
}

// After an error the view stays until close, the next open or the destructor frees it, and ms is
// left unwritten. The clock starts after close, so disposing of an earlier view isn't counted.
CErrorTrace* CEditorView::open(vst::IEditController* controller, vst::IPlugFrame* frame, uint64_t parent, double& ms,
                               double contentScale) {
    close();
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    view = controller->createView(vst::kEditor);
    if (!view) return QEL_ERROR("createView(\"editor\") returned null");
    // Set before attached, so that the view can already ask its frame for a resize while
    // attaching.
    if (frame && view->setFrame(frame) != vst::kResultTrue) return QEL_ERROR("setFrame failed");
    if (contentScale > 0.0) {
        void* obj = nullptr;
        if (view->queryInterface(vst::IPlugViewContentScaleSupport::iid.bytes, &obj) != vst::kResultOk || !obj)
            return QEL_ERROR("the view has no content scale support");
        auto* support = static_cast<vst::IPlugViewContentScaleSupport*>(obj);
        const vst::tresult answer = support->setContentScaleFactor(static_cast<float>(contentScale));
        support->release();
        if (answer != vst::kResultTrue)
            return QEL_ERROR("setContentScaleFactor(%1) was refused",
                             CString::fromFixed(std::llround(contentScale * 100.0), 2));
    }
    if (CErrorTrace* e = attach(parent)) return QEL_PASS(e);
    ms = msSince(start);
    return nullptr;
}

// Needs the view that open created; after detach it can attach that same view again.
CErrorTrace* CEditorView::attach(uint64_t parent) {
    if (view->attached(reinterpret_cast<void*>(uintptr_t(parent)), vst::kPlatformTypeX11EmbedWindowID) !=
        vst::kResultOk)
        return QEL_ERROR("attached to the host's window failed");
    m_attached = true;
    return nullptr;
}

CErrorTrace* CEditorView::detach() {
    // Cleared before the call, so close won't call removed a second time even if this one fails.
    m_attached = false;
    if (view->removed() != vst::kResultOk) return QEL_ERROR("removed failed");
    return nullptr;
}

void CEditorView::close() {
    if (!view) return;
    if (m_attached) view->removed();
    m_attached = false;
    view->setFrame(nullptr);
    view->release();
    view = nullptr;
}

// Keeps a reference to signal, which must outlive the rig. Buffers of both widths exist, but the
// buses point only at the chosen one. The vectors are not resized later, which keeps the raw
// channel pointers valid.
CProcessRig::CProcessRig(const CHostAudio& signal, int32_t maxBlock, bool is64Bit)
    : changes(new CHostParamChanges()),
      m_signal(signal),
      m_maxBlock(maxBlock),
      m_is64(is64Bit),
      m_events(new CHostEventList()) {
    for (int c = 0; c < 2; ++c) {
        m_in32[c].assign(size_t(maxBlock), 0.0f);
        m_out32[c].assign(size_t(maxBlock), 0.0f);
        m_in64[c].assign(size_t(maxBlock), 0.0);
        m_out64[c].assign(size_t(maxBlock), 0.0);
        m_inPtr32[c] = m_in32[c].data();
        m_outPtr32[c] = m_out32[c].data();
        m_inPtr64[c] = m_in64[c].data();
        m_outPtr64[c] = m_out64[c].data();
    }
    inBus.numChannels = 2;
    outBus.numChannels = 2;
    if (is64Bit) {
        inBus.channelBuffers64 = m_inPtr64;
        outBus.channelBuffers64 = m_outPtr64;
    } else {
        inBus.channelBuffers32 = m_inPtr32;
        outBus.channelBuffers32 = m_outPtr32;
    }
    data.processMode = vst::kRealtime;
    data.symbolicSampleSize = is64Bit ? vst::kSample64 : vst::kSample32;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    data.inputEvents = m_events;
}

CProcessRig::~CProcessRig() {
    changes->release();
    m_events->release();
}

// The arrangement and the setup have to be settled while the component is inactive, so activation
// comes after them. data.processMode follows the setup so that blocks carry the mode the processor
// was prepared for.
CErrorTrace* CProcessRig::start(vst::IAudioProcessor* processor, vst::IComponent* component, vst::int32 processMode) {
    vst::SpeakerArrangement in = vst::SpeakerArr::kStereo, out = vst::SpeakerArr::kStereo;
    if (processor->setBusArrangements(&in, 1, &out, 1) != vst::kResultTrue)
        return QEL_ERROR("stereo in and out refused");
    vst::ProcessSetup setup{processMode, data.symbolicSampleSize, m_maxBlock,
                            m_signal.sampleRate > 0.0 ? m_signal.sampleRate : 48000.0};
    if (processor->setupProcessing(setup) != vst::kResultOk) return QEL_ERROR("setupProcessing failed");
    data.processMode = processMode;
    if (component->setActive(1) != vst::kResultOk) return QEL_ERROR("setActive(1) failed");
    if (processor->setProcessing(1) != vst::kResultOk) return QEL_ERROR("setProcessing(1) failed");
    return nullptr;
}

void CProcessRig::stop(vst::IAudioProcessor* processor, vst::IComponent* component) {
    processor->setProcessing(0);
    component->setActive(0);
}

// A request above m_maxBlock is cut to it, and the position advances by the cut count. Parameter
// changes reach one block only, even if that block is refused.
vst::tresult CProcessRig::process(vst::IAudioProcessor* processor, int32_t frames) {
    if (frames > m_maxBlock) frames = m_maxBlock;
    const int64_t length = m_signal.frameCount();
    for (int c = 0; c < 2; ++c) {
        // The modulo sends a mono signal to both sides: for c = 1 and one channel, 1 % 1 is 0.
        const std::vector<double>* src =
            m_signal.channels.empty() ? nullptr : &m_signal.channels[size_t(c) % m_signal.channels.size()];
        for (int32_t i = 0; i < frames; ++i) {
            // Wraps at the signal's end: with length 1000 and position 990, i = 10 reads frame 0.
            const double v = silentInput || !src || length == 0 ? 0.0 : (*src)[size_t((position + i) % length)];
            m_in32[c][size_t(i)] = toFloatSample(v);
            m_in64[c][size_t(i)] = v;
            m_out32[c][size_t(i)] = 0.0f;
            m_out64[c][size_t(i)] = 0.0;
        }
    }
    // One bit per channel, so 3 (binary 11) marks both as silent.
    inBus.silenceFlags = silentInput ? 3 : 0;
    outBus.silenceFlags = 0;
    data.numSamples = frames;
    const vst::tresult r = processor->process(data);
    position += frames;
    m_lastFrames = frames;
    changes->clear();
    return r;
}

// Reads the width the processor wrote. The frame isn't checked and must lie within the last block.
double CProcessRig::output(int32_t channel, int32_t frame) const {
    return m_is64 ? m_out64[channel][size_t(frame)] : double(m_out32[channel][size_t(frame)]);
}

double CProcessRig::input(int32_t channel, int32_t frame) const {
    return m_is64 ? m_in64[channel][size_t(frame)] : double(m_in32[channel][size_t(frame)]);
}

// True before the first block, when m_lastFrames is still 0.
bool CProcessRig::outputFinite() const {
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < m_lastFrames; ++i)
            if (!std::isfinite(output(c, i))) return false;
    return true;
}

void CHostAudioThread::start() {
    m_thread = std::thread([this] { run(); });
}

// Harmless without a start or when repeated. The join is what makes the plain result fields
// readable from the caller's thread. m_stop stays set, so an object serves for one run.
void CHostAudioThread::stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
}

// Paces blocks against the start time rather than the previous block, so sleep errors don't add
// up. At 48000 Hz and 480 frames a block lasts 10 ms: the third is due at 20 ms and counts as late
// after 30 ms. A late thread catches up, since sleep_until returns at once for a past time.
void CHostAudioThread::run() {
    using Clock = std::chrono::steady_clock;
    const double cpuStart = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    const double blockSeconds = m_blockSize / m_sampleRate;
    while (!m_stop.load()) {
        const double due = double(frames) / m_sampleRate;
        if (std::chrono::duration<double>(Clock::now() - start).count() > due + blockSeconds) ++lateBlocks;
        if (m_process.process(m_processor, m_blockSize) != vst::kResultOk) {
            failed = true;
            break;
        }
        frames += m_blockSize;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(double(frames) / m_sampleRate)));
    }
    // Both readings must be taken on this thread, as they measure the calling thread's CPU time.
    cpu = threadCpuSeconds() - cpuStart;
}

int64_t stateSize(vst::IComponent* component) {
    auto* stream = new CHostMemoryStream();
    const vst::tresult r = component->getState(stream);
    const int64_t size = r == vst::kResultOk ? int64_t(stream->data.size()) : -1;
    stream->release();
    return size;
}

}  // namespace host
}  // namespace qel
