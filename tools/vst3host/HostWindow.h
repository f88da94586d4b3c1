// A top-level X11 window of the host's, to embed an editor in.
#pragma once

#include <cstdint>

namespace qel {
namespace host {

class CHostWindow {
public:
    // Opens the display named by DISPLAY and makes the window; isOpen() tells
    // whether that worked.
    CHostWindow();
    ~CHostWindow();
    CHostWindow(const CHostWindow&) = delete;
    CHostWindow& operator=(const CHostWindow&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    uint64_t id() const { return m_window; }
    // The size of the window's only child; false unless it has exactly one.
    bool onlyChild(int& width, int& height);

private:
    void* m_display = nullptr;
    uint64_t m_window = 0;
};

}  // namespace host
}  // namespace qel
