/*
 * Runs each dialog through posted steps keyed by a request id: show stores an entry and posts
 * onOpen, handleEvent starts the program, pollDialogs collects the output on a timer, and
 * sendResult delivers the paths and posts onClose, which drops the entry. The entries sit in one
 * map behind a recursive mutex. The steps work on copies and look the id up again before they
 * write, so an entry may disappear between two steps. The requester is held as a full name and
 * tree id instead of a pointer, and results and failures are addressed to that name.
 */
#include "UI/CFileDialog.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CStream.h"
#include "Core/CSystem.h"
#include "UI/CView.h"
#include "platform/MainLoop.h"
#include "platform/Process.h"

namespace qel {

namespace {

const char* const kFileDialogSource = "Sources/UI/CFileDialog";

// The store of a folder key and the key within it.
CAppData* folderStore(const CString& folderKey, CString& key) {
    // "/defpath-x" reads the key "defpath-x" in the global store, while "defpath-x" is used
    // unchanged in the local one. show and sendResult both come through here, so a folder is read
    // back from where it was written.
    if (folderKey.length() > 0 && folderKey.at(0) == '/') {
        key = folderKey.substring(1);
        return appDataGlobal();
    }
    key = folderKey;
    return appDataLocal();
}

// The id itself travels in the callback's pointer argument, so a posted step owns no memory, and a
// step that runs after its entry was removed simply finds nothing. dataId reverses the cast.
void* idData(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

int32_t dataId(void* data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

bool isAbsolute(const CString& path) { return path.length() > 0 && path.at(0) == '/'; }

// The file name with the default extension added when it has none.
CString withExtension(const CString& name, const CString& extension) {
    // With the extension "png", "take" becomes "take.png" and "take.wav" stays as it is. An empty
    // name stays empty, which keeps a chosen folder from gaining a file name in sendResult.
    if (name.isEmpty() || extension.isEmpty() || !CSystem::getFileExtension(name).isEmpty()) return name;
    return name.concat(".").concat(extension);
}

// A type's description as a filter label: the programs read "|" and line
// breaks as separators.
CString filterDescription(const CString& text) {
    CString out = text;
    for (const char* c : {"|", "\n", "\r"}) out.replaceAll(CString(c), CString(" "));
    return out;
}

}  // namespace

// Copies field by field, and the copy constructor goes through here as well. A field added to the
// struct must be added here too, or the copies made by show and copyEntry lose it.
CFileDialogRequest& CFileDialogRequest::operator=(const CFileDialogRequest& o) {
    // Without this test, assigning a request to itself would clear fileTypes before reading from
    // it.
    if (this == &o) return *this;
    mode = o.mode;
    folder = o.folder;
    fileName = o.fileName;
    defaultExtension = o.defaultExtension;
    fileTypes.clear();
    for (auto* n = o.fileTypes.first(); n; n = CStringMap<CString>::next(n))
        fileTypes.findOrInsert(n->key)->value = n->value;
    allowMultiple = o.allowMultiple;
    resultEvent = o.resultEvent;
    resultAttributes = o.resultAttributes;
    folderKey = o.folderKey;
    return *this;
}

void CFileDialog::installFolderRules() {
    // The keys of the colour scheme's, the static spectrum editor's and the
    // preset manager's dialogs, without the leading "/" of a shared one.
    for (const char* key : {"defpath-colors", "defpath-spectrum", "defpath-preset", "defpath-bank"})
        CAppData::setContentRules(makeTag("adat"), key, appDataCheckText, nullptr);
}

CFileDialog& CFileDialog::instance() {
    static CFileDialog dialog;
    return dialog;
}

int32_t CFileDialog::pendingCount() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_entries.count();
}

CErrorTrace* CFileDialog::show(CObject* requester, const CFileDialogRequest& request) {
    CEntry entry;
    entry.request = request;
    entry.requester = requester ? requester->getFullName() : CString();
    entry.treeId = requester ? requester->getTreeId() : 0;
    // A view shows the failure of its dialog in its error window.
    if (dynamic_cast<CView*>(requester))
        requester->listenObject(entry.requester, CString(kErrorEvent), CString("show-error-message"));
    CFileDialogRequest& r = entry.request;
    // The name is appended to a folder later, so a "/" left in it would be taken as a path: "Mix
    // 1/2" becomes "Mix 1 2".
    if (r.mode == 1) {
        for (const char* c : {"|", "\\", "/", "*", "\"", ">", "<", "?"})
            r.fileName.replaceAll(CString(c), CString(" "));
    }
    if (r.defaultExtension.isEmpty() && !r.fileTypes.isEmpty()) r.defaultExtension = r.fileTypes.first()->key;
    if (!r.folderKey.isEmpty()) {
        CString key;
        CAppData* store = folderStore(r.folderKey, key);
        // An absent store or an absent record leaves the buffer empty and the request's own folder
        // in force. A record that cannot be decoded returns before an entry is registered.
        CByteBuffer bytes;
        if (store) store->read(key, bytes, makeTag("adat"), false);
        if (bytes.size() > 0) {
            CMemoryReader reader(bytes.data(), bytes.size());
            CString folder;
            if (CErrorTrace* e = reader.readString(folder))
                return errorTraceAdd(e, kFileDialogSource, __LINE__, CString::empty(), CString::empty());
            r.folder = folder;
        }
    }
    int32_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        id = m_nextId++;
        m_entries.findOrInsert(id)->value = entry;
    }
    // Posting comes after the insertion, so that handleEvent finds the entry, and outside the
    // lock.
    platform::mainLoop().post(onOpen, idData(id));
    return nullptr;
}

// Takes a snapshot under the lock, so that the caller can use the process service or send events
// without holding it. Changes to the copy do not reach the map. False means the entry is gone,
// which callers treat as nothing left to do.
bool CFileDialog::copyEntry(int32_t id, CEntry& out) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const CEntry* e = m_entries.get(id);
    if (!e) return false;
    out = *e;
    return true;
}

