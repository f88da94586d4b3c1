// Stable integer ids for names across runs: a name seen before gets its old
// id, a new name the next free one. The list lives in one text file that
// several processes may share ("<id>;<name>" per line, UTF-8, LF); the file is
// locked while a process holds the list, read at open and rewritten in place
// at save. One thread at a time inside a process.
#pragma once

#include <cstdint>

#include "Core/CFileReader.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CProfilerList {
public:
    CProfilerList() = default;
    CProfilerList(const CProfilerList&) = delete;
    CProfilerList& operator=(const CProfilerList&) = delete;
    // Frees the list and the held file (closing it releases the lock).
    ~CProfilerList();

    // The list file: a fixed path in the build tree unless set (tests). Set
    // before any list is opened; not guarded.
    static CString filePath();
    static void setFilePath(const CString& path);

    // Reads the list from the file (created when missing) after locking it:
    // timeoutMs 0 is one attempt, below 0 waits without end, above 0 polls
    // every 10 ms. A lock not taken leaves the list empty and no file held.
    // With timeoutMs below 0 the file is released at once; otherwise it stays
    // locked until save. An entry replaces an earlier one with the same id or
    // the same name; a line holding a 0 byte is skipped. When the file cannot
    // be read whole, it is released and save refuses to rewrite it.
    [[nodiscard]] CErrorTrace* open(int32_t timeoutMs);
    // The id of a name; a new name gets the next free id.
    int32_t getNameId(const CString& name);
    // Writes the list back (over the held file when there is one) and
    // releases the file. Fails without writing after a failed read in open.
    [[nodiscard]] CErrorTrace* save();

    int32_t lastId() const { return m_lastId; }
    int32_t count() const { return m_names.count(); }
    bool holdsFile() const { return m_file && m_file->handle() != platform::kNoFile; }

private:
    void addEntry(int32_t id, const CString& name);
    void dropFile();

    int32_t m_lastId = -1;
    // open locked the file but could not read it whole.
    bool m_unread = false;
    CFileReader* m_file = nullptr;
    // The names live in m_names; m_ids points at them.
    CIntMap<const CString*> m_ids;
    CStringMap<int32_t> m_names;
};

}  // namespace qel
