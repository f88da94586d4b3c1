// The host-independent half of a plug-in instance: owns the instance tree
// stamped from the "plugin" template, the root and output processes, the host
// facts, and runs host blocks through the graph in chunks cut at event offsets
// and at kMaxChunk samples. A host binding derives from it.
// Threads: construction, init, finishInit, start/stop and destruction on the
// main thread; processBlock on the audio thread (never at the same time as a
// start, stop or flush).
#pragma once

#include <cstdint>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qel {

class CAudioCCTable;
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

    int32_t offset;  // sample offset inside the host block
    int32_t kind;
    int32_t index;  // externalised parameter
    double value;   // normalised
};

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider {
public:
    using CAudioExtParamHostBridge::operator new;
    using CAudioExtParamHostBridge::operator delete;

    static constexpr int32_t kMaxChunk = 512;
    // The accepted arrangement: at most this many host channels per side.
    static constexpr int32_t kMaxHostChannels = 16;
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
    // 0..inputs - 1. A change re-formats the input at the next block.
    void setChannelCounts(int32_t inputs, int32_t outputs, int32_t sidechain);
    void setInputFormat(bool is64Bit, bool interleaved);
    void setSidechainFormat(bool is64Bit, bool interleaved);
    void setOutputFormat(bool is64Bit, bool interleaved);
    // Host side-chain channel pointers of the current block.
    void setSidechainBuffers(const void* const* buffers) { m_sidechainBuffers = buffers; }
    void setSampleRate(double rate);
    // Queued until the next block; allocates only beyond kEventCapacity.
    void addEvent(const CAudioWrapperEvent& event) { m_eventQueue.add(event); }

    // ---- processing
    void startProcessing();
    void stopProcessing();
    // One host block: planar inputs are channel pointers (null is silence),
    // interleaved ones a single pointer to frames; likewise the outputs.
    void processBlock(const void* const* inputs, void* const* outputs, int32_t sampleCount);
    // One silent sample through the graph; nothing reaches the host.
    void flushBlock();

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

protected:
    // Queued events of kind 0; nothing in the base.
    virtual void onEvent(const CAudioWrapperEvent& event);
    // Queued host parameter changes: sets the externalised parameter of the
    // event's index; other indices are ignored.
    virtual void onExtParamEvent(const CAudioWrapperEvent& event);
    // The output process published another latency.
    virtual void onLatencyChanged() {}

    // Per-chunk hand-over of pending parameter changes and, on the first
    // chunk of a block, of the analysis requests.
    virtual void beginSubBlock(bool first, int32_t length);
    void syncInputFormat();

private:
    [[nodiscard]] CErrorTrace* acquirePluginCode(const CString& text);
    [[nodiscard]] CErrorTrace* parseVersion(const CString& text);
    void convertInputs(const void* const* buffers, int32_t length, int32_t offset, bool interleaved, bool is64Bit,
                       int32_t firstSlot, int32_t channelCount);
    void convertOutputs(void* const* outputs, int32_t length, int32_t offset);
    void applyEvent(const CAudioWrapperEvent& event);
    void sortEvents();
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

    const void* const* m_sidechainBuffers = nullptr;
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
};

}  // namespace qel
