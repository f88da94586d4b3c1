// Scripted input: clicks, drags, wheel steps and keys at the centres of views
// named by their object paths, delivered through the headless window service
// as the window shell receives a desktop's pointer and key events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Signal.h"
#include "platform/Window.h"

namespace qel {

class CObject;
class CWindowRenderer;

namespace host {

class CEditorRig;
class CProcessRig;

struct CInputStep {
    enum class Action : uint8_t {
        click,
        rightClick,
        doubleClick,
        drag,
        rightDrag,
        hold,
        wheel,
        key,
        wait,
        tree,
        pick,
        text
    };
    Action action = Action::click;
    int32_t line = 0;  // of the script, from 1
    std::string path;  // the view's object path; none for wait and tree
    // where in the view the pointer goes: fractions of its width and height
    // from its top-left corner ("PATH@FX,FY"), the centre by default
    double atX = 0.5;
    double atY = 0.5;
    // drag, right-drag: the distance in window units (right and down positive)
    double dx = 0.0;
    double dy = 0.0;
    // wheel: steps, positive away from the user
    int32_t steps = 0;
    // key
    platform::CKey key = platform::CKey::none;
    uint32_t character = 0;
    bool isCtrl = false;
    bool isShift = false;
    bool isAlt = false;
    // wait, hold: frames of the interface's clock
    int32_t frames = 0;
    // pick: the row's index from 0 (all digits) or its whole text
    std::string item;
};

// Reads a script: one step a line, blank lines and lines starting with '#'
// skipped:
//   click PATH | right-click PATH | double-click PATH
//                          (each pointer action may be held with "ctrl+",
//                          "shift+", "alt+": "alt+drag PATH 40 0")
//                          (PATH@FX,FY: at fractions 0..1 of the view's
//                          width and height instead of its centre; also for
//                          drag, wheel and key)
//   drag PATH DX DY        (window units)
//   right-drag PATH DX DY  (the same with the right button)
//   hold PATH FRAMES       (the left button pressed there for that many frames)
//   wheel PATH STEPS       (non-zero, positive away from the user)
//   key PATH KEY           (a character or a key name, after "ctrl+", "shift+", "alt+")
//   wait FRAMES
//   tree                   (prints the open windows' views)
//   pick PATH N|TEXT       (clicks the list's row at PATH by index from 0 or text)
//   text PATH              (prints what the view shows: its title, or a ruler's labels)
// The first fault fails the whole script, its message naming the line.
[[nodiscard]] CErrorTrace* parseInputScript(const std::string& text, std::vector<CInputStep>& steps);

// The object at a dotted object path ("ui.main-window.c.title-bar.history"),
// from the root of `from`'s tree; a '*' in a segment stands for any run of
// characters of a child's name (popups are named by a counter), the first
// child in order whose rest of the path resolves winning. Null when none.
CObject* findInputObject(const CObject* from, const std::string& path);

// The open window of the rig's editor named by a root view's path ('*' as
// for findInputObject) or by a snapshot window's command-line name; null
// when no such window is open.
CWindowRenderer* findOpenWindow(const CEditorRig& rig, const std::string& name);

// Replays steps on the editor of a rig: each step finds its view in the
// editor's tree and in whichever of the editor's windows shows it, moves the
// pointer to the view's centre and sends the events, turning the interface
// a frame after each; every step then lets a few frames pass.
class CInputReplayer {
public:
    // Frames turned after every step.
    static constexpr int32_t kSettleFrames = 4;

    explicit CInputReplayer(CEditorRig& rig);
    ~CInputReplayer();
    CInputReplayer(const CInputReplayer&) = delete;
    CInputReplayer& operator=(const CInputReplayer&) = delete;

