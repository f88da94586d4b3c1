// The slot commands of the static spectrum editor: snapshots, predefined
// shapes, loading and saving files, removing, and the slot summaries.
#include <cmath>

#include <algorithm>
#include <climits>
#include <memory>

#include "Audio/CAudioVizData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteBuffer.h"
#include "Core/CRounding.h"
#include "Core/CSystem.h"
#include "Other/CFLACReader.h"
#include "Other/CWaveFile.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumStaticEditor.h"

namespace qel {

namespace {

// The progress window as the analysis sees it; nothing touches the window
// once it is torn down.
class CProgressWindow : public CAnalysisProgress {
public:
    CProgressWindow(CProgressBar* bar, std::shared_ptr<CProgressClosed> closed) : m_bar(bar), m_closed(closed) {}
    // The flag is tested first, so m_bar is not dereferenced once its window is gone. A closed
    // window counts as cancelled, which tells the analysis to stop.
    bool isCancelled() override { return m_closed->isClosed || m_bar->isCancelled; }
    CErrorTrace* setProgress(double fraction) override {
        return m_closed->isClosed ? nullptr : m_bar->setProgress(fraction);
    }

private:
    // Not owned, and valid just as long as the flag below is false.
    CProgressBar* m_bar;
    // Shared, so the flag can still be read after the window that set it has been destroyed.
    std::shared_ptr<CProgressClosed> m_closed;
};

// A plain value rounded half away from zero and held to lo..hi.
int32_t roundedIn(double value, int32_t lo, int32_t hi) {
    // NaN and the infinities give lo: std::clamp would let NaN through, and casting it to an
    // integer is undefined.
    if (!std::isfinite(value)) return lo;
    // The limits are applied to the rounded value while it is still a double, so the cast cannot
    // overflow. With 0..10, 10.6 rounds to 11 and comes back as 10.
    return int32_t(std::clamp(roundHalfAway(value), double(lo), double(hi)));
}

// Entry `index` of a "," list, or an empty text.
CString listEntry(const CString& list, int32_t index) {
    CStringArray entries;
    list.split(',', entries, true, true);
    return index >= 0 && index < entries.count() ? entries[index] : CString();
}

// A null parameter reads as an empty text, so callers can pass the result of registeredParam
// straight in and test for emptiness.
CString paramText(CUIParam* param, int32_t element) {
    CString text;
    if (param) param->getValueText(element, text);
    return text;
}

// The slot view's record when it holds a spectrum (an empty slot's record
// has no bins).
const CAudioVizDataSpectrum* heldRecord(const CSpectrum* view) {
    const CAudioVizDataSpectrum* record = view ? view->getStaticRecord() : nullptr;
    return record && record->values.count > 0 ? record : nullptr;
}

// Decides the route in onPerformSpectrumLoad: these kinds are analysed by loadAudio, any other
// extension is read as a stored spectrum.
bool isAudioKind(const CString& kind) {
    for (const char* k : {"wav", "w64", "rf64", "bwf", "aif", "aiff", "flac"})
        if (kind == CString(k)) return true;
    return false;
}

}  // namespace

// Ties command names to handlers. The two "perform-" commands are the second half of loading and
// saving: initChilds connects them to the events with which the file dialog reports its result.
void CSpectrumStaticEditor::registerSlotHandlers(CClassInfo* info) {
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "load-snapshot", onLoadSnapshot);
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "perform-spectrum-load", onPerformSpectrumLoad);
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "perform-spectrum-save", onPerformSpectrumSave);
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "predef-snapshot", onPredefSnapshot);
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "reset-snapshot", onResetSnapshot);
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "save-snapshot", onSaveSnapshot);
    QEL_BIND_EVENT_ATTRS(info, CSpectrumStaticEditor, "take-snapshot", onTakeSnapshot);
}

