// "audio:interface-client": the interface-side end of the audio messages. It
// keeps the audio side's channel layout and sample rate, registers analysis
// listeners, pulls analysis data and export-slot names for the consumer that
// reads them, and follows the channel-group names. Main thread only.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

namespace qel {

class CAudioParamInfo;

// The interface-side consumer of analysis messages.
class CAudioInterfaceVizProcessor : public CCheckedObject {
public:
    virtual void onStartViz() = 0;
    virtual void onStopViz() = 0;
    virtual void onClearClient() = 0;
    // Read the whole payload from `in`, the message reader after the name.
    [[nodiscard]] virtual CErrorTrace* onVizData(CInputStream& in) = 0;
    [[nodiscard]] virtual CErrorTrace* onExportSlotNames(CInputStream& in) = 0;
};

class CAudioInterfaceClient : public CParamInterfaceClient {
public:
    // Follows the channel-group names parameter for its client.
    class CGroupNamesParamListener : public CParamInterfaceParamListener {
    public:
        explicit CGroupNamesParamListener(CAudioInterfaceClient* client) : m_client(client) {}
        [[nodiscard]] CErrorTrace* onParamInfo(CParamMessageReader& reader) override;
        void onParamChange(const CAudioParamUpdate& update) override;

    private:
        CAudioInterfaceClient* m_client;
    };

    CAudioInterfaceClient();
    ~CAudioInterfaceClient() override;

    // The parameter client's init, then the defaults (2, 2, 2, 2, 0,
    // 44100.0), the four layout and rate requests and, with
    // "group-names-param", the group-names listener.
    [[nodiscard]] CErrorTrace* init() override;
    // Sends "unlisten-viz" for every analysis listener (the entries stay),
    // then the parameter client's detachAll.
    void detachAll() override;

    // --- replies of the audio side
    [[nodiscard]] virtual CErrorTrace* onClearClient();
    [[nodiscard]] virtual CErrorTrace* onStartViz();
    [[nodiscard]] virtual CErrorTrace* onStopViz();
    [[nodiscard]] virtual CErrorTrace* onUpdateInternalChannelCount();
    [[nodiscard]] virtual CErrorTrace* onUpdateGroupCount();
    [[nodiscard]] virtual CErrorTrace* onUpdateIOChannelCounts();
    [[nodiscard]] virtual CErrorTrace* onUpdateSampleRate();
    [[nodiscard]] virtual CErrorTrace* onVizData();
    [[nodiscard]] virtual CErrorTrace* onExportSlotNames();
    // Run by the interface: sends "import-channel-labels" to the base.
    [[nodiscard]] virtual CErrorTrace* onImportChannelLabels();

    // --- analysis listeners and pulls
    // exportSlot -1: the named slot of this instance; 0 .. 47: an export
    // slot. The new listener id.
    int32_t addVizListener(int32_t exportSlot, const CString& vizName);
    // An unknown id sends nothing.
    void removeVizListener(int32_t id);
    // True when the request reached the base (a "viz-data" reply follows).
    bool requestVizData(double rate);
    void requestExportSlotNames();
    void requestInternalChannelCount();
    void requestGroupCount();
    void requestIOChannelCounts();
    void requestSampleRate();

    // The display text of channel group n (0-based).
    CString getGroupName(int32_t n) const;

    // Not owned; null drops the analysis messages.
    void setVizProcessor(CAudioInterfaceVizProcessor* processor) { m_vizProcessor = processor; }
    CAudioInterfaceVizProcessor* getVizProcessor() const { return m_vizProcessor; }

    int32_t getInternalChannelCount() const { return m_internalChannelCount; }
    int32_t getGroupCount() const { return m_groupCount; }
    int32_t getInputChannelCount() const { return m_inputChannelCount; }
    int32_t getOutputChannelCount() const { return m_outputChannelCount; }
    int32_t getSidechainChannelCount() const { return m_sidechainChannelCount; }
    double getSampleRate() const { return m_sampleRate; }
    int32_t getSampleRateUpdateCount() const { return m_sampleRateUpdateCount; }
    int32_t vizListenerCount() const { return m_vizListeners.count(); }

    // The parameter client's table, then the ten audio messages.
    static void registerHandlers(CClassInfo* info);

private:
    struct CVizListenerEntry {
        int32_t exportSlot = -1;
        CString vizName;
    };

    // A message of the name and the client index.
    void sendRequest(const char* name);

    int32_t m_vizListenerCount = 0;
    CIntMap<CVizListenerEntry> m_vizListeners;
    CAudioInterfaceVizProcessor* m_vizProcessor = nullptr;
    int32_t m_internalChannelCount = 0;
    int32_t m_groupCount = 0;
    int32_t m_inputChannelCount = 0;
    int32_t m_outputChannelCount = 0;
    int32_t m_sidechainChannelCount = 0;
    double m_sampleRate = 0.0;
    int32_t m_sampleRateUpdateCount = 0;
    CAudioParamInfo* m_groupNamesInfo = nullptr;
    CAudioParamStorage m_groupNamesValues;
    CGroupNamesParamListener m_groupNamesListener;
};

// Removes the registry listener `id` (-1: none) from the client the target
// names, when it resolves, and sets `id` to -1.
inline void releaseRegistryListener(CTarget<CAudioInterfaceClient*>& client, int32_t& id) {
    if (id == -1) return;
    if (CAudioInterfaceClient* c = client.resolve()) c->removeRegistryListener(id);
    id = -1;
}

}  // namespace qel
