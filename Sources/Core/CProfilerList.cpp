#include "Core/CProfilerList.h"

#include <climits>

#include "Core/CByteBuffer.h"
#include "Core/CTextDecoder.h"
#include "Core/CTextWriter.h"

#ifndef TESK_PROFILER_LIST_PATH
#error "TESK_PROFILER_LIST_PATH names the list file in the build tree"
#endif

namespace qel {

namespace {

// Never destroyed: a list may still be saved while statics go away.
CString& pathStore() {
    static CString* path = new CString(TESK_PROFILER_LIST_PATH);
    return *path;
}

}  // namespace

CString CProfilerList::filePath() { return pathStore(); }

void CProfilerList::setFilePath(const CString& path) { pathStore() = path; }

CProfilerList::~CProfilerList() {
    m_ids.clear();
    m_names.clear();
    dropFile();
}

void CProfilerList::dropFile() {
    delete m_file;
    m_file = nullptr;
}

void CProfilerList::addEntry(int32_t id, const CString& name) {
    // Keep the two maps one-to-one: a later line wins over an earlier one
    // with the same name or the same id.
    if (auto* byName = m_names.find(name)) {
        if (byName->value == id) return;
        auto* byOldId = m_ids.find(byName->value);
        if (byOldId && byOldId->value == &byName->key) m_ids.remove(byOldId);
        m_names.remove(byName);
    }
    if (auto* byId = m_ids.find(id)) {
        auto* other = m_names.find(*byId->value);
        m_ids.remove(byId);
        if (other) m_names.remove(other);
    }
    auto* node = m_names.findOrInsert(name);
    node->value = id;
    m_ids.findOrInsert(id)->value = &node->key;
    if (id > m_lastId) m_lastId = id;
}

CErrorTrace* CProfilerList::open(int32_t timeoutMs) {
    m_ids.clear();
    m_names.clear();
    m_lastId = -1;
    m_unread = false;
    dropFile();
    m_file = new CFileReader;

    if (CErrorTrace* e = m_file->open(filePath(), true)) {
        dropFile();
        return QEL_PASS(e);
    }
    bool locked = false;
    if (CErrorTrace* e = m_file->lock(locked, timeoutMs, 10)) {
        // A time-out or a failed attempt: hold no file that is not locked.
        dropFile();
        return QEL_PASS(e);
    }
    if (!locked) {
        CErrorTrace* e = m_file->close();
        dropFile();
        if (e) return QEL_PASS(e);
        return QEL_ERROR("@qelstr_CProfilerList_open File was not locked.");
    }

    // The text is decoded here rather than by a text reader, which ends the
    // text at a 0 byte: a line holding one is skipped and every later line is
    // still read, so that save keeps them.
    int32_t size = 0;
    CErrorTrace* e = m_file->getSizeInt(size);
    CByteBuffer text;
    if (!e) {
        text.resize(size);
        e = m_file->read(text.data(), size);
    }
    if (e) {
        // Saving what was read would lose the rest: refuse it, and release
        // the file for others.
        m_unread = true;
        errorTracePrintFree(m_file->close());
        dropFile();
        return QEL_PASS(e);
    }
    CTextCursor cursor;
    cursor.next = text.data();
    cursor.left = size;

    CString field;
    CString name;
    int32_t fieldIndex = 0;
    int32_t id = 0;
    bool firstFieldSet = false;
    bool damaged = false;
    bool lineStart = true;
    for (;;) {
        const uint8_t* before = cursor.next;
        const uint32_t c = textDecodeUTF8(cursor);
        const bool end = c == 0 && cursor.next == before;
        if (c == 0 && !end) {
            damaged = true;
            continue;
        }
        // Carriage returns anywhere and blanks at the start of a line are dropped.
        if (c == 13 || (lineStart && (c == ' ' || c == '\t'))) continue;
        lineStart = false;
        if (c != ';' && c != 10 && !end) {
            if (fieldIndex <= 1) field.appendCode(c);
            continue;
        }
        if (fieldIndex == 0) {
            id = field.toInt();
            firstFieldSet = !field.isEmpty();
        } else if (fieldIndex == 1) {
            name = field;
        }
        ++fieldIndex;
        field.assign("", 0);
        if (c == ';') continue;
        if (!damaged && (fieldIndex > 1 || firstFieldSet)) addEntry(id, name);
        fieldIndex = 0;
        id = 0;
        firstFieldSet = false;
        damaged = false;
        lineStart = true;
        name.assign("", 0);
        if (end) break;
    }

    if (timeoutMs < 0) {
        e = m_file->close();
        dropFile();
        if (e) return QEL_PASS(e);
    }
    return nullptr;
}

int32_t CProfilerList::getNameId(const CString& name) {
    if (const int32_t* id = m_names.get(name)) return *id;
    int32_t id = 0;
    if (m_lastId < INT_MAX) {
        id = m_lastId + 1;
    } else {
        // The top id is taken: the lowest free one that is not negative.
        for (auto& n : m_ids) {
            if (n.key < id) continue;
            if (n.key != id) break;
            ++id;
        }
    }
    addEntry(id, name);
    return id;
}

CErrorTrace* CProfilerList::save() {
    if (m_unread)
        return QEL_ERROR(
            "@qelstr_CProfilerList_save_NotRead The list file was not read completely and is not rewritten.");
    CTextWriter writer;
    if (holdsFile()) {
        if (CErrorTrace* e = writer.inherit(*m_file)) return QEL_PASS(e);
    } else {
        if (CErrorTrace* e = writer.open(filePath())) return QEL_PASS(e);
    }
    for (auto& n : m_ids) {
        CString line = CString::fromInt(n.key);
        line.appendChar(';');
        line.append(*n.value);
        if (CErrorTrace* e = writer.write(line, true)) return QEL_PASS(e);
    }
    if (CErrorTrace* e = writer.close(true)) return QEL_PASS(e);
    dropFile();
    return nullptr;
}

}  // namespace qel