void CFileDialog::buildArguments(const CString& program, const CFileDialogRequest& request, CStringArray& out) {
    const CFileDialogRequest& r = request;
    // A relative folder is dropped. The trailing "/" lets the file name follow directly: "/home/a"
    // and "x.png" give "/home/a/x.png".
    CString folder = isAbsolute(r.folder) ? r.folder : CString();
    if (!folder.isEmpty() && folder.at(folder.length() - 1) != '/') folder.appendChar('/');
    // One filter per type (a description and its pattern), after one of
    // every type when there are several; none for a folder.
    CStringArray descriptions, patterns;
    if (r.mode != 2) {
        // Collects the patterns of all types in one string: the keys "png" and "wav" give "*.png
        // *.wav". The counter also decides whether a separating space is needed.
        CString all;
        int32_t types = 0;
        for (auto* n = r.fileTypes.first(); n; n = CStringMap<CString>::next(n), ++types)
            all.append(CString(types ? " *." : "*.").concat(n->key));
        if (types > 1) {
            descriptions.addC("All supported files");
            patterns.add(all);
        }
        for (auto* n = r.fileTypes.first(); n; n = CStringMap<CString>::next(n)) {
            descriptions.add(filterDescription(n->value.isEmpty() ? n->key : n->value));
            patterns.add(CString("*.").concat(n->key));
        }
    }

    out.clear();
    out.add(program);
    // The two programs order a filter differently. zenity takes one option per filter, with the
    // description before the pattern; kdialog takes a single argument with one filter a line, the
    // pattern before the description.
    if (program.equals("zenity")) {
        out.addC("--file-selection");
        if (r.mode == 1) {
            out.addC("--save");
            out.addC("--confirm-overwrite");
        } else if (r.mode == 2) {
            out.addC("--directory");
        } else if (r.allowMultiple) {
            out.addC("--multiple");
            // zenity joins paths with "|" unless told otherwise. A newline gives the same
            // one-path-a-line answer as kdialog's --separate-output, so parseAnswer needs no
            // knowledge of the program.
            out.addC("--separator=\n");
        }
        const CString start = r.mode == 1 ? folder.concat(r.fileName) : folder;
        if (!start.isEmpty()) out.add(CString("--filename=").concat(start));
        for (int32_t i = 0; i < patterns.count(); ++i)
            out.add(CString("--file-filter=").concat(descriptions[i]).concat(" | ").concat(patterns[i]));
    } else {
        const char* verb = r.mode == 1   ? "--getsavefilename"
                           : r.mode == 2 ? "--getexistingdirectory"
                                         : "--getopenfilename";
        if (r.mode == 0 && r.allowMultiple) {
            out.addC("--multiple");
            out.addC("--separate-output");
        }
        out.addC(verb);
        CString start = r.mode == 1 ? folder.concat(r.fileName) : folder;
        if (start.isEmpty()) start = ".";
        // A relative name starting with "-" would read as an option.
        if (start.length() > 0 && start.at(0) == '-') start = CString("./").concat(start);
        out.add(start);
        // Filters one a line.
        if (patterns.count() > 0) {
            CString filters;
            for (int32_t i = 0; i < patterns.count(); ++i) {
                if (!filters.isEmpty()) filters.appendChar('\n');
                filters.append(patterns[i].concat("|").concat(descriptions[i]));
            }
            out.add(filters);
        }
    }
}

