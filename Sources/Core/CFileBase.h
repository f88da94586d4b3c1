// A POSIX file descriptor under the position interface: positioning, advisory
// locking, truncation, hand-over of a descriptor and closing. No buffering:
// every operation is one system call (getSize three). One thread at a time.
// File errors carry the file name and the errno value in decimal.
#pragma once

#include <cstdint>

#include "Core/CStream.h"

namespace qel {

class CFileBase : public virtual CPosStream {
public:
    CFileBase() = default;
    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;
    // Closes the file; a close error goes to the log.
    ~CFileBase() override;

    CErrorTrace* getPosition(int64_t& pos) override;
    // Positions beyond the end are allowed.
    CErrorTrace* setPosition(int64_t pos) override;
    CErrorTrace* getSize(int64_t& size) override;

    // One attempt at an exclusive advisory lock on the whole file (lockf needs
    // write access). A lock held by another process is no error: locked is
    // then false. The position is kept.
    CErrorTrace* lock(bool& locked);
    // Attempts until the lock is taken, an attempt fails, or `timeout` ms have
    // passed (0: one attempt; below 0: no limit). Sleeps `interval` ms between
    // attempts, or only yields when interval <= 0.
    CErrorTrace* lock(bool& locked, int32_t timeout, int32_t interval);
    // Cuts the file at the current position; writable files only.
    CErrorTrace* truncate();
    // Takes over the open, writable descriptor of `source` (which is left
    // closed with an empty name) and positions at 0. A file this object still
    // holds is closed first.
    CErrorTrace* inherit(CFileBase& source);
    // Unlocks when locked and closes; closing a closed object only empties the
    // name. The standard streams opened through "*" and "*e" are only detached.
    CErrorTrace* close();

    int32_t descriptor() const { return m_fd; }
    const CString& fileName() const { return m_name; }
    bool isWritable() const { return m_writable; }
    bool isLocked() const { return m_locked; }

protected:
    // Name as given, with every "\" turned into "/".
    void setName(const CString& path);
    // Attaches one of the process's standard streams (never closed by us).
    void attachStandard(int32_t fd, const char* name);

    int32_t m_fd = -1;
    CString m_name;
    bool m_writable = false;
    bool m_locked = false;
    bool m_standard = false;

private:
    CErrorTrace* lockOnce(bool& locked);
};

}  // namespace qel