CErrorTrace* CSpectrumStaticEditor::initChilds() {
    if (CErrorTrace* e = CWinDrag::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    const CString self = getFullName();
    // The editor listens to itself: showFileDialog names these "on-" events as the dialog's result
    // events, so the names here and there have to match.
    listenObject(self, CString("on-spectrum-load"), CString("perform-spectrum-load"));
    listenObject(self, CString("on-spectrum-save"), CString("perform-spectrum-save"));
    // Follows the base call because updateSlotInfo looks up each slot's row among the child views
    // and fails if a row is missing.
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (CErrorTrace* e = updateSlotInfo(slot)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CSpectrumStaticEditor::onRegisteredUIParamUpdate(const CUpdate& update) {
    // Slot data is the one parameter the summaries are refreshed for. The update is not examined
    // for which slot changed, so all of them are redone.
    if (update.index != paramIndex[kData]) return nullptr;
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (CErrorTrace* e = updateSlotInfo(slot)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CSpectrumStaticEditor::onCloseWindow() {
    // loadAudio is still on the stack and uses this object, so the close is just noted here.
    // onPerformSpectrumLoad carries it out once the analysis has returned.
    if (isLoading) {
        isClosePending = true;
        return nullptr;
    }
    return QEL_PASS_OBJ(CWinDrag::onCloseWindow(), getFullName());
}

void CSpectrumStaticEditor::detachAll() {
    // Set before the base class detaches. A load still running further up the stack holds its own
    // reference to this flag and reads it to learn that the editor's members are off limits.
    tornDown->isClosed = true;
    CWinDrag::detachAll();
}

// ---- summaries

CString CSpectrumStaticEditor::formatSlotInfo(const CString& format, const CString& analysisTypes,
                                              const CAudioVizDataSpectrum& record, const CString& groupName,
                                              const CString& channelNames) {
    // 0 is Hann and 2 is Hi-Res; every other value is shown as Blackman. The average time is
    // passed on as whole thousandths, so a typeTime of 1.2346 becomes 1235 with three decimals.
    const int32_t w = record.window;
    const struct {
        const char* placeholder;
        CString text;
    } fields[] = {
        {"[ant]", listEntry(analysisTypes, record.spectrumType)},
        {"[win]", CString(w == 0   ? "Hann"
                          : w == 2 ? "Hi-Res"
                                   : "Blackman")},
        {"[smp]", CString::fromInt64(int64_t(roundHalfAway(record.sampleRate)))},
        {"[blk]", CString::fromInt(record.blockSize)},
        {"[avg]", CString::fromFixed(int64_t(roundHalfAway(record.typeTime * 1000.0)), 3)},
        {"[grp]", groupName},
        {"[chn]", channelNames},
    };
    CString text = format;
    for (const auto& f : fields) text.replaceAll(CString(f.placeholder), f.text);
    return text;
}

// Brings one slot's row in line with its data: the "is-inactive" mark follows the parameter, the
// title follows the record held by the spectrum view. A missing row or text view is an error,
// while an inactive or missing parameter leaves the row as it was.
CErrorTrace* CSpectrumStaticEditor::updateSlotInfo(int32_t slot) {
    CView* row = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&row, CString("path-view").concat(CString::fromInt(slot)), true))
        return QEL_PASS_OBJ(e, getFullName());
    CTextView* info = nullptr;
    if (CErrorTrace* e = row->findObjectChecked(&info, getAttrString("path-info")))
        return QEL_PASS_OBJ(e, getFullName());
    CUIParam* data = registeredParam(kData);
    if (!isUIParamActive() || !data) return nullptr;
    const CByteBuffer* item = data->getDataItem(slot, 0);
    // A missing item and one of zero length both mean an empty slot.
    const bool hasData = item && item->size() > 0;
    if (CErrorTrace* e = row->setAttrInt(CString("is-inactive"), hasData ? 0 : 1, true))
        return QEL_PASS_OBJ(e, getFullName());
    CSpectrumContainer* container = spectrumContainer.resolve();
    CSpectrum* view = container ? container->getStaticSpectrum(slot) : nullptr;
    // heldRecord would not do here: it gives null for a record without bins, and the return below
    // would then leave the old title standing. An empty record has to get through so that the
    // title is cleared.
    const CAudioVizDataSpectrum* record = view ? view->getStaticRecord() : nullptr;
    if (!record) return nullptr;
    CString text;
    // Parameter and view must both hold data; if either is empty, the title becomes empty.
    if (hasData && record->values.count > 0)
        text = formatSlotInfo(getAttrString("info-format"), getAttrString("analysis-types"), *record,
                              view->getGroupName(), view->getChannelNames());
    return QEL_PASS_OBJ(info->setAttributeLiteral(CString("title"), text, true), getFullName());
}

// ---- snapshots and shapes

CErrorTrace* CSpectrumStaticEditor::onTakeSnapshot(CAttrMap* attrs) {
    const int32_t slot = attrs ? attrs->getInt("slot-index") : 0;
    const CAttrValue* second = attrs ? attrs->find(CString("is-second")) : nullptr;
    const bool isSecond = second && second->getBool(false);
    CSpectrumContainer* container = spectrumContainer.getChecked();
    // Checked before anything is handed to undo, so a take without a live spectrum changes nothing
    // and commits nothing.
    if (!container || !container->hasMainSpectrumData(isSecond)) return nullptr;
    const bool active = isUIParamActive();
    if (active) {
        // Data and enable state are registered before the container stores the snapshot, so that
        // undo can see them as they were before the change.
        undo.addUIParam(registeredParam(kData));
        undo.addUIParam(registeredParam(kEnable));
    }
    if (CErrorTrace* e = container->takeSnapshot(slot, isSecond)) return QEL_PASS_OBJ(e, getFullName());
    CUIParam* name = registeredParam(kName);
    CUIParam* instance = registeredParam(kInstanceName);
    if (active && name && instance) {
        const CString old = paramText(name, slot);
        // A name the user has given is kept. Just an empty name or one starting with "unnamed", in
        // upper or lower case, is replaced.
        if (old.isEmpty() || old.toLower().matchWildcard(CString("unnamed*"))) {
            CString fresh = paramText(instance, 0);
            // The new name is the instance name, else the host's track name, else the old name. A
            // group is added in brackets: instance "Bass" with group "Mid" gives "Bass (Mid)".
            if (fresh.isEmpty()) fresh = paramText(registeredParam(kHostTrackName), 0);
            if (fresh.isEmpty()) fresh = old;
            const CString group = paramText(registeredParam(kGroupNames), 0);
            if (!group.isEmpty()) fresh = fresh.concat(" (").concat(group).concat(")");
            undo.addUIParam(name);
            name->setValueText(slot, fresh);
        }
    }
    undo.commit(CString("Static spectrum take"));
    return QEL_PASS_OBJ(updateSlotInfo(slot), getFullName());
}

CErrorTrace* CSpectrumStaticEditor::onPredefSnapshot(CAttrMap* attrs) {
    // The keys differ from those of the other slot commands: "button-index" is the slot and
    // "index" the shape.
    const int32_t slot = attrs ? attrs->getInt("button-index") : 0;
    const int32_t shape = attrs ? attrs->getInt("index") : 0;
    CSpectrumContainer* container = spectrumContainer.getChecked();
    if (!container) return nullptr;
    const bool active = isUIParamActive();
    if (active) {
        undo.addUIParam(registeredParam(kData));
        undo.addUIParam(registeredParam(kEnable));
    }
    if (CErrorTrace* e = container->setReferenceSpectrum(slot, shape)) return QEL_PASS_OBJ(e, getFullName());
    CUIParam* name = registeredParam(kName);
    if (active && name) {
        undo.addUIParam(name);
        // Unlike a taken snapshot, a predefined shape replaces whatever name the slot had with the
        // command's "text"; without attributes the name becomes empty.
        name->setValueText(slot, attrs ? attrs->getString("text") : CString());
    }
    undo.commit(CString("Static spectrum predef"));
    return QEL_PASS_OBJ(updateSlotInfo(slot), getFullName());
}

CErrorTrace* CSpectrumStaticEditor::onResetSnapshot(CAttrMap* attrs) {
    const int32_t slot = attrs ? attrs->getInt("slot-index") : 0;
    CUIParam* data = registeredParam(kData);
    if (!isUIParamActive() || !data) return nullptr;
    data->resetToDefault(slot, true, false);
    CSpectrumContainer* container = spectrumContainer.resolve();
    // The view may be missing, for the parameter is reset without it. If there is one, its curve
    // was made from the old data and has to be invalidated.
    if (CSpectrum* view = container ? container->getStaticSpectrum(slot) : nullptr) view->invalidateCurve();
    return QEL_PASS_OBJ(updateSlotInfo(slot), getFullName());
}

// ---- files

CString CSpectrumStaticEditor::fileKind(const CString& path) { return CSystem::getFileExtension(path); }

// Undoes formatFileName: the extension goes first, then everything from the last "(", then outer
// blanks. "Bass (4096 Avg 3).csf" gives "Bass". A bracket the user typed is cut as well, so "Kick
// (Room).wav" gives "Kick".
CString CSpectrumStaticEditor::slotNameOfFile(const CString& fileName) {
    CString name = fileName;
    const int32_t dot = name.findLast(CString("."));
    if (dot >= 0) name = name.substring(0, dot);
    const int32_t paren = name.findLast(CString("("));
    if (paren >= 0) name = name.substring(0, paren);
    return name.trim();
}

void CSpectrumStaticEditor::setSlotNameFromFile(int32_t slot, const CString& fileName) {
    CUIParam* name = registeredParam(kName);
    if (!name) return;
    const CString fresh = slotNameOfFile(fileName);
    // An unchanged name adds nothing to undo. The commit is left to the caller, which lets the
    // renaming share a step with the load or save.
    if (fresh == paramText(name, slot)) return;
    undo.addUIParam(name);
    name->setValueText(slot, fresh);
}

CString CSpectrumStaticEditor::formatFileName(const CString& name, const CString& analysisTypes,
                                              const CAudioVizDataSpectrum& record) {
    // Seconds are rounded up, so 2.1 is written as 3. Negative and non-finite times become 0, and
    // the upper limit keeps the cast to int64_t in range.
    const double seconds = std::isfinite(record.typeTime) ? std::clamp(std::ceil(record.typeTime), 0.0, 1e15) : 0.0;
    return name.concat(" (")
        .concat(CString::fromInt(record.blockSize))
        .concat(" ")
        .concat(listEntry(analysisTypes, record.spectrumType))
        .concat(" ")
        .concat(CString::fromInt64(int64_t(seconds), 3))
        .concat(")");
}

// The name suggested in the save dialog. A slot without bins, or a missing name parameter, gives
// an empty suggestion.
CString CSpectrumStaticEditor::makeSnapshotFileName(int32_t slot) {
    CUIParam* name = registeredParam(kName);
    CSpectrumContainer* container = spectrumContainer.resolve();
    const CAudioVizDataSpectrum* record = heldRecord(container ? container->getStaticSpectrum(slot) : nullptr);
    if (!name || !record) return CString();
    return formatFileName(paramText(name, slot), getAttrString("analysis-types"), *record);
}

CErrorTrace* CSpectrumStaticEditor::showFileDialog(CAttrMap* attrs, bool isSave) {
    CFileDialogRequest request;
    request.mode = isSave ? 1 : 0;
    request.folder = CString(".");
    // isSaved marks the formats that can be written: a load offers every entry, a save just csf
    // and csv.
    const struct {
        const char *extension, *description;
        bool isSaved;
    } types[] = {
        {"aif", "AIFF sound files", false},  {"aiff", "AIFF sound files", false},
        {"bwf", "BWF sound files", false},   {"csf", "Compressed spectrum files", true},
        {"csv", "CSV spectrum files", true}, {"flac", "FLAC sound files", false},
        {"rf64", "RF64 sound files", false}, {"w64", "Wave64 sound files", false},
        {"wav", "Wave sound files", false},
    };
    for (const auto& t : types)
        if (!isSave || t.isSaved) request.fileTypes.findOrInsert(CString(t.extension))->value = CString(t.description);
    // The command's attributes travel through the dialog into its result event; that is how
    // "slot-index" gets from the button to onPerformSpectrumLoad or onPerformSpectrumSave.
    if (attrs) request.resultAttributes.assign(*attrs);
    if (isSave) request.fileName = makeSnapshotFileName(attrs ? attrs->getInt("slot-index") : 0);
    request.resultEvent = CString(isSave ? "on-spectrum-save" : "on-spectrum-load");
    request.folderKey = CString("/defpath-spectrum");
    return QEL_PASS_OBJ(CFileDialog::instance().show(this, request), getFullName());
}

// Shows the dialog and nothing more; the file is read when the result event brings
// onPerformSpectrumLoad into play. Saving is split in the same way.
CErrorTrace* CSpectrumStaticEditor::onLoadSnapshot(CAttrMap* attrs) {
    return QEL_PASS_OBJ(showFileDialog(attrs, false), getFullName());
}

CErrorTrace* CSpectrumStaticEditor::onSaveSnapshot(CAttrMap* attrs) {
    return QEL_PASS_OBJ(showFileDialog(attrs, true), getFullName());
}

// The common end of a failed load: closes the undo gathering with an empty text in place of a step
// name, then runs the command that tells the user. Callers have already printed and freed the
// cause, so an error returned from here comes from that command.
CErrorTrace* CSpectrumStaticEditor::failLoad() {
    undo.commit(CString());
    return QEL_PASS_OBJ(runCommand(CString("error-spectrum-load"), nullptr), getFullName());
}

CErrorTrace* CSpectrumStaticEditor::onPerformSpectrumLoad(CAttrMap* attrs) {
    const int32_t slot = attrs ? attrs->getInt("slot-index") : 0;
    CUIParam* data = registeredParam(kData);
    CSpectrumContainer* container = spectrumContainer.resolve();
    CSpectrum* view = container ? container->getStaticSpectrum(slot) : nullptr;
    if (!isUIParamActive() || !data || !view) return QEL_PASS_OBJ(updateSlotInfo(slot), getFullName());
    // The analysis pumps events, so this command can arrive again while a load is running. The
    // second one is dropped before it touches undo.
    if (isLoading) return nullptr;
    undo.addUIParam(data);
    undo.addUIParam(registeredParam(kEnable));
    const CString fileName = attrs ? attrs->getString("filename") : CString();
    // Joined as they are, so "path" has to end with its separator.
    const CString path = (attrs ? attrs->getString("path") : CString()).concat(fileName);
    const CString kind = fileKind(path);
    if (isAudioKind(kind)) {
        // The window may not go while the analysis pumps its events.
        const std::shared_ptr<CProgressClosed> gone = tornDown;
        // While this is set, onCloseWindow puts the close off and another load is refused.
        isLoading = true;
        CErrorTrace* e = loadAudio(path, kind, slot, fileName);
        // The editor was torn down during the analysis. No member may be used from here on, which
        // is why the error is returned without getFullName and isLoading is left alone.
        if (gone->isClosed) return e;
        isLoading = false;
        if (e) return QEL_PASS_OBJ(e, getFullName());
        // Carries out the close that onCloseWindow put off. It comes last, with no member of the
        // editor needed after it.
        if (isClosePending) {
            isClosePending = false;
            return QEL_PASS_OBJ(CWinDrag::onCloseWindow(), getFullName());
        }
        return nullptr;
    }
    // Every extension that is neither audio nor csv is tried as a stored spectrum file; a file
    // that does not fit ends in failLoad.
    CErrorTrace* e = kind == CString("csv") ? CSpectrum::readFromCSVFile(this, path, data, slot)
                                            : CSpectrum::readFromFile(this, path, data, slot);
    if (e) {
        errorTracePrintFree(e);
        return QEL_PASS_OBJ(failLoad(), getFullName());
    }
    return QEL_PASS_OBJ(finishLoad(slot, fileName), getFullName());
}

CErrorTrace* CSpectrumStaticEditor::finishLoad(int32_t slot, const CString& fileName) {
    // Name and enable state are changed before the commit, so one undo step covers them together
    // with the data.
    setSlotNameFromFile(slot, fileName);
    if (CSpectrumContainer* container = spectrumContainer.resolve()) container->enableStaticSlot(slot);
    undo.commit(CString("Static spectrum load"));
    return QEL_PASS_OBJ(updateSlotInfo(slot), getFullName());
}

// Opens the file, reads the analysis settings, then runs the analysis behind a progress window.
// Events are handled meanwhile, so afterwards the editor, the progress window or both may be gone,
// and each is checked before it is used again.
CErrorTrace* CSpectrumStaticEditor::loadAudio(const CString& path, const CString& kind, int32_t slot,
                                              const CString& fileName) {
    std::unique_ptr<CWaveFileBase> reader;
    CErrorTrace* opened = nullptr;
    if (kind == CString("flac")) {
        // The concrete type is kept until the file is open, because the two readers open
        // differently; after that both are used through the base class.
        auto flac = std::make_unique<CFLACReader>();
        opened = flac->openFLAC(path);
        reader = std::move(flac);
    } else {
        auto wave = std::make_unique<CWaveFile>();
        opened = wave->open(path);
        reader = std::move(wave);
    }
    if (opened) {
        errorTracePrintFree(opened);
        return QEL_PASS_OBJ(failLoad(), getFullName());
    }
    // The order matters: the entries are read by index below. If one is missing, the load ends
    // without a message, before any progress window is shown.
    CUIParam* settings[] = {registeredParam(kAvgTime), registeredParam(kBlockSize), registeredParam(kWindow),
                            registeredParam(kOverlap), registeredParam(kType)};
    for (CUIParam* p : settings)
        if (!p) {
            undo.commit(CString());
            return nullptr;
        }
    // The parameter is a step from 0 to 10 and the size is 2 to the power of step + 6: step 0
    // gives 64, step 6 gives 4096, step 10 gives 65536.
    const int32_t blockSize = int32_t(1) << (roundedIn(settings[1]->getValues(0)[0], 0, 10) + 6);
    const int32_t window = roundedIn(settings[2]->getValues(0)[0], INT32_MIN, INT32_MAX);
    const double overlap = settings[3]->getValues(0)[0];
    const int32_t type = roundedIn(settings[4]->getValues(0)[0], INT32_MIN, INT32_MAX);
    CProgressBar* bar = nullptr;
    if (CErrorTrace* e = CProgressBar::open(this, &bar, CString("Loading PCM sound file"), false, false)) {
        undo.commit(CString());
        return QEL_PASS_OBJ(e, getFullName());
    }
    // Set once the progress window is torn down (by the user or with the
    // editor); neither is touched again then.
    const std::shared_ptr<CProgressClosed> closed = bar->closedFlag;
    // Two flags, since either window can go without the other: closed stands for the progress
    // window, gone for the editor. The local references keep both readable, and the address passed
    // to analyseAudio valid, whatever is destroyed during the call.
    const std::shared_ptr<CProgressClosed> gone = tornDown;
    CProgressWindow progress(bar, closed);
    CErrorTrace* analysed = CSpectrum::analyseAudio(this, *reader, &progress, type, blockSize, window, overlap,
                                                    registeredParam(kData), slot, &closed->isClosed);
    // Noted before the trace is freed, as the pointer must not be used afterwards.
    const bool failed = analysed != nullptr;
    errorTracePrintFree(analysed);
    reader.reset();
    // The order of these two checks matters. With the editor gone even undo is out of reach; with
    // just the progress window gone, undo can still be ended but bar cannot be used. Closing that
    // window counts as cancelling, so no error is shown.
    if (gone->isClosed) return nullptr;
    if (closed->isClosed) {
        undo.commit(CString());
        return nullptr;
    }
    // Read before close(), after which bar is not used again.
    const bool stopped = bar->isCancelled;
    if (CErrorTrace* e = bar->close()) {
        undo.commit(CString());
        return QEL_PASS_OBJ(e, getFullName());
    }
    // A failure outranks a cancel: if both happened, the user gets the error message.
    if (failed) return QEL_PASS_OBJ(failLoad(), getFullName());
    if (stopped) {
        undo.commit(CString());
        return nullptr;
    }
    return QEL_PASS_OBJ(finishLoad(slot, fileName), getFullName());
}

CErrorTrace* CSpectrumStaticEditor::onPerformSpectrumSave(CAttrMap* attrs) {
    const int32_t slot = attrs ? attrs->getInt("slot-index") : 0;
    CSpectrumContainer* container = spectrumContainer.resolve();
    CSpectrum* view = container ? container->getStaticSpectrum(slot) : nullptr;
    if (!view) return nullptr;
    const CString fileName = attrs ? attrs->getString("filename") : CString();
    const CString path = (attrs ? attrs->getString("path") : CString()).concat(fileName);
    CErrorTrace* e = nullptr;
    // The file name's extension picks the format: csv goes to writeCSV, anything else, including a
    // name without a dot, to the view's own file format.
    if (fileName.findChar('.') >= 0 && fileKind(fileName) == CString("csv")) {
        const CAudioVizDataSpectrum* record = heldRecord(view);
        // An empty slot has nothing to write as CSV. The error made here takes the same way out as
        // a failed write.
        e = record ? writeCSV(this, path, *record, view->getChannelNames())
                   : QEL_ERROR_OBJ(getFullName(), "No spectrum to save.");
    } else {
        e = view->writeToFile(path);
    }
    if (e) {
        errorTracePrintFree(e);
        return QEL_PASS_OBJ(runCommand(CString("error-spectrum-save"), nullptr), getFullName());
    }
    // Reached after a successful write: the slot takes the name the user saved under, without the
    // bracketed details, and that renaming is what the undo step holds.
    setSlotNameFromFile(slot, fileName);
    undo.commit(CString("Static spectrum save"));
    return nullptr;
}

}  // namespace qel
