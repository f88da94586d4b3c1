// A plain child window inside a host's window: what the editor view shows
// until the window shell draws into it. The real service makes an X11 child
// of the host's window on a display connection of its own; the headless twin
// keeps a record that tests inspect. Main-thread role only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qel {
namespace platform {

class CEmbedWindow {
public:
    virtual ~CEmbedWindow() = default;
    // Resizes the window; false when the size is not positive or the server refused.
    virtual bool resize(int width, int height) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The window's own id (an X11 window id; the headless twin numbers its windows).
    virtual uint64_t id() const = 0;
};

class CEmbedWindowService {
public:
    virtual ~CEmbedWindowService() = default;
    // A mapped child of `parent` (an X11 window id) with the given size, or
    // null with `error` set (no display, a parent that does not exist, a size
    // that is not positive).
    virtual std::unique_ptr<CEmbedWindow> create(uint64_t parent, int width, int height, std::string& error) = 0;
};

// The headless twin: windows are records; `liveCount` tells how many exist.
// The service and the windows it made share the table of records, so a window
// may outlive its service (its destruction then updates only the table).
class CHeadlessEmbedWindows : public CEmbedWindowService {
public:
    CHeadlessEmbedWindows();
    ~CHeadlessEmbedWindows() override;
    CHeadlessEmbedWindows(const CHeadlessEmbedWindows&) = delete;
    CHeadlessEmbedWindows& operator=(const CHeadlessEmbedWindows&) = delete;

    std::unique_ptr<CEmbedWindow> create(uint64_t parent, int width, int height, std::string& error) override;
    int liveCount() const;
    // The parent, width and height of a live window by id; false when unknown.
    bool find(uint64_t id, uint64_t* parent, int* width, int* height) const;

    struct CTable;

private:
    std::shared_ptr<CTable> m_table;
};

// The current service (never null): the X11 one unless another is installed.
CEmbedWindowService* embedWindowService();
// Installs a service (kept by the caller); null restores the X11 one.
void embedWindowSetService(CEmbedWindowService* service);

}  // namespace platform
}  // namespace qel
