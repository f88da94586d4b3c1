/*
 * Joins a plug-in host to the audio graph. init builds the object tree, binds its services and
 * creates the root and output processes; finishInit then starts the listeners and switches
 * processing on and off once. For a host block, processBlock sorts the queued events, cuts the
 * block at their offsets and sends each chunk through convertInputs, the root process and
 * convertOutputs. Starts and stops are counted in one atomic word and carried out by runSwitches,
 * which waits for locks or leaves the rest to a later call. Channel counts and sample rate are
 * shared under the spin lock of m_audioEnv.
 */
#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CFFTObject.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/SampleLanes.h"
#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Other/CParamMessage.h"
#include "platform/CpuControl.h"
#include "platform/MainLoop.h"
#include "platform/System.h"

namespace qel {

namespace {

// The largest float held as a double, so that passAlteredSamples can compare 64-bit samples with
// it before any narrowing.
constexpr double kFloatMax = std::numeric_limits<float>::max();

// Sets flush-to-zero and denormals-are-zero for its lifetime when they are not
// both set, and restores the previous control word.
class CFtzScope {
public:
    // Scopes nest: runSwitches opens one and flushBlock another inside it. The inner one finds
    // both bits set, writes nothing and restores nothing, so the mode lasts until the outer scope
    // ends.
    CFtzScope() {
        m_saved = platform::fpControlRead();
        m_changed = (m_saved & platform::kFpFtzDaz) != platform::kFpFtzDaz;
        if (m_changed) platform::fpControlWrite(m_saved | platform::kFpFtzDaz);
    }
    ~CFtzScope() {
        if (m_changed) platform::fpControlWrite(m_saved);
    }
    // A copy would write the saved control word back a second time, possibly in the middle of
    // another scope.
    CFtzScope(const CFtzScope&) = delete;
    CFtzScope& operator=(const CFtzScope&) = delete;

private:
    uint32_t m_saved = 0;
    bool m_changed = false;
};

// Guards gInstanceCounter alone; the count of living instances has its own mutex.
CSpinLock gInstanceLock;
uint64_t gInstanceCounter = 0;

// Instances allocated and not yet freed. A new instance is counted before it
// takes pooled memory; the last one gives the memory back under the mutex.
std::mutex gInstancesMutex;
int32_t gInstances = 0;

void countInstance() {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    ++gInstances;
}

// After the last instance, the free memory of the pools, the caches and the
// FFT set-ups goes back to the system. No other thread uses them meanwhile: a
// new instance waits for the mutex, the loop's passes (timers, paints) for
// the main-thread role, the FFT builder in its hold, and no audio thread runs
// without an instance.
void uncountInstance() {
    {
        // The mutex is left again before the main-thread role is taken. Were it held while waiting
        // for the role, a thread that has the role and creates an instance would wait for the
        // mutex in countInstance, and neither could go on.
        std::lock_guard<std::mutex> lock(gInstancesMutex);
        if (--gInstances != 0) return;
    }
    platform::CMainThreadGuard role;
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    // Between the two locks a new instance may have been counted, so the count is tested again;
    // the memory then stays with that instance.
    if (gInstances != 0) return;
    CFFTObject::CBuilderHold hold;
    CFFTObject::freeIdle();
    memGiveBack();
    platform::releaseFreeHeap();
}

// Numbers start at 1 and are not reused when an instance goes, so each wrapper seeds its noise
// differently.
uint64_t takeInstanceNumber() {
    CSpinLockGuard guard(gInstanceLock);
    return ++gInstanceCounter;
}

inline uint64_t rot32(uint64_t x) { return (x >> 32) | (x << 32); }

// One 16-bit field of a step's output as a noise value in [-2^-42, 2^-42).
inline double noiseValue(uint64_t out, int shift) {
    // The field counts steps of 2^-57 up from -2^-42: 0 gives -2^-42, 0x8000 gives exactly 0 and
    // 0xFFFF gives 2^-42 - 2^-57.
    return static_cast<double>((out >> shift) & 0xFFFF) * 0x1p-57 - 0x1p-42;
}

// By offset, a program first, then in queue order.
bool eventBefore(const CAudioWrapperEvent& x, const CAudioWrapperEvent& y) {
    // With distinct `order` values no two events compare equal, so the result is fully determined
    // although std::sort is not stable. A program at offset 64 is applied before a parameter
    // change at 64, even when the change was queued first.
    if (x.offset != y.offset) return x.offset < y.offset;
    const bool xProgram = x.kind == CAudioWrapperEvent::kProgram;
    const bool yProgram = y.kind == CAudioWrapperEvent::kProgram;
    if (xProgram != yProgram) return xProgram;
    return x.order < y.order;
}

template <class T>
CErrorTrace* bindService(CObject* root, T** out, const char* path) {
    CErrorTrace* e = root->findObjectChecked(out, CString(path));
    return QEL_PASS(e);
}

}  // namespace

// The instance number is the seed. Five steps with their output thrown away spread it over all
// three state words before the first sample uses the noise. A constructor cannot return an error
// trace, so that of appCreateHook is printed and freed here.
CAudioWrapper::CAudioWrapper() {
    m_instanceNumber = takeInstanceNumber();
    m_noiseState[0] = m_instanceNumber;
    uint64_t unused = 0;
    for (int i = 0; i < 5; ++i) denormNoiseStep(m_noiseState, &unused);
    errorTracePrintFree(appCreateHook());
}

// Takes things down in the reverse order of their use: first the drain and the writers that refer
// to the parameter collector, then the listeners, then the two processes, then the object tree in
// which the services were found. The buffer pool goes last because the processes were created with
// it. It also has to work after an init that failed half-way, hence the null checks.
CAudioWrapper::~CAudioWrapper() {
    if (m_paramCollector) m_paramCollector->stopMainLoopDrain();
    for (CHostFactWriter* writer :
         {&m_offlineWriter, &m_oversamplingWriter, &m_latencyWriter, &m_bpmWriter, &m_recordingWriter})
        writer->unbind();
    m_ioChangeWriter.detachHostWriter();
    m_programWriter.detachHostWriter();
    m_switchWriter.detachHostWriter();
    m_programChangeListener.listen(nullptr, nullptr);
    delete m_winSizeListener;
    m_winSizeListener = nullptr;
    delete m_rootProcess;
    delete m_outputProcess;
    m_rootProcess = m_outputProcess = nullptr;
    if (m_rootObject) m_rootObject->destroy();
    m_rootObject = nullptr;
    appDestroyHook();
    if (m_bufferPool) poolDelete(m_bufferPool);
}

void* CAudioWrapper::operator new(size_t n) {
    countInstance();
    return memAlloc(n);
}

// The count is raised before the allocation, as in the throwing form, and taken back when no
// memory comes; otherwise the count would never reach zero again and the pools would keep their
// memory.
void* CAudioWrapper::operator new(size_t n, const std::nothrow_t&) noexcept {
    countInstance();
    void* p = memTryAlloc(n);
    if (!p) uncountInstance();
    return p;
}

// The object's own memory is freed before the count falls, so that the last instance's block is
// already back in the pool when uncountInstance gives the free memory to the system.
void CAudioWrapper::operator delete(void* p) noexcept {
    if (!p) return;
    memFree(p);
    uncountInstance();
}

// C++ calls this form only when the constructor throws after the nothrow new; it has to lower the
// count just as a normal delete does.
void CAudioWrapper::operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

// ---- set-up

CErrorTrace* CAudioWrapper::init() {
    // The order matters: the services are bound before the parameters are looked up through the
    // collector, and the buffer pool exists before the processes that receive it. Each failure
    // returns at once and leaves what was made so far to the destructor.
    const auto start = std::chrono::steady_clock::now();
    if (!CApplication::getInstance())
        return QEL_ERROR("@qelstr_CAudioWrapper_init_NoApp No application object created.");
    CErrorTrace* e = CApplication::initRootObject(CApplication::getInstance(), &m_rootObject, CString());
    if (e) return QEL_PASS(e);

    CObject* audio = nullptr;
    e = m_rootObject->findObjectChecked(&audio, CString("shared::audio"));
    if (e) return QEL_PASS(e);
    // The attribute names the type of object to create; whichever it is, it gets the name
    // "plugin", under which the service paths below find their objects.
    const CString tag = audio->getAttrString("plugin-tag");
    CObject* plugin = nullptr;
    e = m_rootObject->createChild(&plugin, tag, CString("plugin"), true);
    if (e) return QEL_PASS(e);
    e = m_rootObject->findObjectChecked(&m_pluginObject, CString("plugin"));
    if (e) return QEL_PASS(e);
    e = m_rootObject->findObjectChecked(&m_projectObject, CString("shared::project"));
    if (e) return QEL_PASS(e);

    m_appName = m_projectObject->getAttrString("app-name");
    m_appVendor = m_projectObject->getAttrString("app-vendor");
    if (m_appName.isEmpty()) return QEL_ERROR("@qelstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
    if (m_appVendor.isEmpty()) return QEL_ERROR("@qelstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");
    m_internalChannelCount = m_projectObject->getAttrInt("plugin-intchannel-count");
    // Checked here once, so later code can rely on 1 to 16 internal channels and, below, on 1 to 8
    // groups.
    if (m_internalChannelCount < 1 || m_internalChannelCount > 16)
        return QEL_ERROR(
            "@qelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' attribute value.");
    m_groupCount = m_projectObject->getAttrInt("plugin-group-count");
    if (m_groupCount < 1 || m_groupCount > 8)
        return QEL_ERROR("@qelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value.");
    e = acquirePluginCode(m_projectObject->getAttrString("plugin-code"));
    if (e) return QEL_PASS(e);
    e = parseVersion(m_projectObject->getAttrString("app-version"));
    if (e) return QEL_PASS(e);
    // An empty attribute means no tail. A text that is not a number still means a tail, of 0.4
    // seconds: "1.5" gives 1.5, "long" gives 0.4.
    const CString tail = m_projectObject->getAttrString("plugin-tail");
    m_hasTail = !tail.isEmpty();
    if (m_hasTail) {
        bool ok = false;
        m_tailSeconds = tail.toDouble(&ok);
        if (!ok) m_tailSeconds = 0.4;
    }

    // The chain stops at the first service that is not found, with its error in `e`; the pointers
    // after it are not assigned.
    if ((e = bindService(m_rootObject, &m_audioEnv, "plugin.audio-env")) ||
        (e = bindService(m_rootObject, &m_paramCollector, "plugin.param-collector")) ||
        (e = bindService(m_rootObject, &m_vizCollector, "plugin.viz-collector")) ||
        (e = bindService(m_rootObject, &m_interfaceBase, "plugin.interface-base")) ||
        (e = bindService(m_rootObject, &m_extParamList, "plugin.ext-param-list")) ||
        (e = bindService(m_rootObject, &m_ccTable, "plugin.cctable")) ||
        (e = bindService(m_rootObject, &m_paramRegistry, "plugin.param-registry")))
        return QEL_PASS(e);

    m_bufferPool = poolNew<CSampleBufferPool>();

    CAudioParamCollector* pc = m_paramCollector;
    auto param = [pc](const char* name) { return pc->findParam(CString("plugin.modMain.").concat(name)); };
    m_oversamplingModeParam = param("host-oversampling-mode");
    m_offlineParam = param("host-offline");
    m_latencyChangeParam = param("host-latency-change");
    m_trackNameParam = param("host-track-name");
    m_bypassParam = param("bypass-enable");
    m_autoOversamplingRtMode = m_projectObject->getAttrInt("auto-oversampling-rtmode");
    m_isVizAlwaysActive = m_projectObject->getAttrBool("is-viz-always-active");
    m_isSymmetricIO = m_projectObject->getAttrBool("is-symmetric-io");
    m_useHostBpm = m_projectObject->getAttrBool("use-host-bpm");
    if (m_useHostBpm) {
        m_hostBpm = -1.0;
        m_bpmParam = param("host-bpm");
    }
    m_useHostRecording = m_projectObject->getAttrBool("use-host-recording");
    if (m_useHostRecording) {
        m_hostRecording = false;
        m_recordingParam = param("host-rec");
    }
    // The writers are bound only now, after the parameters they write were looked up; the
    // destructor unbinds them while the collector still exists.
    m_offlineWriter.bind(pc, m_offlineParam);
    m_oversamplingWriter.bind(pc, m_oversamplingModeParam);
    m_latencyWriter.bind(pc, m_latencyChangeParam);
    m_bpmWriter.bind(pc, m_bpmParam);
    m_recordingWriter.bind(pc, m_recordingParam);
    m_ioChangeWriter.attachHostWriter(pc);
    m_programWriter.attachHostWriter(pc);
    m_switchWriter.attachHostWriter(pc);

    CAudioProcessDefBase* mainDef = nullptr;
    e = m_rootObject->findObjectChecked(&mainDef, CString("shared::audio.modMain"));
    if (e) return QEL_PASS(e);
    m_rootProcessName = "plugin.modMain";
    // Slots for groups not in use yet and the spare workers their terminals
    // share are made at the host's start.
    m_audioEnv->deferSpares = true;
    // deferSpares is set before both createProcess calls and stays set through finishInit, until
    // reserveForProcessing clears it and has the two processes make what they put off.
    e = mainDef->createProcess(&m_rootProcess, m_rootProcessName, m_audioEnv, m_paramCollector, 0, 0, m_bufferPool,
                               false, false);
    if (e) return QEL_PASS(e);
    CAudioProcessDefBase* outDef = nullptr;
    e = m_rootObject->findObjectChecked(&outDef, CString("shared::audio.modOutput"));
    if (e) return QEL_PASS(e);
    m_outputProcessName = "plugin.modOutput";
    e = outDef->createProcess(&m_outputProcess, m_outputProcessName, m_audioEnv, m_paramCollector, 0, 0, m_bufferPool,
                              false, false);
    if (e) return QEL_PASS(e);
    // The cast also gives null for a null process, so one test covers a missing output process and
    // one of the wrong type.
    if (!dynamic_cast<CModOutput*>(m_outputProcess))
        return QEL_ERROR(
            "@qelstr_CAudioWrapper_init_InvalidOutProcessType Output process object 'shared::audio.modOutput' is not "
            "of required 'CModOutput' type.");

    m_windowSizeParam = param("main-window-size");
    m_useWindowResizing = m_projectObject->getAttrBool("use-window-resizing");
    initWindowSize();
    // The size read from the parameter comes after the initial one and replaces it, and the
    // listener starts last, so it reports only changes made after both.
    if (m_useWindowResizing) {
        updateWindowSizeFromParam();
        m_winSizeListener = new CWinSizeParamListener(this);
        m_winSizeListener->listen(m_paramCollector, m_windowSizeParam);
    }
    m_useSidechain = m_projectObject->getAttrBool("use-sidechain");
    if (m_useSidechain) {
        m_sidechainParam = param("io-params.sidechain");
        m_sidechainMuteParam = param("io-params.sidechain-mute");
    }
    m_useRouting = m_projectObject->getAttrBool("use-routing");
    // Mid-side depends on routing: without routing it is forced off and its attribute is not read.
    if (m_useRouting) {
        m_useMidSide = m_projectObject->getAttrBool("use-mid-side");
        m_inChannelNamesParam = param("io-params.in-channel-names");
        m_groupNamesParam = param("io-params.group-names");
        m_inRoutingParam = param("io-params.in-routing");
        m_groupingParam = param("io-params.grouping");
        m_outRoutingParam = param("io-params.out-routing");
        if (m_useMidSide) m_msPairsParam = param("io-params.ms-pairs");
    } else {
        m_useMidSide = false;
    }
    m_useDenorm = m_projectObject->getAttrBool("use-denorm");
    m_paramRegistry->setRoutingInfoProvider(this);

    // The two ends of the graph: convertInputs puts the host's samples into the entries of
    // m_rootInputLink, and convertOutputs reads what m_outputProcess gathered after the root
    // process ran.
    m_rootInputLink = m_rootProcess->addOutputLink(0, 0);
    m_rootProcess->addInput(m_outputProcess, 0, 0);

    for (int32_t i = 0; i < m_extParamList->getCount(); ++i) {
        CAudioExtParam* ext = m_extParamList->getItem(i);
        ext->setHostBridge(this);
        ext->setHostIndex(i);
        // The index is found in two steps, by the parameter's address and then by element and
        // group packed into one key: element 2 in group 3 gives 2 << 8 | 3 = 515. The group must
        // stay below 256, or it would run into the element's bits.
        m_extParamIndex.findOrInsert(reinterpret_cast<uintptr_t>(ext->getParam()))
            ->value.findOrInsert(ext->getElementIndex() << 8 | ext->getGroup())
            ->value = i;
    }

    {
        CSpinLockGuard guard(m_audioEnv->spinLock);
        // Starts as one channel in and one out with the change flag raised, so the first
        // syncInputFormat gives the root link a format even when the host never sets channel
        // counts.
        m_inputChannelCount = 1;
        m_outputChannelCount = 1;
        m_sidechainChannelCount = 0;
        m_ioChanged = true;
    }
    m_blockInputCount = 1;
    m_blockOutputCount = 1;
    m_blockSidechainCount = 0;
    // Reserved ahead so that queueing up to kEventCapacity events does not have to grow the array
    // during a block; emptying it with resize(0) is meant to keep that room.
    m_eventQueue.reserve(kEventCapacity);
    updateOversampling(false);

    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[96];
    std::snprintf(line, sizeof line, "CAudioWrapper init time: %.4f s @ %.4f s", took, appSecondsSinceLoad());
    logLine(line);
    return nullptr;
}

// Packs exactly four characters with the first in the highest byte, whatever the machine's byte
// order: "abcd" gives 0x61626364. The bytes are read as unsigned, since a negative char would
// spread its sign over the upper bits.
CErrorTrace* CAudioWrapper::acquirePluginCode(const CString& text) {
    if (text.length() != 4)
        return QEL_ERROR("@qelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string '%1'.",
                         text);
    const auto* c = reinterpret_cast<const unsigned char*>(text.c8());
    m_pluginCode = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | uint32_t(c[3]);
    return nullptr;
}

CErrorTrace* CAudioWrapper::parseVersion(const CString& text) {
    CStringArray parts;
    text.split('.', parts, false, true);
    int32_t numbers[3] = {0, 0, 0};
    bool valid = parts.count() == 2 || parts.count() == 3;
    for (int32_t i = 0; valid && i < parts.count(); ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(-1, &ok);
        if (!ok) numbers[i] = -1;
        valid = numbers[i] >= 0;
    }
    if (!valid)
        return QEL_ERROR(
            "@qelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '%1'.", text);
    m_versionMajor = numbers[0];
    m_versionMinor = numbers[1];
    m_versionPatch = numbers[2];
    return nullptr;
}

// Expects a successful init. The collector is bound and its drain runs before the short start and
// stop, which send one-sample blocks through the graph and reset it. m_initialised is set last,
// when all this is done.
void CAudioWrapper::finishInit() {
    m_interfaceBase->setDataProvider(this);
    m_programChangeListener.listen(m_paramRegistry, nullptr);
    m_paramCollector->bindAll();
    m_paramCollector->startMainLoopDrain();
    // The blocks for the host's channels wait for the host's own start.
    startProcessing(false);
    stopProcessing();
    m_initialised = true;
}

// ---- host facts

int32_t CAudioWrapper::getInputChannelCount() {
    // Before init has found m_audioEnv there is no lock to take, and the field is read directly;
    // the other getters do the same, with a default for the rate.
    if (!m_audioEnv) return m_inputChannelCount;
    CSpinLockGuard guard(m_audioEnv->spinLock);
    return m_inputChannelCount;
}

int32_t CAudioWrapper::getOutputChannelCount() {
    if (!m_audioEnv) return m_outputChannelCount;
    CSpinLockGuard guard(m_audioEnv->spinLock);
    return m_outputChannelCount;
}

int32_t CAudioWrapper::getSidechainChannelCount() {
    if (!m_audioEnv) return m_sidechainChannelCount;
    CSpinLockGuard guard(m_audioEnv->spinLock);
    return m_sidechainChannelCount;
}

double CAudioWrapper::getSampleRate() {
    if (!m_audioEnv) return CAudioEnv::kDefaultSampleRate;
    CSpinLockGuard guard(m_audioEnv->spinLock);
    return m_audioEnv->sampleRate;
}

// `inputs` includes the sidechain channels and is limited first, because the sidechain's limit
// follows from it: at least one main input remains. With 4 inputs, a sidechain of 6 becomes 3;
// with 1 input it becomes 0.
void CAudioWrapper::setChannelCounts(int32_t inputs, int32_t outputs, int32_t sidechain) {
    inputs = inputs < 1 ? 1 : inputs > kMaxHostChannels ? kMaxHostChannels : inputs;
    outputs = outputs < 1 ? 1 : outputs > kMaxHostChannels ? kMaxHostChannels : outputs;
    sidechain = sidechain < 0 ? 0 : sidechain > inputs - 1 ? inputs - 1 : sidechain;
    // The block counts are set even if the lock is not available below, so processBlock reads the
    // host's buffers by the layout the host has just given.
    m_blockInputCount = inputs;
    m_blockOutputCount = outputs;
    m_blockSidechainCount = sidechain;
    // Only this thread writes the shared counts: it reads them without the lock.
    if (inputs == m_inputChannelCount && outputs == m_outputChannelCount && sidechain == m_sidechainChannelCount)
        return;
    // The calling thread does not wait for the lock. When it is taken, the shared counts keep
    // their old values, so the next call with the same arguments finds the difference again and
    // retries.
    CSpinTryGuard guard(m_audioEnv->spinLock);
    if (!guard.owns()) return;
    m_inputChannelCount = inputs;
    m_outputChannelCount = outputs;
    m_sidechainChannelCount = sidechain;
    m_ioChanged = true;
}

void CAudioWrapper::setInputFormat(bool is64Bit, bool interleaved) {
    m_inputIs64Bit = is64Bit;
    m_inputInterleaved = interleaved;
}

void CAudioWrapper::setSidechainFormat(bool is64Bit, bool interleaved) {
    m_sidechainIs64Bit = is64Bit;
    m_sidechainInterleaved = interleaved;
}

void CAudioWrapper::setOutputFormat(bool is64Bit, bool interleaved) {
    m_outputIs64Bit = is64Bit;
    m_outputInterleaved = interleaved;
}

void CAudioWrapper::setSampleRate(double rate) {
    {
        // The lock covers only the comparison and the store. The flag makes the next
        // syncInputFormat hand the new rate to the root link, and the processes prepare for it
        // after the lock is left.
        CSpinLockGuard guard(m_audioEnv->spinLock);
        if (rate == m_audioEnv->sampleRate) return;
        m_audioEnv->sampleRate = rate;
        m_ioChanged = true;
    }
    if (m_rootProcess) m_rootProcess->prepareRate(rate);
    if (m_outputProcess) m_outputProcess->prepareRate(rate);
    m_interfaceBase->updateSampleRate(kParamMessageAllClients);
}

// ---- start and stop

void CAudioWrapper::startProcessing() { startProcessing(true); }

// Reserving comes before the request because runSwitches itself sends a block through the graph,
// which already takes pooled buffers.
void CAudioWrapper::startProcessing(bool reserveBlocks) {
    if (reserveBlocks) reserveForProcessing();
    requestProcessing(true);
    runSwitches(true);
}

void CAudioWrapper::stopProcessing() {
    requestProcessing(false);
    runSwitches(true);
}

void CAudioWrapper::reserveForProcessing() {
    // Blocks for every host channel through the graph (of whole chunks and
    // of the shortest host blocks) and links, made before the blocks run.
    const int32_t blocks = kMaxHostChannels * kChunkBlocksPerChannel;
    sampleBufferReserve(m_bufferPool, uint32_t(kMaxChunk) * sizeof(double), blocks);
    sampleBufferReserve(m_bufferPool, uint32_t(CSampleBufferPool::kBucketBytes), blocks);
    memPoolReserve(sizeof(CAudioProcessLink), blocks);
    // Done once, at the first start with reservation; clearing the flag makes later starts skip
    // it.
    if (m_audioEnv->deferSpares) {
        m_audioEnv->deferSpares = false;
        m_rootProcess->makeDeferredSpares();
        m_outputProcess->makeDeferredSpares();
    }
}

// Bit 0 of the word is the state last asked for, the bits above it the number of switches still to
// run. From 0, "on" gives 3 (one switch), "off" then gives 4 (two), "on" gives 7 (three). Asking
// for the state already requested changes nothing.
void CAudioWrapper::requestProcessing(bool on) {
    uint32_t word = m_switchRequests.load(std::memory_order_acquire);
    for (;;) {
        if (bool(word & 1u) == on) return;
        uint32_t switches = (word >> 1) + 1;
        // A fourth switch would undo the third, so the pair is dropped: 4 becomes 2. The final
        // state stays the same, as only the parity counts, and the switch that runSwitches may be
        // carrying out just now remains counted.
        if (switches > 3) switches -= 2;
        if (m_switchRequests.compare_exchange_weak(word, (switches << 1) | (on ? 1u : 0u), std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
            return;
    }
}

// Zero means that nothing is left for runSwitches. One switch and three notices of which one is
// delivered give 1 + 3 - 1 = 3.
int32_t CAudioWrapper::pendingSwitchWork() const {
    return int32_t(m_switchRequests.load(std::memory_order_acquire) >> 1) + m_noticeCount - m_noticeNext;
}

bool CAudioWrapper::runSwitches(bool wait) {
    // A quick exit for the usual case, before the floating-point control word is touched. The
    // notice fields are not atomic, so two threads must not run this method at once.
    if (m_noticeNext == m_noticeCount && (m_switchRequests.load(std::memory_order_acquire) >> 1) == 0) return true;
    CFtzScope ftz;
    CLogAudioScope audioThread;
    for (;;) {
        // A switch follows once the last one's deliveries are made.
        if (!deliverNotices(wait)) break;
        if ((m_switchRequests.load(std::memory_order_acquire) >> 1) == 0) return true;
        // The switch is taken off the count only after it was made. If the lock was not available
        // it stays counted, and a later call repeats it.
        if (!switchOnce(wait)) break;
        // Requests meanwhile never take the count below one.
        m_switchRequests.fetch_sub(2u, std::memory_order_acq_rel);
    }
    // Reached only when something could not be had without waiting. The post asks for another try,
    // and the false result tells the caller that work remains.
    m_switchWriter.post();
    return false;
}

// Makes one switch by inverting isProcessing rather than by reading the requested state; since
// each counted switch inverts it once, the last one ends at the state in bit 0. A failed try for
// the lock returns before anything has changed, so the whole call can be repeated.
bool CAudioWrapper::switchOnce(bool wait) {
    bool on = false;
    {
        CSpinLock& lock = m_audioEnv->spinLock;
        if (wait)
            lock.lock();
        else if (!lock.tryLock())
            return false;
        on = !m_audioEnv->isProcessing;
        m_audioEnv->isProcessing = on;
        lock.unlock();
    }
    m_noticeCount = m_noticeNext = 0;
    if (on) {
        m_notices[m_noticeCount++] = CNotice::kStartViz;
        if (!m_isVizAlwaysActive) m_notices[m_noticeCount++] = CNotice::kClearClient;
        // The result is not needed here: notices that were refused stay in m_notices, and
        // runSwitches delivers them before it makes the next switch or reports that it is done.
        deliverNotices(wait);
        flushBlock(!wait);
        return true;
    }
    // The last one-sample block runs before the resets; run after them, it would leave fresh state
    // in processes that had just been cleared.
    flushBlock(!wait);
    m_rootProcess->reset();
    m_outputProcess->reset();
    // With the analysis always active it is not stopped but only cleared, and only after the
    // requests are flushed; otherwise it is stopped first and then the requests are flushed.
    if (!m_isVizAlwaysActive) m_notices[m_noticeCount++] = CNotice::kStopViz;
    m_notices[m_noticeCount++] = CNotice::kFlushRequests;
    if (m_isVizAlwaysActive) m_notices[m_noticeCount++] = CNotice::kClearClient;
    deliverNotices(wait);
    return true;
}

// Goes on from m_noticeNext and stops at the first notice that is refused, so the order is kept
// and none is delivered twice. Both indices return to zero only when all are delivered.
bool CAudioWrapper::deliverNotices(bool wait) {
    for (; m_noticeNext < m_noticeCount; ++m_noticeNext) {
        bool done = true;
        switch (m_notices[m_noticeNext]) {
            case CNotice::kStartViz:
                done = m_interfaceBase->startViz(kParamMessageAllClients, wait);
                break;
            case CNotice::kStopViz:
                done = m_interfaceBase->stopViz(kParamMessageAllClients, wait);
                break;
            case CNotice::kClearClient:
                done = m_interfaceBase->clearClient(wait);
                break;
            case CNotice::kFlushRequests:
                done = m_vizCollector->flushRequests(wait);
                break;
        }
        if (!done) return false;
    }
    m_noticeCount = m_noticeNext = 0;
    return true;
}

// ---- events

void CAudioWrapper::onEvent(const CAudioWrapperEvent&) {}

void CAudioWrapper::onExtParamEvent(const CAudioWrapperEvent& event) {
    if (CAudioExtParam* ext = m_extParamList->getItem(event.index)) ext->setNormalizedOnAudio(event.value);
}

// The order within one offset comes from eventBefore, so a program request is made before the
// parameter changes that share its offset. An event of another kind is passed over.
void CAudioWrapper::applyEvent(const CAudioWrapperEvent& event) {
    if (event.kind == CAudioWrapperEvent::kParamChange)
        onExtParamEvent(event);
    else if (event.kind == CAudioWrapperEvent::kProgram)
        requestProgramOnAudio(event.index);
    else if (event.kind == CAudioWrapperEvent::kPlain)
        onEvent(event);
}

void CAudioWrapper::sortEvents() {
    // std::sort works in place (qsort may take a heap buffer).
    const int32_t count = m_eventQueue.count();
    if (count > 1) {
        CAudioWrapperEvent* events = m_eventQueue.data();
        // The position in the queue becomes the last criterion of eventBefore: two changes of one
        // parameter at the same offset keep their order and the later value wins.
        for (int32_t i = 0; i < count; ++i) events[i].order = i;
        std::sort(events, events + count, eventBefore);
    }
    // Also done for an empty queue, since processBlock and flushBlock read the cursor from zero.
    m_eventCursor = 0;
    m_blockPosition = 0;
}

// ---- blocks

void CAudioWrapper::beginSubBlock(bool first, int32_t length) {
    // Only the first sub-block of a block takes the time and the main side's changes; those after
    // an event within the block just tell the collector that a new sub-block begins.
    if (!first) {
        m_paramCollector->beginSubBlock();
        return;
    }
    // The block's time and the main side's changes in one try: a reply of a
    // later time then means that a block took the changes made before it.
    // Held by the other side, both wait for a later block.
    CAudioVizCollector::CBlockStart requests;
    CAudioParamChangeList* changes = nullptr;
    CSpinLock& lock = m_audioEnv->spinLock;
    const bool taken = lock.tryLock();
    if (taken) {
        m_vizCollector->takeBlockStart(length, requests);
        onBlockTimeTaken();
        changes = m_paramCollector->takePendingLocked();
        lock.unlock();
    }
    // Runs outside the lock to keep it short, and also when the lock was not had; `requests` is
    // then as it was constructed.
    m_vizCollector->finishBlockStart(requests);
    if (taken) m_paramCollector->applyTakenChanges(changes);
}

// Returns true only when the link was given a new format. On the audio thread a busy lock means
// false with m_ioChanged still raised, so a later block picks the change up.
bool CAudioWrapper::syncInputFormat(bool onAudio) {
    CSpinLock& lock = m_audioEnv->spinLock;
    if (!onAudio)
        lock.lock();
    else if (!lock.tryLock())
        return false;
    // The flag is cleared in the same locked section that copies the counts and the rate; a change
    // made after it raises the flag again and is not lost.
    const bool changed = m_ioChanged;
    m_ioChanged = false;
    const int32_t count = m_inputChannelCount;
    const double rate = m_audioEnv->sampleRate;
    lock.unlock();
    if (!changed) return false;
    // The audio thread only posts a message, while the other side tells the interface directly.
    if (onAudio)
        m_ioChangeWriter.post();
    else
        m_interfaceBase->updateIOChannelCounts(kParamMessageAllClients);
    CAudioChannelDesc descs[kMaxHostChannels];
    for (int32_t i = 0; i < count; ++i) descs[i] = CAudioChannelDesc{i, 0, 0, 0, nullptr, nullptr};
    m_rootInputLink->setFormat(descs, count, rate);
    return true;
}

void CAudioWrapper::onIoChanged() {
    m_interfaceBase->updateIOChannelCounts(kParamMessageAllClients);
    updateRouting(true, CAudioParamChangeContext());
}

void CAudioWrapper::CProgramWriter::applyHostWrite() {
    // The program index travels as a double, which holds each int32_t exactly. The write's
    // sequence number goes along to show which parameter values the host sent after it.
    double value = 0.0;
    bool audioHolds = false;
    if (takeAudioWrite(value, audioHolds)) m_owner->applyHostProgram(int32_t(value), writeSequence());
}

// Loads a program without losing values the host sent after it. With program sequence 10, a
// parameter sent at 12 is held during the load and keeps its value, while one sent at 8 takes the
// program's value. A program that is already current is not loaded again.
void CAudioWrapper::applyHostProgram(int32_t index, uint64_t sequence) {
    if (!m_paramRegistry || index == m_paramRegistry->getCurrentProgram()) return;
    CArray<CAudioExtParam*> held;
    for (int32_t i = 0; i < m_extParamList->getCount(); ++i) {
        CAudioExtParam* ext = m_extParamList->getItem(i);
        if (ext && ext->sentSequence() > sequence) {
            ext->holdHostValue();
            held.add(ext);
        }
    }
    // One list: the audio side takes the program and the host's later values
    // together, never the program's values for those alone.
    CAudioParamChangeList* changes = CAudioParamChangeList::create();
    CAudioParamChangeContext context;
    context.collect = changes;
    // The registry only compares a source's address with the wrapper's.
    m_paramRegistry->setCurrentProgram(index, reinterpret_cast<CObject*>(this), context);
    for (int32_t i = 0; i < held.count(); ++i) held[i]->releaseHostValue(changes);
    // Passed by address so that the collector can take the list over; one that is still set
    // afterwards was not taken and is destroyed here.
    m_paramCollector->queueChangeList(&changes);
    if (changes) CAudioParamChangeList::destroy(changes);
    // Values the host sent while the program loaded: looked for once its
    // changes are queued, they follow them to the audio side.
    for (int32_t i = 0; i < m_extParamList->getCount(); ++i) {
        CAudioExtParam* ext = m_extParamList->getItem(i);
        CAudioExtParam** end = held.data() + held.count();
        // Those in `held` were released into the list already; this finds only parameters whose
        // sequence passed the program's after the first loop, for instance one sent at 14 during
        // the load.
        if (ext && ext->sentSequence() > sequence && std::find(held.data(), end, ext) == end)
            ext->releaseHostValue(nullptr);
    }
}

// The block is counted in bytes, `length` doubles. It goes on to an entry of the root link, or
// convertInputs releases it when there is no entry for it.
double* CAudioWrapper::takeBuffer(int32_t length) {
    return static_cast<double*>(sampleBufferAcquire(m_bufferPool, uint32_t(length) * sizeof(double)));
}

// The format and counts of the block must be set, and its events queued, before this call. The
// latency is noted at the start and compared at the end, so a change is reported once per host
// block, however many chunks it had.
void CAudioWrapper::processBlock(const void* const* inputs, void* const* outputs, int32_t sampleCount) {
    CFtzScope ftz;
    CLogAudioScope audioThread;
    const int32_t latency = m_audioEnv->latencySamples;
    const int32_t count = m_eventQueue.count();
    const int32_t length = sampleCount > 0 ? sampleCount : 0;
    for (int32_t i = 0; i < count; ++i) {
        CAudioWrapperEvent& ev = m_eventQueue[i];
        // No offset is negative after this, and chunks end at the next event, so an event is never
        // behind m_blockPosition and the distance below is at least 1.
        ev.offset = ev.offset < 0 ? 0 : ev.offset > length ? length : ev.offset;
    }
    sortEvents();
    syncInputFormat(true);

    // The host's inputs hold the main channels first; the sidechain follows them as slots
    // mainCount and up, but is read from its own buffers.
    const int32_t sidechainCount = m_blockSidechainCount;
    const int32_t mainCount = m_blockInputCount - sidechainCount;
    m_hostInputs = inputs;
    m_mainInputCount = mainCount;

    bool first = true;
    int32_t done = 0;
    int32_t remaining = length;
    // Each round applies the events due at the current position and then runs up to the next
    // event, at most kMaxChunk samples. With 256 samples, events at 0 and 100 and a kMaxChunk of
    // 256 or more, the chunks are 100 and 156 long.
    while (remaining > 0) {
        int32_t chunk = remaining < kMaxChunk ? remaining : kMaxChunk;
        int32_t applied = 0;
        while (m_eventCursor < count) {
            const CAudioWrapperEvent& ev = m_eventQueue[m_eventCursor];
            if (ev.offset != m_blockPosition) {
                const int32_t distance = ev.offset - m_blockPosition;
                if (distance < chunk) chunk = distance;
                break;
            }
            applyEvent(ev);
            ++m_eventCursor;
            ++applied;
        }
        // A new sub-block begins at the start and wherever events were applied. A chunk that was
        // cut only by kMaxChunk continues the current one.
        if (applied > 0 || first) {
            beginSubBlock(first, chunk);
            first = false;
        }
        convertInputs(inputs, chunk, done, m_inputInterleaved, m_inputIs64Bit, 0, mainCount);
        if (sidechainCount > 0)
            convertInputs(m_sidechainBuffers, chunk, done, m_sidechainInterleaved, m_sidechainIs64Bit, mainCount,
                          sidechainCount);
        m_rootProcess->process();
        convertOutputs(outputs, chunk, done);
        m_blockPosition += chunk;
        // The clock moves only after the chunk is converted and processed, so the processes see
        // the time of its first sample.
        m_audioEnv->advanceClock(chunk);
        done += chunk;
        remaining -= chunk;
    }

    // The host's pointers are kept only for passAlteredSamples during this call and must not be
    // used after it.
    m_hostInputs = nullptr;
    if (m_audioEnv->latencySamples != latency) onLatencyChanged(true);
    m_eventQueue.resize(0);
}

// For a call that brings events but no audio: all of them are applied in sorted order whatever
// their offset, and the graph does not run.
void CAudioWrapper::processWithoutSamples() {
    CLogAudioScope audioThread;
    sortEvents();
    const int32_t count = m_eventQueue.count();
    for (int32_t i = 0; i < count; ++i) applyEvent(m_eventQueue[i]);
    m_eventQueue.resize(0);
    m_paramCollector->beginSubBlock();
}

// Sends one silent sample per input channel through the graph, so that a format change, parameter
// changes and a start or stop take effect without a host block. The output is gathered and
// released but given to nobody.
void CAudioWrapper::flushBlock(bool onAudio) {
    CFtzScope ftz;
    CLogAudioScope audioThread;
    syncInputFormat(onAudio);
    sortEvents();
    const int32_t count = m_eventQueue.count();
    while (m_eventCursor < count && m_eventQueue[m_eventCursor].offset <= 0) applyEvent(m_eventQueue[m_eventCursor++]);
    beginSubBlock(true, 1);
    // Written only by the thread that processes, which this one holds off.
    const int32_t inputCount = m_inputChannelCount;
    for (int32_t i = 0; i < inputCount; ++i) {
        double* b = takeBuffer(1);
        b[0] = 0.0;
        if (CAudioChannelDesc* entry = m_rootInputLink->findEntry(i)) entry->buffer = b;
    }
    // Must agree with the one-sample buffers above; the length of the last host chunk would make
    // the processes read past them.
    m_rootInputLink->blockLength = 1;
    const int32_t latency = m_audioEnv->latencySamples;
    m_rootProcess->process();
    m_outputProcess->gatherInputs();
    m_outputProcess->releaseBlockBuffers();
    m_audioEnv->advanceClock(1);
    if (m_audioEnv->latencySamples != latency) onLatencyChanged(onAudio);
    m_eventQueue.resize(0);
}

// Fills one buffer per channel and hands it to the root link. A channel without host data still
// gets a buffer, of noise or zeros, so the graph does not meet the previous chunk's samples.
void CAudioWrapper::convertInputs(const void* const* buffers, int32_t length, int32_t offset, bool interleaved,
                                  bool is64Bit, int32_t firstSlot, int32_t channelCount) {
    // Interleaved data lies in the first buffer alone. With a single channel its layout is the
    // same as separate buffers, so that case takes the simpler path below.
    const void* frames = interleaved && buffers ? buffers[0] : nullptr;
    for (int32_t i = 0; i < channelCount; ++i) {
        double* b = takeBuffer(length);
        const void* p = nullptr;
        if (!interleaved)
            p = buffers ? buffers[i] : nullptr;
        else if (frames && channelCount == 1)
            p = frames;
        if (p) {
            if (is64Bit) {
                const double* src = static_cast<const double*>(p) + offset;
                if (m_useDenorm)
                    addDenormNoise64(m_noiseState, src, b, length);
                else
                    for (int32_t k = 0; k < length; ++k) b[k] = src[k];
            } else {
                const float* src = static_cast<const float*>(p) + offset;
                if (m_useDenorm)
                    addDenormNoise32(m_noiseState, src, b, length);
                else
                    widenLanes(b, src, length);
            }
        } else if (frames) {
            // Widened so that the index is computed in 64 bits. With two channels, offset 100, k =
            // 3 and i = 1, it is (100 + 3) * 2 + 1 = 207.
            const int64_t stride = channelCount;
            if (is64Bit) {
                const double* src = static_cast<const double*>(frames);
                for (int32_t k = 0; k < length; ++k) b[k] = src[(offset + k) * stride + i];
            } else {
                const float* src = static_cast<const float*>(frames);
                for (int32_t k = 0; k < length; ++k) b[k] = double(src[(offset + k) * stride + i]);
            }
            // Source and destination are the same buffer here, which works because each sample is
            // read before it is written.
            if (m_useDenorm) addDenormNoise64(m_noiseState, b, b, length);
        } else if (m_useDenorm) {
            fillDenormNoise(m_noiseState, b, length);
        } else {
            for (int32_t k = 0; k < length; ++k) b[k] = 0.0;
        }
        // The number of non-finite samples is stored with the block, and the number of all altered
        // ones per input slot, where convertOutputs looks for it in the same chunk.
        sampleBlockReplaced(b) = static_cast<uint32_t>(limitInputSamples(b, length, m_alteredSamples[firstSlot + i]));
        // The entry takes the buffer over. The block counts can be ahead of the link's format when
        // the lock was busy; a buffer for a channel not yet in the link is released here, as
        // nobody else would.
        if (CAudioChannelDesc* entry = m_rootInputLink->findEntry(firstSlot + i)) {
            entry->buffer = b;
        } else {
            refBlockRelease(b);
        }
        m_rootInputLink->blockLength = length;
    }
}

void CAudioWrapper::convertOutputs(void* const* outputs, int32_t length, int32_t offset) {
    const int32_t channels = m_blockOutputCount;
    // Samples of this chunk already written, by output channel. Slots with the same channel are
    // placed one after another, not mixed: once the first has filled the chunk, `n` is 0 for the
    // second and it is skipped.
    int32_t fill[kMaxHostChannels] = {};
    m_outputProcess->gatherInputs();
    const CAudioProcessPort* port = m_outputProcess->findPort(0);
    const int32_t blockLength = m_outputProcess->getBlockLength();
    const int32_t slotCount = port ? port->slotCount : 0;
    for (int32_t s = 0; outputs && s < slotCount; ++s) {
        const int32_t c = port->slots[s].channel;
        const double* src = port->slotSource[s] ? port->slotSource[s]->buffer : nullptr;
        if (c < 0 || c >= channels || !src) continue;
        const int32_t h = fill[c];
        int32_t n = length - h;
        if (blockLength < n) n = blockLength;
        if (n <= 0) continue;
        // An input sample that was replaced before processing is passed through from the host
        // instead. Only main inputs have an output of the same number, so sidechain channels are
        // left out.
        if (c < m_mainInputCount && m_alteredSamples[c] > 0) {
            passAlteredSamples(outputs, c, channels, offset + h, src, n);
        } else if (m_outputInterleaved) {
            void* frames = outputs[0];
            if (frames) {
                // The position of the first frame for this channel: offset 100, nothing written
                // yet, two channels and c = 1 give 201.
                const int64_t base = int64_t(offset + h) * channels + c;
                if (m_outputIs64Bit)
                    for (int32_t k = 0; k < n; ++k) static_cast<double*>(frames)[base + int64_t(k) * channels] = src[k];
                else
                    for (int32_t k = 0; k < n; ++k)
                        static_cast<float*>(frames)[base + int64_t(k) * channels] = float(src[k]);
            }
        } else if (void* dst = outputs[c]) {
            if (m_outputIs64Bit)
                for (int32_t k = 0; k < n; ++k) static_cast<double*>(dst)[offset + h + k] = src[k];
            else
                narrowLanes(static_cast<float*>(dst) + offset + h, src, n);
        }
        fill[c] = h + n;
    }
    // The sources point into these buffers, so they are released only after the copying, and
    // before the early return, so that a call without outputs releases them too.
    m_outputProcess->releaseBlockBuffers();
    if (!outputs) return;
    for (int32_t c = 0; c < channels; ++c) {
        if (m_outputInterleaved) {
            void* frames = outputs[0];
            if (!frames) continue;
            // What no slot has filled is set to zero, the whole chunk for a channel without a
            // source; otherwise the host would play whatever its buffer held.
            for (int32_t k = offset + fill[c]; k < offset + length; ++k) {
                if (m_outputIs64Bit)
                    static_cast<double*>(frames)[int64_t(k) * channels + c] = 0.0;
                else
                    static_cast<float*>(frames)[int64_t(k) * channels + c] = 0.0f;
            }
        } else if (void* dst = outputs[c]) {
            for (int32_t k = offset + fill[c]; k < offset + length; ++k) {
                if (m_outputIs64Bit)
                    static_cast<double*>(dst)[k] = 0.0;
                else
                    static_cast<float*>(dst)[k] = 0.0f;
            }
        }
    }
}

void CAudioWrapper::passAlteredSamples(void* const* outputs, int32_t c, int32_t channels, int32_t frame,
                                       const double* src, int32_t n) const {
    const void* in = m_hostInputs ? m_hostInputs[m_inputInterleaved ? 0 : c] : nullptr;
    void* out = outputs[m_outputInterleaved ? 0 : c];
    if (!out) return;
    // One formula serves both layouts. For frame 10 of channel 1, interleaved stereo gives 10 * 2
    // + 1 = 21, and separate buffers give 10 * 1 + 0 = 10.
    const int64_t inStride = m_inputInterleaved ? m_mainInputCount : 1;
    const int64_t outStride = m_outputInterleaved ? channels : 1;
    const int64_t inChannel = m_inputInterleaved ? c : 0;
    const int64_t outChannel = m_outputInterleaved ? c : 0;
    for (int32_t k = 0; k < n; ++k) {
        const int64_t at = frame + k;
        double v = src[k];
        if (in) {
            const int64_t i = at * inStride + inChannel;
            // Infinities and NaN go through unchanged. An out-of-range 1e40 stays 1e40 in a 64-bit
            // output but becomes about 3.4e38 in a 32-bit one, since C++ does not define the
            // conversion of a finite double beyond the float range.
            const double x =
                m_inputIs64Bit ? static_cast<const double*>(in)[i] : double(static_cast<const float*>(in)[i]);
            // A finite value beyond the float range reaches a 32-bit output
            // as the largest float of its sign.
            if (!isInputInRange(x))
                v = m_outputIs64Bit || !std::isfinite(x) || std::fabs(x) <= kFloatMax ? x : std::copysign(kFloatMax, x);
        }
        const int64_t o = at * outStride + outChannel;
        if (m_outputIs64Bit)
            static_cast<double*>(out)[o] = v;
        else
            static_cast<float*>(out)[o] = float(v);
    }
}

// Counts two things: `altered` gets all replaced samples, the result only the non-finite ones. A
// block with one infinity and one finite sample beyond the limit gives altered = 2 and returns 1.
int32_t CAudioWrapper::limitInputSamples(double* samples, int32_t n, int32_t& altered) {
    // Cleared before the early return; an old count would make convertOutputs treat a normal chunk
    // as altered.
    altered = 0;
    // A look without branches first, in four independent lanes: a block in
    // range ends here.
    bool out0 = false, out1 = false, out2 = false, out3 = false;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        out0 |= !isInputInRange(samples[k]);
        out1 |= !isInputInRange(samples[k + 1]);
        out2 |= !isInputInRange(samples[k + 2]);
        out3 |= !isInputInRange(samples[k + 3]);
    }
    for (; k < n; ++k) out0 |= !isInputInRange(samples[k]);
    if (!(out0 | out1 | out2 | out3)) return 0;
    int32_t nonFinite = 0;
    for (k = 0; k < n; ++k) {
        const double v = samples[k];
        if (isInputInRange(v)) continue;
        ++altered;
        // A finite sample keeps its sign and is cut to the limit; for a non-finite one there is no
        // sensible amplitude, so it becomes silence.
        if (std::isfinite(v)) {
            samples[k] = std::copysign(kInputLimit, v);
        } else {
            samples[k] = 0.0;
            ++nonFinite;
        }
    }
    return nonFinite;
}

// ---- denormal noise

void CAudioWrapper::denormNoiseStep(uint64_t state[3], uint64_t* out) {
    // All arithmetic is unsigned and wraps at 2^64, as intended. The order counts: the output uses
    // the new `a`, and the new `c` uses the new `b`. Even a state of zeros moves on: f is 0, `a`
    // and the output become 0x5555555555555555, and `b` and `c` become 0xAAAAAAAAAAAAAAAA.
    uint64_t c = state[0], a = state[1], b = state[2];
    const uint64_t f = c * (2 * a + 1);
    a = a + f + 0x5555555555555555ull;
    *out = rot32(f) ^ a;
    b = b + rot32(f) - 0x5555555555555556ull;
    c = f ^ b;
    state[0] = c;
    state[1] = a;
    state[2] = b;
}

void CAudioWrapper::fillDenormNoise(uint64_t state[3], double* dst, int32_t n) {
    // One step supplies four samples, 16 bits each. For n = 6 two steps run and the second uses
    // only its two lowest fields, so the sequence of noise depends on how a block is cut into
    // chunks.
    for (int32_t i = 0; i < n; i += 4) {
        uint64_t o = 0;
        denormNoiseStep(state, &o);
        for (int32_t j = 0; j < 4 && i + j < n; ++j) dst[i + j] = noiseValue(o, 16 * j);
    }
}

void CAudioWrapper::addDenormNoise32(uint64_t state[3], const float* src, double* dst, int32_t n) {
    for (int32_t i = 0; i < n; i += 4) {
        uint64_t o = 0;
        denormNoiseStep(state, &o);
        // The sample is widened before the noise is added: next to 1.0 a float has steps of about
        // 2^-23 and would lose noise of 2^-42, while a double keeps it.
        for (int32_t j = 0; j < 4 && i + j < n; ++j) dst[i + j] = double(src[i + j]) + noiseValue(o, 16 * j);
    }
}

void CAudioWrapper::addDenormNoise64(uint64_t state[3], const double* src, double* dst, int32_t n) {
    for (int32_t i = 0; i < n; i += 4) {
        uint64_t o = 0;
        denormNoiseStep(state, &o);
        // `src` may be the same as `dst`, as in the interleaved case of convertInputs, but must
        // not overlap it shifted, because samples written earlier would be read again.
        for (int32_t j = 0; j < 4 && i + j < n; ++j) dst[i + j] = src[i + j] + noiseValue(o, 16 * j);
    }
}

}  // namespace qel
