// "audio:interface-base": the audio-side end of the link for everything that
// is not a parameter, undo, registry or preset message: analysis listeners
// and pulls, export-slot names, channel counts, the sample rate and the
// import of the host's channel labels. Host facts come from the wrapper
// through a data provider; analysis data from the visualisation collector.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterfaceBase.h"

namespace qel {

class CAudioParam;
class CAudioVizCollector;
struct CAudioVizSlot;

// What the base asks the plug-in wrapper.
class CAudioInterfaceDataProvider : public CCheckedObject {
public:
    virtual int32_t getInternalChannelCount() = 0;
    virtual int32_t getGroupCount() = 0;
    virtual int32_t getInputChannelCount() = 0;
    virtual int32_t getOutputChannelCount() = 0;
    virtual int32_t getSidechainChannelCount() = 0;
    virtual double getSampleRate() = 0;
    virtual void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void endParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    // Imports the host's channel labels as one undo step.
    virtual void updateChannelNames() = 0;
};

class CAudioInterfaceBase : public CParamInterfaceBase {
public:
    // Sends "export-slot-names" to every client when the collector's names
    // change.
    class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase> {
    public:
        void update(const CUpdateRecord* record) override;
    };

    // Export slots a listener may name; -1 is a slot of this instance.
    static constexpr int32_t kExportSlotCount = 48;

    ~CAudioInterfaceBase() override;

    // The parameter base's init, then "viz-collector" (required); listens to
    // the collector's export-slot names.
    [[nodiscard]] CErrorTrace* init() override;
    // Stops the name listener and, on the first call only, every analysis
    // listener (the entries stay), then the parameter base's detachAll.
    void detachAll() override;

    // Forwarded to the provider; nothing without one.
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override;

    // Not owned; the wrapper sets it once it is set up.
    void setDataProvider(CAudioInterfaceDataProvider* provider) { m_dataProvider = provider; }
    CAudioInterfaceDataProvider* getDataProvider() const { return m_dataProvider; }
    CAudioVizCollector* getVizCollector() const { return m_vizCollector; }

    // --- replies; clientIndex kParamMessageAllClients addresses every client
    // Always to every client. Without `wait` (audio thread), false and
    // nothing sent while another thread holds the connector's queues.
    bool clearClient(bool wait = true);
    bool startViz(int32_t clientIndex, bool wait = true);
    bool stopViz(int32_t clientIndex, bool wait = true);
    void updateInternalChannelCount(int32_t clientIndex);
    void updateGroupCount(int32_t clientIndex);
    void updateIOChannelCounts(int32_t clientIndex);
    // Raises the update count under the message mutex and sends it with the rate.
    void updateSampleRate(int32_t clientIndex);
    void exportSlotNames(int32_t clientIndex);

    // --- requests of the clients; each reads its fields from the message reader
    [[nodiscard]] virtual CErrorTrace* onListenViz();
    [[nodiscard]] virtual CErrorTrace* onUnlistenViz();
    [[nodiscard]] virtual CErrorTrace* onRequestVizData();
    [[nodiscard]] virtual CErrorTrace* onRequestExportSlotNames();
    [[nodiscard]] virtual CErrorTrace* onRequestInternalChannelCount();
    [[nodiscard]] virtual CErrorTrace* onRequestGroupCount();
    [[nodiscard]] virtual CErrorTrace* onRequestIOChannelCounts();
    [[nodiscard]] virtual CErrorTrace* onRequestSampleRate();
    [[nodiscard]] virtual CErrorTrace* onImportChannelLabels();

    // Analysis listeners held (tests, diagnostics).
    int32_t vizListenerCount();
    int32_t getSampleRateUpdateCount() const { return m_sampleRateUpdateCount; }

    // The parameter base's table, then the nine requests.
    static void registerHandlers(CClassInfo* info);

private:
    struct CListenEntry {
        CAudioInterfaceBase* owner = nullptr;
        // -1: a slot of this instance; 0 .. kExportSlotCount - 1: an export slot.
        int32_t exportSlot = -1;
        CString vizName;
        CAudioVizSlot* vizSlot = nullptr;
        int32_t listenerId = 0;
    };

    // Tells the collector that the entry's listener is gone.
    void unlistenEntry(const CListenEntry& entry);
    // A message of the name alone.
    bool sendEmpty(const char* name, int32_t clientIndex, bool wait);

    CAudioInterfaceDataProvider* m_dataProvider = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    // The listen entries stay after detachAll; they are unlistened once.
    bool m_vizDetached = false;
    CIntMap<CListenEntry> m_listenTable;
    CAutoPtr<CExportSlotNameListener> m_exportSlotNameListener;
    int32_t m_sampleRateUpdateCount = 0;
};

}  // namespace qel
