/*
 * Mirrors the audio side's channel layout and sample rate and passes analysis traffic between the
 * two ends. Requests go out as a message name with the client index; replies come in through the
 * table built by registerHandlers, whose methods read the fields from m_messageReader, store them
 * and send an event of the same name. Analysis payloads are not stored here but handed to the
 * processor, when one is set. The channel-group names take a separate path: a parameter listener
 * receives their definition first, then the value changes that fit it.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

// ---------------------------------------------------------------------------
// Life cycle

CAudioInterfaceClient::CAudioInterfaceClient() : m_groupNamesListener(this) {}

CAudioInterfaceClient::~CAudioInterfaceClient() {
    m_groupNamesValues.clear();
    // The client owns the loaded definition; onParamInfo frees it the same way when the parameter
    // loses its definition.
    poolDelete(m_groupNamesInfo);
    m_groupNamesInfo = nullptr;
    m_vizListeners.clear();
}

CErrorTrace* CAudioInterfaceClient::init() {
    if (CErrorTrace* e = CParamInterfaceClient::init()) return QEL_PASS_OBJ(e, getFullName());
    // Set before the requests go out, so that a reply can replace these values but they can never
    // overwrite a reply.
    m_internalChannelCount = 2;
    m_groupCount = 2;
    m_inputChannelCount = 2;
    m_outputChannelCount = 2;
    m_sidechainChannelCount = 0;
    m_sampleRate = 44100.0;
    requestInternalChannelCount();
    requestGroupCount();
    requestIOChannelCounts();
    requestSampleRate();
    const CString groupNamesParam = getAttrString("group-names-param");
    if (!groupNamesParam.isEmpty()) addParamListener(groupNamesParam, &m_groupNamesListener);
    return nullptr;
}

void CAudioInterfaceClient::detachAll() {
    // Goes out ahead of the parameter client's detachAll, because these messages still need the
    // connection.
    for (auto& node : m_vizListeners) sendInt("unlisten-viz", node.key);
    CParamInterfaceClient::detachAll();
}

// ---------------------------------------------------------------------------
// Analysis listeners and requests

int32_t CAudioInterfaceClient::addVizListener(int32_t exportSlot, const CString& vizName) {
    const int32_t id = nextId(m_vizListenerCount);
    CVizListenerEntry& entry = m_vizListeners.findOrInsert(id)->value;
    // The entry is recorded with or without a connector: the id is valid either way, but without
    // one no message is sent here.
    entry.exportSlot = exportSlot;
    entry.vizName = vizName;
    if (m_connector) {
        CParamMessageWriter w("listen-viz");
        // The receiver has to read the fields in this order: slot, name, id. The id is what
        // "unlisten-viz" later names.
        w.writeInt(exportSlot);
        w.writeString(vizName);
        w.writeInt(id);
        send(w);
    }
    return id;
}

void CAudioInterfaceClient::removeVizListener(int32_t id) {
    if (!m_vizListeners.find(id)) return;
    sendInt("unlisten-viz", id);
    m_vizListeners.remove(id);
}

bool CAudioInterfaceClient::requestVizData(double rate) {
    if (!m_connector) return false;
    CParamMessageWriter w("request-viz-data");
    // The client index comes first so that the reply can be addressed to this client; the rate
    // follows.
    w.writeInt(m_clientIndex);
    w.writeDouble(rate);
    return send(w);
}

void CAudioInterfaceClient::sendRequest(const char* name) { sendInt(name, m_clientIndex); }

void CAudioInterfaceClient::requestExportSlotNames() { sendRequest("request-export-slot-names"); }

void CAudioInterfaceClient::requestInternalChannelCount() { sendRequest("request-internal-channel-count"); }

void CAudioInterfaceClient::requestGroupCount() { sendRequest("request-group-count"); }

void CAudioInterfaceClient::requestIOChannelCounts() { sendRequest("request-io-channel-counts"); }

void CAudioInterfaceClient::requestSampleRate() { sendRequest("request-sample-rate"); }

// ---------------------------------------------------------------------------
// Replies

CErrorTrace* CAudioInterfaceClient::onClearClient() {
    if (m_vizProcessor) m_vizProcessor->onClearClient();
    return nullptr;
}

CErrorTrace* CAudioInterfaceClient::onStartViz() {
    if (m_vizProcessor) m_vizProcessor->onStartViz();
    return nullptr;
}

CErrorTrace* CAudioInterfaceClient::onStopViz() {
    if (m_vizProcessor) m_vizProcessor->onStopViz();
    return nullptr;
}

CErrorTrace* CAudioInterfaceClient::onUpdateInternalChannelCount() {
    int32_t count = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(count)) return QEL_PASS_OBJ(e, getFullName());
    // Stored only after a successful read, so a broken message leaves the old count. The event
    // follows the store, so its receivers already get the new value from the getter.
    m_internalChannelCount = count;
    return QEL_PASS_OBJ(sendEvent("update-internal-channel-count", false), getFullName());
}

CErrorTrace* CAudioInterfaceClient::onUpdateGroupCount() {
    int32_t count = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(count)) return QEL_PASS_OBJ(e, getFullName());
    m_groupCount = count;
    return QEL_PASS_OBJ(sendEvent("update-group-count", false), getFullName());
}

CErrorTrace* CAudioInterfaceClient::onUpdateIOChannelCounts() {
    int32_t input = 0, output = 0, sidechain = 0;
    // The reads stop at the first failure, and the members are written only after all three
    // succeed. If input and output read as 2 and 2 but the sidechain count fails, the old three
    // counts stay together.
    CErrorTrace* e = m_messageReader.readInt32(input);
    if (!e) e = m_messageReader.readInt32(output);
    if (!e) e = m_messageReader.readInt32(sidechain);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_inputChannelCount = input;
    m_outputChannelCount = output;
    m_sidechainChannelCount = sidechain;
    return QEL_PASS_OBJ(sendEvent("update-io-channel-counts", false), getFullName());
}

CErrorTrace* CAudioInterfaceClient::onUpdateSampleRate() {
    int32_t count = 0;
    double rate = 0.0;
    CErrorTrace* e = m_messageReader.readInt32(count);
    if (!e) e = m_messageReader.readDouble(rate);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    // A reply built before one already applied.
    if (count < m_sampleRateUpdateCount) return nullptr;
    // Equal counts pass. With 5 applied, a reply carrying 4 is dropped without an event, while
    // another 5 is stored and announced again.
    m_sampleRateUpdateCount = count;
    m_sampleRate = rate;
    return QEL_PASS_OBJ(sendEvent("update-sample-rate", false), getFullName());
}

CErrorTrace* CAudioInterfaceClient::onVizData() {
    // Without a processor the payload stays unread and the message still counts as handled.
    if (!m_vizProcessor) return nullptr;
    CErrorTrace* e = m_vizProcessor->onVizData(m_messageReader);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CAudioInterfaceClient::onExportSlotNames() {
    if (!m_vizProcessor) return nullptr;
    return QEL_PASS_OBJ(m_vizProcessor->onExportSlotNames(m_messageReader), getFullName());
}

CErrorTrace* CAudioInterfaceClient::onImportChannelLabels() {
    if (!m_connector) return nullptr;
    CParamMessageWriter w("import-channel-labels");
    // The result is ignored: a message that could not be sent is not reported as an error.
    send(w);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Channel-group names

CString CAudioInterfaceClient::getGroupName(int32_t n) const {
    // Tries three sources in turn: the current value of element n, a default row, and last the
    // plain number n + 1, so group 3 without a definition reads "4".
    const CAudioParamInfo* info = m_groupNamesInfo;
    if (!info || n < 0) return CString::fromInt(n + 1);
    const int32_t size = info->elementSize;
    const double* value = nullptr;
    const CAudioParamData* items = nullptr;
    // The value and the item set are chosen together, because a string id has meaning only within
    // the set it came from.
    if (m_groupNamesValues.getElementCount(0) > n) {
        value = m_groupNamesValues.getGroupValues(0) + n * size;
        items = &m_groupNamesValues.getData();
    } else {
        // String ids of the defaults name items of the defaults' own set.
        const CAudioParamStorage& defaults = info->defaultValues;
        // The check on size avoids a division by zero. Size 1 with 2 default values gives 2 rows,
        // so n = 1 takes row 1 and n = 5 falls back to row 0.
        const int32_t rows = size > 0 ? defaults.getDefaultCount() / size : 0;
        if (rows > 0) value = defaults.getDefaults() + (n < rows ? n : 0) * size;
        items = &defaults.getData();
    }
    CAudioParamConverter* converter = info->getConverter(0);
    if (!value || !converter) return CString::fromInt(n + 1);
    return converter->valueToText(*info, 0, items, kTextNormal, *value);
}

CErrorTrace* CAudioInterfaceClient::CGroupNamesParamListener::onParamInfo(CParamMessageReader& reader) {
    bool hasInfo = false;
    if (CErrorTrace* e = reader.readFlag(hasInfo)) return QEL_PASS(e);
    // No definition means that there is nothing left to interpret the values with, so both go and
    // getGroupName returns numbers.
    if (!hasInfo) {
        poolDelete(m_client->m_groupNamesInfo);
        m_client->m_groupNamesInfo = nullptr;
        m_client->m_groupNamesValues.clear();
        return nullptr;
    }
    return QEL_PASS(CAudioParamInfo::loadShared(m_client->m_groupNamesInfo, reader));
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamChange(const CAudioParamUpdate& update) {
    // getGroupName steps through the values with the definition's elementSize, so a change of
    // another shape, or one that comes before the definition, is dropped.
    const CAudioParamInfo* info = m_client->m_groupNamesInfo;
    if (!info || update.elementSize != info->elementSize || update.dataType != info->dataType ||
        update.singleGroup != info->isSingleGroup || update.singleElement != info->isSingleElement)
        return;
    m_client->m_groupNamesValues.applyChange(update);
}

// ---------------------------------------------------------------------------

void CAudioInterfaceClient::registerHandlers(CClassInfo* info) {
    CParamInterfaceClient::registerHandlers(info);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "start-viz", onStartViz);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "stop-viz", onStopViz);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "clear-client", onClearClient);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "update-internal-channel-count", onUpdateInternalChannelCount);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "update-group-count", onUpdateGroupCount);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "update-io-channel-counts", onUpdateIOChannelCounts);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "update-sample-rate", onUpdateSampleRate);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "viz-data", onVizData);
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "export-slot-names", onExportSlotNames);
    // The same name is used twice: as the event bound here and as the message that its handler
    // sends on to the base.
    QEL_BIND_EVENT(info, CAudioInterfaceClient, "import-channel-labels", onImportChannelLabels);
}

}  // namespace qel
