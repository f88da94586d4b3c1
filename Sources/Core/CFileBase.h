// An open file under the position interface: positioning, advisory
// locking, truncation, hand-over of an open file and closing. No buffering:
// every operation is one system call (getSize three). One thread at a time.
// File errors carry the file name and the system's error number in decimal.
#pragma once

#include <cstdint>

#include "Core/CStream.h"
#include "platform/File.h"

namespace qel {

class CFileBase : public virtual CPosStream {
public:
    CFileBase() = default;
    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;
    // Closes the file; a close error goes to the log.
    ~CFileBase() override;

    [[nodiscard]] CErrorTrace* getPosition(int64_t& pos) override;
    // Positions beyond the end are allowed.
    [[nodiscard]] CErrorTrace* setPosition(int64_t pos) override;
    [[nodiscard]] CErrorTrace* getSize(int64_t& size) override;

    // One attempt at an exclusive advisory lock on the whole file (lockf needs
    // write access). A lock held by another process is no error: locked is
    // then false. The position is kept.
    [[nodiscard]] CErrorTrace* lock(bool& locked);
    // Attempts until the lock is taken, an attempt fails, or `timeout` ms have
    // passed (0: one attempt; below 0: no limit). Sleeps `interval` ms between
    // attempts, or only yields when interval <= 0.
    [[nodiscard]] CErrorTrace* lock(bool& locked, int32_t timeout, int32_t interval);
    // Cuts the file at the current position; writable files only.
    [[nodiscard]] CErrorTrace* truncate();
    // Takes over the open, writable file of `source` (which is left
    // closed with an empty name) and positions at 0. A file this object still
    // holds is closed first.
    [[nodiscard]] CErrorTrace* inherit(CFileBase& source);
    // Unlocks when locked and closes; closing a closed object only empties the
    // name. The standard streams opened through "*" and "*e" are only detached.
    [[nodiscard]] CErrorTrace* close();

    platform::FileHandle handle() const { return m_handle; }
    const CString& fileName() const { return m_name; }
    bool isWritable() const { return m_writable; }
    bool isLocked() const { return m_locked; }

protected:
    // Name as given, with every "\" turned into "/".
    void setName(const CString& path);
    // Attaches one of the process's standard streams (never closed by us).
    void attachStandard(platform::FileHandle handle, const char* name);

    platform::FileHandle m_handle = platform::kNoFile;
    CString m_name;
    bool m_writable = false;
    bool m_locked = false;
    bool m_standard = false;

private:
    [[nodiscard]] CErrorTrace* lockOnce(bool& locked);
};

}  // namespace qel
