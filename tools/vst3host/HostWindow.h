// A top-level X11 window of the host's, to embed an editor in.
#pragma once

#include <cstdint>
#include <vector>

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
    // Maps the window, so that its children are viewable and can be read back.
    void show();
    // Gives the window a new size, as a host fits its window to the view.
    void resize(int width, int height);
    // Moves the window on the screen, as a host places its editor windows.
    void move(int x, int y);
    // The pixels of the only child, rows top to bottom of R, G, B, A bytes
    // (alpha 255); false unless there is exactly one child, it is viewable and
    // its pixels are 24- or 32-bit with 8 bits per colour.
    bool captureOnlyChild(std::vector<uint8_t>& rgba, int& width, int& height);

private:
    void* m_display = nullptr;
    uint64_t m_window = 0;
};

}  // namespace host
}  // namespace qel
