// The host-independent half of a plug-in instance: owns the instance tree
// stamped from the "plugin" template, the root and output processes, the host
// facts, and runs host blocks through the graph in chunks cut at event offsets
// and at kMaxChunk samples. A host binding derives from it.
// Threads: construction, init, finishInit, start/stop and destruction on the
// main thread; processBlock on the audio thread (never at the same time as a
// start, stop or flush).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CMemPool.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioCCTable;
class CByteBuffer;
class CAudioEnv;
class CAudioParam;
class CAudioParamRegistry;
class CAudioProcessBase;
class CAudioVizCollector;
class CObject;
struct CAudioProcessLink;

// One queued sample-accurate host event.
struct CAudioWrapperEvent {
    static constexpr int32_t kPlain = 0;
    static constexpr int32_t kParamChange = 1;
    // The host chose program `index`; it comes before the other events of
    // its offset.
    static constexpr int32_t kProgram = 2;

    int32_t offset;  // sample offset inside the host block
    int32_t kind;
    int32_t index;  // externalised parameter, or program
    double value;   // normalised
    // Place in the queue; keeps events of one offset in their order.
    int32_t order = 0;
};

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider {
public:
    using CAudioExtParamHostBridge::operator new;
    using CAudioExtParamHostBridge::operator delete;
    // Instances are counted from their allocation to their release; a new
    // one waits while the memory of the last one is given back.
    static void* operator new(size_t n);
    // Null when memory runs out.
    static void* operator new(size_t n, const std::nothrow_t&) noexcept;
    // Frees the instance; after the last one of the process, the memory the
    // pools and caches keep goes back to the system, with the threads that
    // use them held meanwhile.
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    static constexpr int32_t kMaxChunk = 512;
    // The accepted arrangement: at most this many host channels per side.
    static constexpr int32_t kMaxHostChannels = 16;
    // Host speaker bits that have a name; the label of bit i.
    static constexpr int32_t kNamedSpeakers = 28;
    static const char* const kSpeakerNames[kNamedSpeakers];
    // Chunk blocks per host channel that start of processing makes ready.
    static constexpr int32_t kChunkBlocksPerChannel = 8;
    // Events the queue holds before it would grow.
    static constexpr int32_t kEventCapacity = 1024;

    CAudioWrapper();
    ~CAudioWrapper() override;
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // Builds the instance from the shared description. Once, main thread.
    [[nodiscard]] virtual CErrorTrace* init();
    // After a successful init and the binding's own set-up: binds the
    // parameters and runs one start/stop cycle.
    void finishInit();

    // ---- CAudioInterfaceDataProvider
    int32_t getInternalChannelCount() override { return m_internalChannelCount; }
    int32_t getGroupCount() override { return m_groupCount; }
    int32_t getInputChannelCount() override;
    int32_t getOutputChannelCount() override;
    int32_t getSidechainChannelCount() override;
    double getSampleRate() override;

    // ---- host facts (binding)
    // Input is the total of main and side-chain channels. Counts are clamped
    // to the accepted arrangement: 1..16 inputs and outputs, side chain
    // 0..inputs - 1. A change re-formats the input at the next block. The
    // audio thread's call sets its block's counts at once; the shared counts
    // follow when their lock is free, else at a later call.
    void setChannelCounts(int32_t inputs, int32_t outputs, int32_t sidechain);
    void setInputFormat(bool is64Bit, bool interleaved);
    void setSidechainFormat(bool is64Bit, bool interleaved);
    void setOutputFormat(bool is64Bit, bool interleaved);
    // Host side-chain channel pointers of the current block.
    void setSidechainBuffers(const void* const* buffers) { m_sidechainBuffers = buffers; }
    void setSampleRate(double rate);
    // Queued until the next block; allocates only beyond kEventCapacity
    // (or the room reserveEvents made).
    void addEvent(const CAudioWrapperEvent& event) { m_eventQueue.add(event); }
    // Main thread, before processing: room for `count` queued events.
    void reserveEvents(int32_t count) {
        if (count > m_eventQueue.capacity()) m_eventQueue.reserve(count);
    }
    // The events queued for the next block, in queue order (the binding
    // merges into them).
    int32_t eventCount() const { return m_eventQueue.count(); }
    CAudioWrapperEvent& eventAt(int32_t i) { return m_eventQueue[i]; }

    // ---- processing
    // Main thread: the switches wait for the locks (runSwitches(true)).
    void startProcessing();
    // With `reserveBlocks`, first reserveForProcessing.
    void startProcessing(bool reserveBlocks);
    void stopProcessing();
    // Main thread: the blocks and links that every host channel can take
    // through the graph, and what the instance left for the host's start.
    void reserveForProcessing();
    // Any thread, no lock, no allocation: processing switched on or off; a
    // request for the state asked for last does nothing. runSwitches makes
    // the switches, in order.
    void requestProcessing(bool on);
    // The thread that holds off processBlock: the requested switches made,
    // and what each sends to the editors and drops delivered. With `wait`
    // (main thread) the locks are waited for; without, they are only tried,
    // and what a lock held by the other side keeps waits, in order, for a
    // later call (the next block, or the main loop's next drain, which calls
    // onSwitchesPending). True when nothing waits.
    bool runSwitches(bool wait);
    // Switches and deliveries still waiting (tests, diagnostics).
    int32_t pendingSwitchWork() const;
    // One host block: planar inputs are channel pointers (null is silence),
    // interleaved ones a single pointer to frames; likewise the outputs.
    void processBlock(const void* const* inputs, void* const* outputs, int32_t sampleCount);
    // A host call without samples: every queued event is applied in order
    // and the changes are handed to the audio copies now. Audio thread.
    void processWithoutSamples();
    // One silent sample through the graph; nothing reaches the host. On the
    // audio thread (`onAudio`) no lock is waited for.
    void flushBlock(bool onAudio = false);
    // Audio thread: the host chose a program inside a block. The main side
    // applies it on its next drain (as chosen by the host, not reported
    // back); neither allocates nor locks.
    void requestProgramOnAudio(int32_t index) { m_programWriter.post(index); }

    // ---- accessors
    bool isInitialised() const { return m_initialised; }
    CObject* getRootObject() const { return m_rootObject; }
    CObject* getPluginObject() const { return m_pluginObject; }
    CAudioEnv* getAudioEnv() const { return m_audioEnv; }
    CAudioParamCollector* getParamCollector() const { return m_paramCollector; }
    CAudioVizCollector* getVizCollector() const { return m_vizCollector; }
    CAudioInterfaceBase* getInterfaceBase() const { return m_interfaceBase; }
    CAudioParamRegistry* getParamRegistry() const { return m_paramRegistry; }
    CAudioExtParamList* getExtParamList() const { return m_extParamList; }
    CAudioProcessBase* getRootProcess() const { return m_rootProcess; }
    CAudioProcessBase* getOutputProcess() const { return m_outputProcess; }
    CAudioProcessLink* getRootInputLink() const { return m_rootInputLink; }
    CSampleBufferPool* getBufferPool() const { return m_bufferPool; }
    const CString& getAppName() const { return m_appName; }
    const CString& getAppVendor() const { return m_appVendor; }
    uint32_t getPluginCode() const { return m_pluginCode; }
    int32_t getVersionMajor() const { return m_versionMajor; }
    int32_t getVersionMinor() const { return m_versionMinor; }
    int32_t getVersionPatch() const { return m_versionPatch; }
    bool hasTail() const { return m_hasTail; }
    double getTailSeconds() const { return m_tailSeconds; }
    bool usesDenormNoise() const { return m_useDenorm; }
    uint64_t getInstanceNumber() const { return m_instanceNumber; }

    // The denormal-noise generator: three state words; every step gives four
    // values of magnitude below 2^-42.
    static void fillDenormNoise(uint64_t state[3], double* dst, int32_t n);
    static void addDenormNoise32(uint64_t state[3], const float* src, double* dst, int32_t n);
    static void addDenormNoise64(uint64_t state[3], const double* src, double* dst, int32_t n);
    static void denormNoiseStep(uint64_t state[3], uint64_t* out);

    // The analysis takes host samples within +-kInputLimit (+80 dBFS), so
    // that its running sums and transforms recover once a sample has left
    // their window: a larger one becomes the limit of its sign, a non-finite
    // one 0.0.
    static constexpr double kInputLimit = 1e4;
    static bool isInputInRange(double v) { return std::fabs(v) <= kInputLimit; }
    // Brings n samples into that range; returns the count of non-finite ones
    // and sets `altered` to the count of samples changed.
    static int32_t limitInputSamples(double* samples, int32_t n, int32_t& altered);

    // ---- channel labels and default routing (CAudioWrapperRouting.cpp)
    // Binding: the host's channel labels, main input first, then the side
    // chain (together at most kMaxHostChannels); marks them known.
    void setHostChannelNames(const CStringArray& mainNames, const CStringArray& sidechainNames);
    // Imports the host's labels into the input channel names as one undo
    // step; nothing when they read so already.
    void updateChannelNames() override;
    // Rewrites the routing parameters to the default routing of the host
    // layout while the current routing is a default one. `force` arms the
    // rewrite; unarmed, nothing happens.
    void updateRouting(bool force, const CAudioParamChangeContext& context);
    // The registry's call after an apply or reset: updateRouting unforced.
    void getRoutingInfo(const CAudioParamChangeContext& context) override;
    bool isRoutingArmed() const { return m_routingArmed; }

    // ---- host information, state, programs, editor size, parameter edits
    // (CAudioWrapperHost.cpp)

    // Registry notifications not made by the wrapper go to onProgramChanged
    // once the wrapper is live.
    class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper> {
    public:
        using COwnedUpdateListener<CAudioWrapper>::COwnedUpdateListener;
        ~CProgramChangeListener() override { listen(nullptr, nullptr); }
        void update(const CUpdateRecord* record) override;
    };
    // Follows the window-size parameter.
    class CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper> {
    public:
        using COwnedUpdateListener<CAudioWrapper>::COwnedUpdateListener;
        ~CWinSizeParamListener() override { listen(nullptr, nullptr); }
        void update(const CUpdateRecord* record) override;
    };

    // Largest record a host state or preset data may inflate to: the default
    // state inflates to 7.6 KB (46 entries), a bank of every program to a few
    // hundred KB.
    static constexpr uint32_t kHostDataMaxBytes = 16u << 20;

    // The current program as exactly one compressed 'aprs' block.
    [[nodiscard]] CErrorTrace* saveState(COutputStream& out);
    // Reads one 'aprs' block and applies it to the current program; an
    // unreadable block, one above kHostDataMaxBytes or of another registry
    // changes nothing.
    [[nodiscard]] CErrorTrace* loadState(CInputStream& in);
    // The current preset, or all programs (`bank`), as one compressed 'aprs'
    // ('abnk') block in memory, after 16 zero bytes when `withHeader`.
    [[nodiscard]] CErrorTrace* acquirePresetData(CByteBuffer& out, bool bank, bool withHeader);
    // Reads such a block back (after the 16 bytes when `withHeader`) and
    // applies it: a preset to the current program, a bank to the programs.
    [[nodiscard]] CErrorTrace* activatePresetData(const void* data, int32_t size, bool withHeader);
    // `onAudio`: called on the audio thread; the records follow on the main
    // loop's next drain (nothing allocated, no lock taken).
    void setOfflineMode(bool offline, bool onAudio = false);
    // Only a finite, positive tempo is taken.
    void setHostTempo(double bpm, bool onAudio = false);
    void setHostRecording(bool recording, bool onAudio = false);
    void setTrackName(const CString& name);
    // The host read the latency.
    void onLatencyQueried();
    // On the main thread the settings are read again first; the audio thread
    // uses those read last.
    void updateOversampling(bool offline, bool onAudio = false);
    // The "ui-scale" setting; 1.0 when absent, not a number, not finite or
    // not positive.
    static double getUIScale();
    void initWindowSize();
    void updateWindowSizeFromParam();
    // The scaled editor size of the size parameter's default, within the
    // minimum.
    void getDefaultWindowSize(int32_t& width, int32_t& height);
    // The scaled minimum editor size; false when the project sets none.
    bool getMinWindowSize(int32_t& width, int32_t& height);
    // The scaled maximum the size parameter holds; false without one.
    bool getMaxWindowSize(int32_t& width, int32_t& height);
    // Pixels offered by the host, stored as unscaled units; false when not
    // stored (the editor does not resize, or the size parameter is missing).
    // `units`, when given, receives the stored width and height.
    bool setWindowSize(int32_t width, int32_t height, double* units = nullptr);
    // Host edit brackets for the elements an externalised parameter exposes.
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    // The host index of an element; -1 when none exposes it.
    int32_t findHostIndex(CAudioParam* param, int32_t group, int32_t element) const;

    double getHostBpm() const { return m_hostBpm; }
    bool getHostRecording() const { return m_hostRecording; }
    bool isOffline() const { return m_offline; }
    int32_t getOversamplingMode() const { return m_oversamplingMode; }
    bool isLatencyReported() const { return m_latencyReported; }
    double getUIScaleInUse() const { return m_uiScale; }
    int32_t getWindowWidth() const { return m_windowWidth; }
    int32_t getWindowHeight() const { return m_windowHeight; }
    bool usesWindowResizing() const { return m_useWindowResizing; }

protected:
    // The binding's side of programs, edit brackets and the editor size.
    virtual void onProgramChanged(const CUpdateRecord* record) = 0;
    virtual void beginEdit(int32_t hostIndex) = 0;
    virtual void endEdit(int32_t hostIndex) = 0;
    // The editor size taken from the window-size parameter changed.
    virtual int32_t onWindowSizeChanged() { return 0; }

    // Queued events of kind 0; nothing in the base.
    virtual void onEvent(const CAudioWrapperEvent& event);
    // Queued host parameter changes: sets the externalised parameter of the
    // event's index from the audio side (the record follows on the main
    // loop); other indices are ignored.
    virtual void onExtParamEvent(const CAudioWrapperEvent& event);
    // The output process published another latency.
    virtual void onLatencyChanged(bool onAudio = false);
    // Main thread, the main loop's drain: runSwitches left work. The binding
    // finishes it where no block runs; nothing in the base.
    virtual void onSwitchesPending() {}
    // Any thread, no lock: asks the main loop's next drain for
    // onSwitchesPending.
    void askSwitchDrain() { m_switchWriter.post(); }
    // Main thread: loads a program the host chose inside a block (its write
    // `sequence`); externalised parameters the host sent after it keep the
    // host's value, and the program's value of them is not reported back.
    virtual void applyHostProgram(int32_t index, uint64_t sequence);

    // Per-chunk hand-over of pending parameter changes and, on the first
    // chunk of a block, of the block's time and the analysis requests, taken
    // with the changes under one lock.
    virtual void beginSubBlock(bool first, int32_t length);
    // Tests: a block start took the block's time and is about to take the
    // main side's changes, under the environment's lock; nothing in the base.
    virtual void onBlockTimeTaken() {}
    // Re-formats the root input after an io change; true when it did. On the
    // audio thread (`onAudio`) the interface hears of the new counts, and the
    // default routing follows them, at the main loop's next drain; there the
    // lock is only tried: held by the other side, the change waits for the
    // next block.
    bool syncInputFormat(bool onAudio = false);

private:
    // `label`, input j's, was typed: not empty, not a speaker name, not the
    // parameter's default, nor one the wrapper wrote. Under the routing mutex.
    bool isTypedChannelLabel(const CString& label, int32_t j) const;
    void rememberWrittenLabels(const CString* const* labels, int32_t count);
    [[nodiscard]] CErrorTrace* acquirePluginCode(const CString& text);
    [[nodiscard]] CErrorTrace* parseVersion(const CString& text);
    void convertInputs(const void* const* buffers, int32_t length, int32_t offset, bool interleaved, bool is64Bit,
                       int32_t firstSlot, int32_t channelCount);
    void convertOutputs(void* const* outputs, int32_t length, int32_t offset);
    // Output channel c from the graph's n samples at `frame`, except where the
    // host's sample of main input c lies outside the analysis range: there
    // the host's sample. Each input sample is read before the output sample
    // of its frame is written, so in-place buffers keep it.
    void passAlteredSamples(void* const* outputs, int32_t c, int32_t channels, int32_t frame, const double* src,
                            int32_t n) const;
    void applyEvent(const CAudioWrapperEvent& event);
    void sortEvents();
    // One switch of processing (runSwitches); false, nothing changed, while
    // the environment's lock is held and `wait` is false.
    bool switchOnce(bool wait);
    // The deliveries the last switch left, in order; false when one waits.
    bool deliverNotices(bool wait);
    double* takeBuffer(int32_t length);

    CObject* m_rootObject = nullptr;
    CObject* m_projectObject = nullptr;
    CObject* m_pluginObject = nullptr;
    CAudioEnv* m_audioEnv = nullptr;
    CAudioParamCollector* m_paramCollector = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    CAudioInterfaceBase* m_interfaceBase = nullptr;
    CAudioParamRegistry* m_paramRegistry = nullptr;
    CAudioExtParamList* m_extParamList = nullptr;
    CAudioCCTable* m_ccTable = nullptr;

    CSampleBufferPool* m_bufferPool = nullptr;
    CAudioProcessBase* m_rootProcess = nullptr;
    CAudioProcessBase* m_outputProcess = nullptr;
    CString m_rootProcessName;
    CString m_outputProcessName;
    CAudioProcessLink* m_rootInputLink = nullptr;

    CString m_appName;
    CString m_appVendor;
    uint32_t m_pluginCode = 0;
    int32_t m_internalChannelCount = 0;
    int32_t m_groupCount = 0;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    int32_t m_versionPatch = 0;
    bool m_hasTail = false;
    double m_tailSeconds = 0.0;
    int32_t m_autoOversamplingRtMode = 0;
    bool m_isVizAlwaysActive = false;
    bool m_isSymmetricIO = false;
    bool m_useHostBpm = false;
    bool m_useHostRecording = false;
    bool m_useWindowResizing = false;
    bool m_useSidechain = false;
    bool m_useRouting = false;
    bool m_useMidSide = false;
    bool m_useDenorm = false;

    // Under the environment's spin lock.
    int32_t m_inputChannelCount = 1;
    int32_t m_outputChannelCount = 1;
    int32_t m_sidechainChannelCount = 0;
    bool m_ioChanged = true;
    // The counts of the host's buffers in the running block (the thread that
    // processes only).
    int32_t m_blockInputCount = 1;
    int32_t m_blockOutputCount = 1;
    int32_t m_blockSidechainCount = 0;

    const void* const* m_sidechainBuffers = nullptr;
    // The main inputs of the running block and, per input channel, the
    // samples of the current chunk that the conversion altered.
    const void* const* m_hostInputs = nullptr;
    int32_t m_mainInputCount = 0;
    int32_t m_alteredSamples[kMaxHostChannels] = {};
    bool m_inputIs64Bit = false;
    bool m_inputInterleaved = false;
    bool m_outputIs64Bit = false;
    bool m_outputInterleaved = false;
    bool m_sidechainIs64Bit = false;
    bool m_sidechainInterleaved = false;

    double m_hostBpm = 0.0;
    bool m_hostRecording = false;

    // Host parameter records; never null after init (unbound ones ignore writes).
    CAudioParam* m_oversamplingModeParam = nullptr;
    CAudioParam* m_offlineParam = nullptr;
    CAudioParam* m_latencyChangeParam = nullptr;
    CAudioParam* m_trackNameParam = nullptr;
    CAudioParam* m_bypassParam = nullptr;
    CAudioParam* m_bpmParam = nullptr;
    CAudioParam* m_recordingParam = nullptr;
    CAudioParam* m_windowSizeParam = nullptr;
    CAudioParam* m_sidechainParam = nullptr;
    CAudioParam* m_sidechainMuteParam = nullptr;
    CAudioParam* m_inChannelNamesParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParam* m_inRoutingParam = nullptr;
    CAudioParam* m_groupingParam = nullptr;
    CAudioParam* m_outRoutingParam = nullptr;
    CAudioParam* m_msPairsParam = nullptr;

    bool m_initialised = false;
    CArray<CAudioWrapperEvent> m_eventQueue;
    int32_t m_eventCursor = 0;
    int32_t m_blockPosition = 0;
    uint64_t m_instanceNumber = 0;
    uint64_t m_noiseState[3] = {};

    // ---- channel labels and default routing
    // Guards the label arrays and the routing rewrite.
    std::recursive_mutex m_routingMutex;
    CStringArray m_mainChannelNames;
    CStringArray m_sidechainChannelNames;
    // Per input the label the rewrite or the import last wrote there.
    CStringArray m_writtenChannelNames;
    bool m_hostChannelNamesKnown = false;
    bool m_routingArmed = false;

    // ---- host information, state, editor size (CAudioWrapperHost.cpp)
    // The window size in units from the parameter (its default when
    // `byDefault`; 400 x 300 when unbound), scaled and raised to the minimum.
    void computeWindowSize(int32_t& width, int32_t& height, bool byDefault = false);
    bool isOwnSource(const void* source) const { return source == static_cast<const void*>(this); }
    // Main thread: the offline oversampling mode from the settings and the rate.
    void readOversamplingSettings();

    // One host record written from either thread. From the audio thread the
    // audio copy takes the value at the next sub-block start and the record
    // on the main loop's drain.
    class CHostFactWriter : public CAudioParamCollector::CHostWriter {
    public:
        // Main thread; the writer stays registered until unbind.
        void bind(CAudioParamCollector* collector, CAudioParam* param) {
            attachHostWriter(collector);
            m_param = param;
        }
        void unbind() {
            detachHostWriter();
            m_param = nullptr;
        }
        void set(double value, bool onAudio);
        void applyHostWrite() override;

    private:
        CAudioParam* m_param = nullptr;
    };
    // Hands a program the host chose on the audio thread to the main side.
    class CProgramWriter : public CAudioParamCollector::CHostWriter {
    public:
        explicit CProgramWriter(CAudioWrapper* owner) : m_owner(owner) {}
        void post(int32_t index) { postAudioWrite(double(index), nullptr, 0, 0, 0.0); }
        void applyHostWrite() override;

    private:
        CAudioWrapper* m_owner;
    };
    // Main thread: the counts to the interface, then the default routing.
    void onIoChanged();
    // Hands an io change seen on the audio thread to the main side.
    CAudioParamCollector::CDrainCall<CAudioWrapper, &CAudioWrapper::onIoChanged> m_ioChangeWriter{this};
    CProgramWriter m_programWriter{this};
    // Asks the main side to finish switches of processing.
    CAudioParamCollector::CDrainCall<CAudioWrapper, &CAudioWrapper::onSwitchesPending> m_switchWriter{this};
    // Requested switches of processing: bit 0 the state asked for last, the
    // rest the switches still to make (at most three: a stop, start, stop
    // and start in a row with no block between make what a stop and start
    // make).
    std::atomic<uint32_t> m_switchRequests{0};
    // What the last switch sends to the editors and drops, in order, and the
    // next to deliver (the thread that switches only).
    enum class CNotice : uint8_t { kStartViz, kStopViz, kClearClient, kFlushRequests };
    static constexpr int32_t kMaxNotices = 3;
    CNotice m_notices[kMaxNotices] = {};
    int32_t m_noticeCount = 0;
    int32_t m_noticeNext = 0;
    CHostFactWriter m_offlineWriter;
    CHostFactWriter m_oversamplingWriter;
    CHostFactWriter m_latencyWriter;
    CHostFactWriter m_bpmWriter;
    CHostFactWriter m_recordingWriter;
    int32_t m_offlineOversamplingMode = 0;

    bool m_offline = false;
    int32_t m_oversamplingMode = 0;
    bool m_latencyReported = false;
    double m_uiScale = 1.0;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
    // Collector record -> (element << 8) | group -> host index.
    CIntMap<CIntMap<int32_t, int32_t>, uintptr_t> m_extParamIndex;
    CProgramChangeListener m_programChangeListener{this};
    CWinSizeParamListener* m_winSizeListener = nullptr;
};

}  // namespace qel
