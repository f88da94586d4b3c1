// The content of a native window: turns the window's input, paint, drop, scale
// and close notices into named events run on the window object that owns it.
// Every window object has one, handed to its native window as listener.
// Main thread only.
#pragma once

#include "Core/CAttrMap.h"
#include "platform/Window.h"

namespace qel {

class CObject;

class CWindowContent : public platform::CWindowListener {
public:
    // Events go to `window` (not owned); a null window drops them all. Until
    // setDontNeedDestroyQelWindow, closing the native window or destroying
    // this content runs "close-window" on it once.
    explicit CWindowContent(CObject* window);
    ~CWindowContent();
    CWindowContent(const CWindowContent&) = delete;
    CWindowContent& operator=(const CWindowContent&) = delete;

    // The window object closes the native window itself: no "close-window".
    void setDontNeedDestroyQelWindow() { m_needDestroy = false; }
    bool needsDestroyQelWindow() const { return m_needDestroy; }
    CObject* getQelWindow() const { return m_window; }

    // Runs the event on the window object; an error is logged, not returned.
    void runQelEvent(const char* name);
    void runQelEvent(const char* name, CAttrMap& attrs);

    void onWindowEvent(const platform::CWindowEvent& event) override;

    // The content of a window object, or null.
    static CWindowContent* find(const CObject* window);

private:
    void onPaint(const platform::CWindowEvent& event);
    void onMouse(const platform::CWindowEvent& event);
    void onKeyDown(const platform::CWindowEvent& event);
    void onDropFiles(const platform::CWindowEvent& event);
    void runCloseWindow();

    CObject* m_window;
    bool m_needDestroy = true;
};

}  // namespace qel
