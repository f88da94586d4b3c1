// File dialogs: an object fills a CFileDialogRequest and calls
// CFileDialog::show; on a later turn of the main loop a dialog program
// (zenity, else kdialog) is started with an argument vector, its answer is
// read from the loop without waiting, and the chosen paths come back to the
// requester as its named event, posted through the event bridge. A cancelled
// dialog sends nothing; a dialog that cannot open is reported to the log and,
// when the requester is a view, in its error window (kErrorEvent). The last folder can be remembered under a settings
// key. One process-wide object; main-thread role.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Core/CAttrMap.h"
#include "Core/CMap.h"
#include "Core/CObject.h"

namespace qel {

struct CFileDialogRequest {
    int32_t mode = 0;               // 0 open files, 1 save a file, 2 choose a folder
    CString folder;                 // start folder; the remembered one when folderKey has it
    CString fileName;               // proposed name (save)
    CString defaultExtension;       // without the dot; the first type when empty
    CStringMap<CString> fileTypes;  // extension -> description
    bool allowMultiple = false;     // mode 0 only
    CString resultEvent;
    CAttrMap resultAttributes;
    CString folderKey;  // a leading "/" selects the maker's shared store

    CFileDialogRequest() = default;
    CFileDialogRequest(const CFileDialogRequest& o) { *this = o; }
    CFileDialogRequest& operator=(const CFileDialogRequest& o);
};

class CFileDialog {
public:
    // Bytes of a dialog's answer read at most; a longer answer is refused.
    static constexpr size_t kMaxAnswerBytes = 65536;
    // Bytes of one path at most.
    static constexpr int32_t kMaxPathBytes = 4096;
    // Seconds between two looks at a running dialog.
    static constexpr double kPollPeriod = 0.05;
    // What a requesting view receives when its dialog cannot open: runs its
    // "show-error-message" with "title" and "title-message".
    static constexpr const char* kErrorEvent = "file-dialog-error";

    static CFileDialog& instance();

    // Gives the remembered folders of the interface's dialogs (one string
    // each) the settings stores' text check, so that a damaged one is moved
    // aside rather than read.
    static void installFolderRules();

    // Registers the request for `requester` and opens the dialog on a later
    // loop turn. Fails without showing anything when the remembered folder
    // cannot be read.
    [[nodiscard]] CErrorTrace* show(CObject* requester, const CFileDialogRequest& request);
    // The open step of request `id`: starts the dialog program. An unknown id
    // does nothing; an invalid mode or a missing program is an error and
    // drops the request.
    [[nodiscard]] CErrorTrace* handleEvent(int32_t id);

    // The arguments that open the dialog of `request` with `program`
    // ("zenity" or "kdialog"), UTF-8: a filter per file type, after one of
    // all of them when there are several.
    static void buildArguments(const CString& program, const CFileDialogRequest& request, CStringArray& out);
    // The result list of an answer: the path for one path (mode 0 without
    // allowMultiple, modes 1 and 2), else the folder of the first path
    // followed by every file name. Only absolute paths of at most
    // kMaxPathBytes count; a folder other than "/" loses its trailing "/".
    static void parseAnswer(const CString& answer, const CFileDialogRequest& request, CStringArray& out);

    // Requests registered and not yet closed.
    int32_t pendingCount();

private:
    struct CEntry {
        CFileDialogRequest request;
        CString requester;
        int32_t treeId = 0;
        uint64_t process = 0;  // the running dialog program, or 0
        std::string answer;    // what it wrote so far
    };

    CFileDialog() = default;
    bool copyEntry(int32_t id, CEntry& out);
    // Sends the result event for the list and posts the close.
    void sendResult(int32_t id, const CStringArray& list);
    // Shows the message of `error` in the requester's error window.
    static void reportFailure(const CEntry& entry, const CErrorTrace* error);
    void close(int32_t id);
    // Reads the answers of the running dialogs.
    void pollDialogs();
    static void onOpen(void* id);
    static void onClose(void* id);
    static void onPollTimer(void* self);

    std::recursive_mutex m_mutex;
    CIntMap<CEntry> m_entries;
    int32_t m_nextId = 1;
    uint64_t m_pollTimer = 0;
};

}  // namespace qel
