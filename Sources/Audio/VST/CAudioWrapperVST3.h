// The plug-in instance as a VST3 host sees it: component, audio processor,
// edit controller, unit information and channel-context listener on one
// object, which is also the host-independent wrapper.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CVstBusList.h"
#include "Audio/VST/CVstParameter.h"
#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstComponent.h"
#include "Audio/VST/VstProcess.h"
#include "Core/CSpinLock.h"
#include "platform/MainLoop.h"

namespace qel {
namespace vst {

class CAudioWrapperVST3ProgramParameter;

class CAudioWrapperVST3 : public CVstUnknown<IComponent, IAudioProcessor, IProcessContextRequirements, IEditController,
                                             IEditController2, IUnitInfo, ChannelContext::IInfoListener>,
                          public CAudioWrapper {
public:
    using CAudioWrapper::operator new;
    using CAudioWrapper::operator delete;
    using CAudioWrapper::getRoutingInfo;

    static constexpr int32 kQueueSamplePoints = 32;

    // A new instance with one reference, or null when no memory can be had.
    static CAudioWrapperVST3* create();

    IAudioProcessor* getAudioProcessor() { return static_cast<IAudioProcessor*>(this); }

    // ---- IPluginBase
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // ---- IComponent
    tresult getControllerClassId(TUID) override { return kNotImplemented; }
    tresult setIoMode(IoMode) override { return kNotImplemented; }
    int32 getBusCount(MediaType type, BusDirection dir) override { return m_buses.getBusCount(type, dir); }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
        return m_buses.getBusInfo(type, dir, index, bus);
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override {
        return m_buses.activateBus(type, dir, index, state);
    }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // ---- IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override {
        return m_buses.getArrangement(dir, index, arr);
    }
    tresult canProcessSampleSize(int32 size) override {
        return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
    }
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override;

    // ---- IProcessContextRequirements
    uint32 getProcessContextRequirements() override { return kNeedTempo; }

    // ---- IEditController (slots 6/7 are the controller's own state: none)
    tresult setComponentState(IBStream*) override { return kNotImplemented; }
    tresult setControllerState(IBStream*) override { return kNotImplemented; }
    tresult getControllerState(IBStream*) override { return kNotImplemented; }
    int32 getParameterCount() override { return m_params.getParameterCount(); }
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    // "editor": a new editor view (CAudioWrapperVST3Editor.cpp); else null.
    IPlugView* createView(FIDString name) override;

    // ---- IEditController2
    tresult setKnobMode(KnobMode mode) override {
        m_knobMode = mode;
        return kResultTrue;
    }
    tresult openHelp(TBool) override { return kResultFalse; }
    tresult openAboutBox(TBool) override { return kResultFalse; }

    // ---- IUnitInfo
    int32 getUnitCount() override { return 1; }
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override { return 1; }
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID, int32, const char8*, String128) override { return kResultFalse; }
    tresult hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
    tresult getProgramPitchName(ProgramListID, int32, int16, String128) override { return kResultFalse; }
    UnitID getSelectedUnit() override { return m_selectedUnit; }
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override { return kResultFalse; }
    tresult setUnitProgramData(int32, int32, IBStream*) override { return kResultFalse; }

    // ---- ChannelContext::IInfoListener
    tresult setChannelContextInfos(IAttributeList* list) override;

    // ---- CAudioParamHostTarget
    void updateHostParam(int32_t index, double value) override;

    bool isVstInitialised() const { return m_vstInitialised; }
    FUnknown* getHostContext() const { return m_hostContext; }
    KnobMode getKnobMode() const { return m_knobMode; }
    CAudioWrapperVST3ProgramParameter* getProgramParameter() const { return m_programParameter; }
    CVstParameterContainer& getParameters() { return m_params; }
    // The lock a start or stop on the host's UI thread holds (tests hold it
    // to stand for one that the system interrupted).
    CSpinLock& graphLock() { return m_graphLock; }

protected:
    CAudioWrapperVST3() = default;
    ~CAudioWrapperVST3() override;

    // Project switches, read once the wrapper is built.
    virtual bool useSidechain() const { return m_useSidechain; }
    virtual bool isSymmetricIO() const { return m_isSymmetricIO; }

    // ---- CAudioWrapper
    void onProgramChanged(const CUpdateRecord* record) override;
    void beginEdit(int32_t hostIndex) override;
    void endEdit(int32_t hostIndex) override;
    void onExtParamEvent(const CAudioWrapperEvent& event) override;
    void applyHostProgram(int32_t index, uint64_t sequence) override;
    // Finishes the switches of processing other threads left, holding the
    // graph (and makes the blocks a host that never set up needs).
    void onSwitchesPending() override;

private:
    enum class CHostCall { kBeginEdit, kPerformEdit, kEndEdit, kProgramListChanged };