void CFileDialog::parseAnswer(const CString& answer, const CFileDialogRequest& request, CStringArray& out) {
    out.clear();
    CStringArray lines;
    answer.split('\n', lines, false, true);
    CStringArray paths;
    for (int32_t i = 0; i < lines.count(); ++i) {
        const CString& line = lines[i];
        // The limit counts UTF-8 bytes, not characters. The empty piece after a final newline
        // fails the absolute test and drops out here.
        if (!isAbsolute(line) || line.toUtf8().length() > kMaxPathBytes) continue;
        paths.add(line);
    }
    if (paths.count() == 0) return;
    // sendResult tells the two list forms apart by their count: one element is a full path,
    // several are a folder followed by names. Paths after the first are ignored in this form.
    if (request.mode != 0 || !request.allowMultiple) {
        CString path = paths[0];
        if (request.mode == 2) {
            while (path.length() > 1 && path.at(path.length() - 1) == '/') path = path.substring(0, path.length() - 1);
        }
        out.add(path);
        return;
    }
    // The folder without its "/", but "/" itself kept.
    const CString& first = paths[0];
    const int32_t slash = first.findLast(CString("/"));
    // "/a/b/x.png" and "/a/b/y.png" give "/a/b", "x.png", "y.png". For "/x.png" the last slash is
    // at 0, so the folder is "/". Even a single path yields two elements here.
    out.add(slash > 0 ? first.substring(0, slash) : CString("/"));
    for (int32_t i = 0; i < paths.count(); ++i) out.add(paths[i].substring(paths[i].findLast(CString("/")) + 1));
}

CErrorTrace* CFileDialog::handleEvent(int32_t id) {
    CEntry entry;
    if (!copyEntry(id, entry)) return nullptr;
    const int32_t mode = entry.request.mode;
    platform::CProcessService* programs = platform::processService();
    CString program;
    if (programs->findProgram("zenity"))
        program = "zenity";
    else if (programs->findProgram("kdialog"))
        program = "kdialog";
    // An invalid mode, a missing program and a failed start all end in this variable, so that one
    // exit below removes the entry and reports.
    CErrorTrace* error = nullptr;
    if (mode < 0 || mode > 2) {
        error = errorTraceAdd(nullptr, kFileDialogSource, __LINE__, CString::empty(),
                              "@qelstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
    } else if (program.isEmpty()) {
        error = errorTraceAdd(nullptr, kFileDialogSource, __LINE__, CString::empty(),
                              "@qelstr_CFileDialog_handleEvent_NoProgram No file dialog program found: install zenity "
                              "or kdialog.");
    }
    uint64_t process = 0;
    if (!error) {
        CStringArray args;
        buildArguments(program, entry.request, args);
        std::vector<std::string> argv;
        // Each argument stays a string of its own, so spaces and quotes in a path need no
        // escaping.
        for (int32_t i = 0; i < args.count(); ++i) argv.emplace_back(args[i].toUtf8().c8());
        std::string text;
        process = programs->start(argv, true, text);
        if (!process)
            error = errorTraceAdd(nullptr, kFileDialogSource, __LINE__, CString::empty(), CString(text.c_str()));
    }
    if (error) {
        {
            // The entry is removed first; the local copy still has the requester and tree id that
            // reportFailure needs.
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_entries.remove(id);
        }
        reportFailure(entry, error);
        return error;
    }
    // The lock was not held while the program started, so the entry is looked up again. One timer
    // serves all running dialogs, and a nonzero m_pollTimer means it is already there.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (CEntry* e = m_entries.get(id)) e->process = process;
    if (!m_pollTimer) platform::mainLoop().addTimer(kPollPeriod, kPollPeriod, onPollTimer, this, &m_pollTimer);
    return nullptr;
}

void CFileDialog::pollDialogs() {
    // The ids are gathered first, because the loop below releases the lock and sends events, and
    // the map must not be walked meanwhile.
    std::vector<int32_t> running;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto* n = m_entries.first(); n; n = CIntMap<CEntry>::next(n))
            if (n->value.process) running.push_back(n->key);
    }
    for (int32_t id : running) {
        CEntry entry;
        if (!copyEntry(id, entry)) continue;
        // Starts from what earlier ticks gathered and is stored back after the poll, so an answer
        // can arrive in pieces.
        std::string bytes = entry.answer;
        const platform::CProcessStatus status = platform::processService()->poll(entry.process, bytes, kMaxAnswerBytes);
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            CEntry* e = m_entries.get(id);
            if (!e) continue;
            e->answer = bytes;
            // Zero marks the program as ended: the next tick skips the entry, it no longer keeps
            // the timer alive, and close has no process to release.
            if (status.ended) e->process = 0;
        }
        if (!status.ended) continue;
        CStringArray list;
        if (status.overflow) {
            CErrorTrace* e = errorTraceAdd(nullptr, kFileDialogSource, __LINE__, CString::empty(),
                                           "@qelstr_CFileDialog_poll_Overflow File dialog answer too long: ignored.");
            // reportFailure only reads the trace, so it must run before the trace is printed and
            // freed.
            reportFailure(entry, e);
            errorTracePrintFree(e);
        } else if (status.exitCode == 0) {
            CString answer;
            answer.assignUtf8(bytes.data(), static_cast<int32_t>(bytes.size()));
            parseAnswer(answer, entry.request, list);
        }
        // Also called with an empty list, as after a nonzero exit code or an overflow: no event
        // goes out, but the entry still gets closed.
        sendResult(id, list);
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto* n = m_entries.first(); n; n = CIntMap<CEntry>::next(n))
        if (n->value.process) return;
    if (m_pollTimer) {
        const uint64_t timer = m_pollTimer;
        // Cleared before the timer is removed, so that the next dialog started sees none and adds
        // a new one.
        m_pollTimer = 0;
        platform::mainLoop().removeTimer(timer);
    }
}