    // Keeps `audio` (its first two channels, repeating; the caller keeps it)
    // going through the instance while the steps run: every frame of the
    // interface processes a frame's time of it, in blocks of `blockSize`.
    // Null stops it.
    [[nodiscard]] CErrorTrace* playAudio(const CHostAudio* audio, int32_t blockSize);
    // Audio frames processed since playAudio.
    int64_t audioFrames() const { return m_audioFrames; }

    // Keys as a host that holds the keyboard focus in its own window sends
    // them: to the window of ours that took the focus; while the host's
    // window holds it, the host keeps Escape, Enter and Tab for itself and
    // passes the other keys on to the editor's main window. Turning it on
    // gives the focus to the host's window. Off (the default): each key goes
    // to the window showing its step's view.
    void setHostHoldsKeys(bool on);
    // While the host holds the keyboard: the keys are pressed with the
    // pointer away from the editor, so the host's window takes those that no
    // window of ours holds; like Ardour, the host then calls the view's
    // onFocus(true) on each press and keeps the key.
    void setKeysAwayFromEditor(bool on) { m_keysAway = on; }
    // The view's onFocus(true) calls made so.
    int32_t hostFocusCalls() const { return m_hostFocusCalls; }

    // Every step in order; stops at the first that fails, naming its line.
    [[nodiscard]] CErrorTrace* run(const std::vector<CInputStep>& steps);
    [[nodiscard]] CErrorTrace* run(const CInputStep& step);
    // Parses and runs a script.
    [[nodiscard]] CErrorTrace* runScript(const std::string& text);

    // The native window showing the view at `path` and the point at
    // fractions (fx, fy) of the part of the view that shows (the centre by
    // default) on the screen
    // (window units); an error when the view does not exist, is not a view,
    // is hidden, has no area or that point lies outside its window.
    [[nodiscard]] CErrorTrace* locate(const std::string& path, uint64_t* window, double* x, double* y, double fx = 0.5,
                                      double fy = 0.5) const;

    // What the view at `path` shows: a ruler label area's labels in their
    // order, one space apart, else the view's title; an error when the view
    // does not exist or is hidden.
    [[nodiscard]] CErrorTrace* shownText(const std::string& path, std::string* out) const;

    // One line per open window (its root path, size, shown or hidden, and
    // "active" when it has the focus) followed by one line per view in it:
    // path, area in window pixels and visible or hidden.
    std::string describeWindows() const;
    // What the script's tree and text steps printed.
    const std::string& output() const { return m_output; }

    // The interface's frames turned so far.
    int64_t frameCount() const { return m_frames; }

private:
    void turn();
    bool send(uint64_t window, platform::CWindowEvent event, double x, double y);
    // A key step's event: to `window`, or as setHostHoldsKeys says.
    bool sendKey(uint64_t window, const platform::CWindowEvent& key, double x, double y);
    [[nodiscard]] CErrorTrace* press(uint64_t window, int32_t button, double x, double y);
    void release(uint64_t window, int32_t button, double x, double y);
    // Moves the pointer down the list until the list hovers the step's row
    // and leaves it in the middle of the row; that point in *x, *y.
    [[nodiscard]] CErrorTrace* pointAtRow(const CInputStep& step, uint64_t window, double* x, double* y);

    CEditorRig& m_rig;
    // The click counter's clock: a second passes between steps, so that
    // two steps never make a double click.
    double m_eventTime = 0.0;
    int64_t m_frames = 0;
    std::string m_output;
    std::unique_ptr<CProcessRig> m_process;
    int32_t m_blockSize = 512;
    double m_audioRate = 0.0;
    double m_audioDue = 0.0;  // frames owed to the interface's clock
    int64_t m_audioFrames = 0;
    // The modifiers held during the current pointer step.
    CInputStep m_modifiers;
    bool m_isButtonL = false;
    bool m_isButtonR = false;
    bool m_hostHoldsKeys = false;
    bool m_keysAway = false;
    int32_t m_hostFocusCalls = 0;
};

}  // namespace host
}  // namespace qel