    struct CPendingCall {
        CHostCall call;
        ParamID id;
        ParamValue value;
        // A value parameter's performEdit: the number of the change it reports.
        uint64_t change;
    };

    // Every call back into the host passes here. It is made at once on the
    // host's UI thread or in a pass of the host's run loop; from any other
    // thread it is queued, in order, to the next such pass or host call.
    void callHost(CHostCall call, ParamID id, ParamValue value, uint64_t change = 0);
    void makeHostCall(const CPendingCall& c);
    // A value parameter's performEdit whose change the host overtook: the
    // host sent a value after it.
    bool isOvertaken(const CPendingCall& c);
    bool mayCallHostNow() const;
    static void flushHostCalls(void* self);
    // On the host's main thread: makes the queued calls.
    void flushOnHostThread();
    // Main-thread role: makes the queued calls in order.
    void makePendingCalls();
    // A host call run through the main loop; from the host's main thread,
    // the calls back queued meanwhile are made on the way out.
    template <class F>
    auto hostCall(F&& f) -> decltype(f()) {
        if constexpr (std::is_void_v<decltype(f())>) {
            platform::mainLoop().call(std::forward<F>(f));
            flushOnHostThread();
        } else {
            auto result = platform::mainLoop().call(std::forward<F>(f));
            flushOnHostThread();
            return result;
        }
    }
    // Main thread, before a host call that reads or sets values: the values
    // the blocks before it sent are taken first.
    void takeBlockValues();
    // process under the graph lock, and the block's input copied to its output.
    tresult processGraph(ProcessData& data);
    // The block's parameter points and program as events; at most
    // kQueueSamplePoints of each parameter, later points merged into its
    // latest, so that the queue never grows.
    void queueChanges(IParameterChanges* changes, int32 numSamples);
    void queueParamEvent(int32 index, int32 offset, ParamValue value);
    // The program a program queue ends on, valid, with its offset inside the
    // block; false when it names none.
    bool readProgram(IParamValueQueue* queue, int32 numSamples, int32& index, int32& offset, ParamValue& value) const;
    // A block that found the graph held: its changes reach the main side
    // alone, in their order around the program, which applies them once
    // the graph is free.
    void takeHeldChanges(IParameterChanges* changes, int32 numSamples);
    static void passThrough(ProcessData& data);
    void addMainBuses(SpeakerArrangement in, SpeakerArrangement out, SpeakerArrangement sidechain);
    void setChannelNames(SpeakerArrangement in, SpeakerArrangement sidechain);

    int32 m_programListId = kNoProgramListId;
    CAudioWrapperVST3ProgramParameter* m_programParameter = nullptr;
    bool m_vstInitialised = false;
    UnitInfo m_unitInfo{};
    UnitID m_selectedUnit = 0;

    // Between a successful initialize and terminate.
    bool m_open = false;
    FUnknown* m_hostContext = nullptr;
    IComponentHandler* m_componentHandler = nullptr;
    CVstParameterContainer m_params;
    CVstBusList m_buses;
    ProcessSetup m_processSetup{};
    // A setupProcessing has started processing.
    std::atomic<bool> m_setUp{false};
    // Held by process and a switch of processing off the host's UI thread
    // (tried only), and by every start and stop on it.
    CSpinLock m_graphLock;
    // Per externalised parameter, its events in the block being queued
    // and the latest of them (sized once, at the first initialize).
    struct CBlockEvents {
        int32 count = 0;
        int32 latest = -1;
    };
    std::vector<CBlockEvents> m_blockEvents;
    // A switch on from another thread found the blocks unmade: the main
    // loop's drain makes them.
    std::atomic<bool> m_reserveDue{false};
    KnobMode m_knobMode = kCircularMode;
    // Inside setParamNormalized of the program parameter.
    bool m_hostChoosesProgram = false;
    // Inside setState.
    bool m_hostSetsState = false;
    bool m_useSidechain = false;
    bool m_isSymmetricIO = false;

    // The thread the host initialised us on: its UI thread.
    std::thread::id m_uiThread;
    // Parameters between the host's beginEdit and endEdit (main-thread role).
    std::vector<ParamID> m_openEdits;
    std::mutex m_pendingMutex;
    std::vector<CPendingCall> m_pendingCalls;
    bool m_flushPosted = false;
};

}  // namespace vst
}  // namespace qel