void CFileDialog::sendResult(int32_t id, const CStringArray& list) {
    CEntry entry;
    if (!copyEntry(id, entry)) return;
    const CFileDialogRequest& r = entry.request;
    if (list.count() > 0 && !list[0].isEmpty()) {
        // Starts from a copy of the attributes the requester supplied, so it gets them back along
        // with the chosen paths.
        CAttrMap attrs(r.resultAttributes);
        CString folder;
        if (list.count() == 1) {
            const CString& path = list[0];
            CString name;
            if (r.mode == 2) {
                folder = path;
            } else {
                // "/a/b/x" with the default extension "png" gives the folder "/a/b/" and the name
                // "x.png". In mode 2 the whole path is the folder and the name stays empty.
                const int32_t slash = path.findLast(CString("/"));
                folder = slash >= 0 ? path.substring(0, slash + 1) : CString();
                name = slash >= 0 ? path.substring(slash + 1) : path;
            }
            name = withExtension(name, r.defaultExtension);
            if (r.allowMultiple) {
                attrs.setInt("count", 1);
                attrs.setString("0", name);
            } else {
                attrs.setString("filename", name);
            }
        } else {
            folder = list[0].at(list[0].length() - 1) == '/' ? list[0] : list[0].concat("/");
            int32_t count = 0;
            for (int32_t i = 1; i < list.count(); ++i) {
                if (list[i].isEmpty()) continue;
                // The number advances only for names that are kept, so the keys run "0", "1", "2"
                // without gaps and match "count".
                attrs.setString(CString::fromInt(count++), withExtension(list[i], r.defaultExtension));
            }
            attrs.setInt("count", count);
        }
        attrs.setString("path", folder);
        if (!r.folderKey.isEmpty()) {
            CString key;
            CAppData* store = folderStore(r.folderKey, key);
            // Remembers the folder in the form sent as "path". When it cannot be encoded, nothing
            // is stored and the event still goes out.
            CByteBuffer bytes;
            if (store && appDataEncodeString(folder, bytes)) store->write(key, bytes, nullptr, makeTag("adat"));
        }
        errorTracePrintFree(CNotifyServer::sendToTree(entry.treeId, entry.requester, r.resultEvent, &attrs));
    }
    platform::mainLoop().post(onClose, idData(id));
}

void CFileDialog::reportFailure(const CEntry& entry, const CErrorTrace* error) {
    // Without a requester name there is nobody to address. The trace stays with the caller, which
    // prints or returns it.
    if (!error || error->lines.count() == 0 || entry.requester.isEmpty()) return;
    CAttrMap attrs;
    attrs.setString("title", CString("File dialog"));
    attrs.setString("title-message", error->lines[0]);
    errorTracePrintFree(CNotifyServer::sendToTree(entry.treeId, entry.requester, CString(kErrorEvent), &attrs));
}

void CFileDialog::close(int32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CEntry* e = m_entries.get(id);
    if (!e) return;
    // After sendResult the process is already 0, so this releases only a program whose end has not
    // been recorded.
    if (e->process) platform::processService()->release(e->process);
    m_entries.remove(id);
}

// The main loop has no caller to hand an error to, so the trace is printed and freed here.
void CFileDialog::onOpen(void* id) { errorTracePrintFree(instance().handleEvent(dataId(id))); }

void CFileDialog::onClose(void* id) { instance().close(dataId(id)); }

void CFileDialog::onPollTimer(void* self) { static_cast<CFileDialog*>(self)->pollDialogs(); }

}  // namespace qel
