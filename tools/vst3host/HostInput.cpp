/*
 * Turns a text script of pointer and key actions into steps and plays them on the open editor. The
 * script is parsed to its end first; then each step that acts on a view has its path looked up in
 * the object tree, turned into a screen point and sent as window events, with turns of the loop in
 * between. Event time, held buttons, modifiers and running audio are kept in the replayer and
 * shared by its methods. The rig is held by reference and has to outlive the replayer.
 */
#include "HostInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Core/CObject.h"
#include "HostCommands.h"
#include "HostPlugin.h"
#include "HostRig.h"
#include "HostSnapshot.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CWinErrorMessage.h"

namespace qel {
namespace host {

namespace {

using Action = CInputStep::Action;

// The interface's clock moves on by one frame at 40 fps per turn.
constexpr double kFrame = 1.0 / 40.0;
// Pointer moves a drag is made of.
constexpr int32_t kDragMoves = 8;
// The error texts in parseLine spell these limits out as numbers, so a change here needs one there
// too. At 40 frames a second, 100000 frames are 2500 seconds of interface time.
constexpr int32_t kMaxWheelSteps = 100;
constexpr int32_t kMaxWaitFrames = 100000;
constexpr double kMaxDrag = 10000.0;

// A script word and its action. The argument count leaves out the verb and the path, so a drag
// line, with 2 arguments, has 2 + 2 = 4 words.
struct CActionName {
    const char* name;
    Action action;
    int32_t arguments;  // after the path
};

// parseLine picks its "expected ..." text by an entry's position in this table, so the order here
// and the order of its forms must stay the same. The verbs wait, tree, text and pick are parsed on
// their own and have no entry.
constexpr CActionName kActions[] = {
    {"click", Action::click, 0},
    {"right-click", Action::rightClick, 0},
    {"double-click", Action::doubleClick, 0},
    {"drag", Action::drag, 2},
    {"right-drag", Action::rightDrag, 2},
    {"wheel", Action::wheel, 1},
    {"key", Action::key, 1},
    {"hold", Action::hold, 1},
};

struct CKeyName {
    const char* name;
    platform::CKey key;
};

// A blank separates words in a script, so the space key needs a name. It maps to no key code, and
// parseKey turns that into the character ' '.
constexpr CKeyName kKeys[] = {
    {"escape", platform::CKey::escape},
    {"insert", platform::CKey::insert},
    {"delete", platform::CKey::forwardDelete},
    {"backspace", platform::CKey::backspace},
    {"tab", platform::CKey::tab},
    {"enter", platform::CKey::enter},
    {"home", platform::CKey::home},
    {"end", platform::CKey::end},
    {"page-up", platform::CKey::pageUp},
    {"page-down", platform::CKey::pageDown},
    {"left", platform::CKey::left},
    {"right", platform::CKey::right},
    {"up", platform::CKey::up},
    {"down", platform::CKey::down},
    {"space", platform::CKey::none},
};

std::string utf8Of(const CString& text) {
    const CString u = text.toUtf8();
    return std::string(u.c8(), size_t(u.length()));
}

// Puts the script's line number in front of the message, so a failure can be traced to its line
// both while parsing and during replay.
CErrorTrace* lineError(int32_t line, const std::string& message) {
    return QEL_ERROR("line %1: %2", CString::fromInt(line), CString(message.c_str()));
}

// Whether the view or a view it lies in is hidden.
bool isHiddenView(const CView* view) {
    // Being hidden is inherited: a view whose own attribute is clear still counts as hidden when a
    // view further up the owner chain has it set.
    for (const CView* v = view; v; v = v->ownerView)
        if (v->getAttrBool("is-hidden")) return true;
    return false;
}

// An error's first line as the step's fault; the error is freed.
CErrorTrace* lineError(int32_t line, CErrorTrace* e) {
    // The text has to be copied out before the trace is freed. A trace without lines gives an
    // empty reason.
    const std::string reason = e->lines.count() > 0 ? utf8Of(e->lines[0]) : std::string();
    errorTraceFree(e);
    return lineError(line, reason);
}

// Reads the number as a double within the limits and refuses a fraction, so 2.5 fails instead of
// being cut to 2. The limits are int32_t values, so the cast cannot overflow. On failure the
// output keeps its old value.
bool toInteger(const std::string& text, int32_t lo, int32_t hi, int32_t* out) {
    double v = 0.0;
    if (!parseNumber(text.c_str(), lo, hi, v) || v != std::floor(v)) return false;
    *out = int32_t(v);
    return true;
}

// Takes "ctrl+", "shift+" and "alt+" in any order off the front of `text`
// into the step's modifiers.
void takeModifiers(std::string& text, CInputStep& step) {
    // Each size check leaves at least one character behind, so the plus sign itself can be a key:
    // "ctrl++" sets isCtrl and leaves "+", while a bare "ctrl+" is left as it is.
    for (;;) {
        if (text.rfind("ctrl+", 0) == 0 && text.size() > 5) {
            step.isCtrl = true;
            text.erase(0, 5);
        } else if (text.rfind("shift+", 0) == 0 && text.size() > 6) {
            step.isShift = true;
            text.erase(0, 6);
        } else if (text.rfind("alt+", 0) == 0 && text.size() > 4) {
            step.isAlt = true;
            text.erase(0, 4);
        } else {
            break;
        }
    }
}

// Modifiers, then one printable ASCII character or a key name.
bool parseKey(std::string text, CInputStep& step) {
    takeModifiers(text, step);
    // The character is taken as written: "A" gives 65 without setting isShift, and "ctrl+shift+a"
    // gives 97 with both modifiers set.
    if (text.size() == 1 && text[0] > ' ' && text[0] < 0x7f) {
        step.character = uint32_t(uint8_t(text[0]));
        return true;
    }
    for (const CKeyName& k : kKeys) {
        if (text != k.name) continue;
        step.key = k.key;
        // A named key carries no character; only the entry without a key code sends one, the
        // blank.
        step.character = k.key == platform::CKey::none ? ' ' : 0;
        return true;
    }
    return false;
}

// Expects at least one word, which parseInputScript makes sure of by skipping empty lines. On an
// error the step may be half filled, and the caller drops it.
CErrorTrace* parseLine(const std::vector<std::string>& words, int32_t line, CInputStep& step) {
    step.line = line;
    // A pointer action may be held with modifiers ("alt+drag").
    std::string verb = words[0];
    takeModifiers(verb, step);
    // The verb differs from the first word only when a modifier was taken off. Further down, a
    // modified "key" is refused as well, since its modifiers belong to the key's own word: "key
    // PATH ctrl+a".
    const bool modified = verb != words[0];
    if (modified && (verb == "wait" || verb == "tree" || verb == "pick"))
        return lineError(line, "unknown action \"" + words[0] + "\"");
    if (verb == "wait") {
        step.action = Action::wait;
        if (words.size() != 2 || !toInteger(words[1], 1, kMaxWaitFrames, &step.frames))
            return lineError(line, "wait takes a number of frames, 1 to 100000");
        return nullptr;
    }
    if (verb == "tree") {
        step.action = Action::tree;
        if (words.size() != 1) return lineError(line, "expected \"tree\"");
        return nullptr;
    }
    if (verb == "text") {
        step.action = Action::text;
        if (words.size() != 2) return lineError(line, "expected \"text PATH\"");
        step.path = words[1];
        return nullptr;
    }
    if (verb == "pick") {
        step.action = Action::pick;
        if (words.size() < 3) return lineError(line, "expected \"pick PATH N|TEXT\"");
        step.path = words[1];
        // The text as the words give it, one space between them.
        for (size_t i = 2; i < words.size(); ++i) step.item += (i > 2 ? " " : "") + words[i];
        return nullptr;
    }
    const CActionName* found = nullptr;
    for (const CActionName& a : kActions)
        if (verb == a.name) found = &a;
    if (!found || (modified && found->action == Action::key))
        return lineError(line, "unknown action \"" + words[0] + "\"");
    step.action = found->action;
    // Checking the exact count here is what lets the switch below read words[2] and words[3]
    // without a check of its own.
    if (words.size() != size_t(2 + found->arguments)) {
        static const char* const forms[] = {"click PATH",      "right-click PATH",      "double-click PATH",
                                            "drag PATH DX DY", "right-drag PATH DX DY", "wheel PATH STEPS",
                                            "key PATH KEY",    "hold PATH FRAMES"};
        return lineError(line, std::string("expected \"") + forms[found - kActions] + "\"");
    }
    step.path = words[1];
    const size_t at = step.path.find('@');
    if (at != std::string::npos) {
        const std::string where = step.path.substr(at + 1);
        step.path.erase(at);
        const size_t comma = where.find(',');
        if (step.path.empty() || comma == std::string::npos ||
            !parseNumber(where.substr(0, comma).c_str(), 0.0, 1.0, step.atX) ||
            !parseNumber(where.substr(comma + 1).c_str(), 0.0, 1.0, step.atY))
            return lineError(line, "a point in a view is PATH@FX,FY, each 0 to 1");
    }
    switch (step.action) {
        case Action::drag:
        case Action::rightDrag:
            // The distance is added to the pointer's screen position as it stands, so it is in
            // window units, not in pixels of a scaled window.
            if (!parseNumber(words[2].c_str(), -kMaxDrag, kMaxDrag, step.dx) ||
                !parseNumber(words[3].c_str(), -kMaxDrag, kMaxDrag, step.dy))
                return lineError(line, "a drag's distance is two numbers, -10000 to 10000");
            break;
        case Action::wheel:
            // Zero is refused because the sign gives the wheel's direction and the size the number
            // of events.
            if (!toInteger(words[2], -kMaxWheelSteps, kMaxWheelSteps, &step.steps) || step.steps == 0)
                return lineError(line, "wheel steps are a whole number, -100 to 100, not 0");
            break;
        case Action::key:
            if (!parseKey(words[2], step)) return lineError(line, "unknown key \"" + words[2] + "\"");
            break;
        case Action::hold:
            if (!toInteger(words[2], 1, kMaxWaitFrames, &step.frames))
                return lineError(line, "hold takes a number of frames, 1 to 100000");
            break;
        default:
            break;
    }
    return nullptr;
}

// The object below `from` at the path segments from `at` on, a '*' in a
// segment matching any run of characters; null when none.
CObject* followSegments(CObject* from, const std::vector<std::string>& segments, size_t at) {
    // Past the last segment, the object reached is the answer. A segment without a pattern leads
    // to one child, with no second try. A pattern tries the matching children in tree order and
    // goes back to the next one when the rest of the path fails below it, so the first full match
    // wins.
    if (at == segments.size()) return from;
    const std::string& segment = segments[at];
    if (segment.find('*') == std::string::npos) {
        CObject* child = from->findChild(CString(segment.c_str()));
        return child ? followSegments(child, segments, at + 1) : nullptr;
    }
    for (int32_t i = 0; i < from->getChildCount(); ++i) {
        CObject* child = from->getChild(i);
        if (!child->getName().matchWildcard(CString(segment.c_str()))) continue;
        if (CObject* found = followSegments(child, segments, at + 1)) return found;
    }
    return nullptr;
}

}  // namespace

// Resolves a path with or without patterns. For "main.*.knob" the plain part "main" goes through
// findObject, and the segments "*" and "knob" are then followed down from the object found. A path
// that begins with a pattern starts at the tree's root instead.
CObject* findInputObject(const CObject* from, const std::string& path) {
    if (!from || path.empty()) return nullptr;
    if (path.find('*') == std::string::npos) return from->findObject(CString(path.c_str()));
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        segments.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    size_t first = segments.size();
    // Going backwards leaves `first` at the leftmost pattern, while the same pass checks each
    // segment for being empty; "a..*" finds nothing.
    for (size_t i = segments.size(); i-- > 0;) {
        if (segments[i].empty()) return nullptr;
        if (segments[i].find('*') != std::string::npos) first = i;
    }
    // The part before the first pattern as the tree names it.
    std::string prefix;
    for (size_t i = 0; i < first; ++i) prefix += (i ? "." : "") + segments[i];
    CObject* base = first > 0 ? from->findObject(CString(prefix.c_str())) : from->getRoot();
    return base ? followSegments(base, segments, first) : nullptr;
}

// All or nothing: the first bad line clears the steps already read and returns its error.
CErrorTrace* parseInputScript(const std::string& text, std::vector<CInputStep>& steps) {
    steps.clear();
    std::istringstream in(text);
    std::string raw;
    int32_t line = 0;
    while (std::getline(in, raw)) {
        // Blank lines and comment lines count too, so the number in an error is the one a text
        // editor shows.
        ++line;
        std::istringstream fields(raw);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        // A '#' starts a comment only as the first character of the line's first word; further on
        // it is part of an ordinary word.
        if (words.empty() || words[0][0] == '#') continue;
        CInputStep step;
        if (CErrorTrace* e = parseLine(words, line, step)) {
            steps.clear();
            return QEL_PASS(e);
        }
        steps.push_back(step);
    }
    return nullptr;
}

// ---- replay

CInputReplayer::CInputReplayer(CEditorRig& rig) : m_rig(rig) {}

// Stops audio that is still running while the rig's processor and component exist. With null
// audio, playAudio returns before it reaches a check that can fail.
CInputReplayer::~CInputReplayer() { errorTraceFree(playAudio(nullptr, 0)); }

// Stops the running audio before looking at the new arguments, so a refused call leaves the
// replayer silent and not with the old sound. The frame count is reset only on a successful start
// and can still be read after a stop.
CErrorTrace* CInputReplayer::playAudio(const CHostAudio* audio, int32_t blockSize) {
    if (m_process) {
        m_process->stop(m_rig.plugin.processor, m_rig.plugin.component);
        m_process.reset();
    }
    if (!audio) return nullptr;
    if (blockSize < 1 || blockSize > 4096) return QEL_ERROR("the block size must be 1 to 4096");
    // Written as a negated comparison so that a rate that is not a number is refused as well.
    if (audio->channels.empty() || audio->frameCount() < 1 || !(audio->sampleRate >= 8000.0))
        return QEL_ERROR("no audio to play");
    auto process = std::make_unique<CProcessRig>(*audio, blockSize, false);
    if (CErrorTrace* e = process->start(m_rig.plugin.processor, m_rig.plugin.component)) return QEL_PASS(e);
    // Kept only once it has started: m_process being set means there is a running processor to
    // feed and to stop.
    m_process = std::move(process);
    m_blockSize = blockSize;
    m_audioRate = audio->sampleRate;
    m_audioDue = 0.0;
    m_audioFrames = 0;
    return nullptr;
}

// One step of simulated time: audio first, then the interface, then the event clock. Nothing here
// waits for real time, so a replay runs as fast as the machine allows.
void CInputReplayer::turn() {
    if (m_process) {
        // A frame's time of audio before the interface turns, as a host's
        // audio thread keeps going meanwhile.
        m_audioDue += m_audioRate * kFrame;
        // The fraction of a frame left over is carried to the next turn. At 44100 Hz a turn is due
        // 1102.5 frames: with blocks of 512 it processes 512, 512 and 78 and keeps 0.5, so the
        // next turn is due 1103 and ends with a block of 79.
        while (m_audioDue >= 1.0) {
            const int32_t n = int32_t(std::min<double>(m_blockSize, m_audioDue));
            if (m_process->process(m_rig.plugin.processor, n) != vst::kResultOk) {
                // A failing instance gets no more audio.
                m_process->stop(m_rig.plugin.processor, m_rig.plugin.component);
                m_process.reset();
                break;
            }
            m_audioDue -= n;
            m_audioFrames += n;
        }
    }
    m_rig.turn(kFrame);
    m_eventTime += kFrame;
    ++m_frames;
}

// Takes a screen point and stamps the event with the held buttons and the current event time.
// Pointer events get the step's modifiers; key events keep the ones they came with. The callers
// read a false result as the window having closed.
bool CInputReplayer::send(uint64_t window, platform::CWindowEvent event, double x, double y) {
    // A desktop's pointer is where its events say; views that ask the
    // service find it there too.
    m_rig.windows.setPointer(x, y);
    event.x = x;
    event.y = y;
    event.isButtonL = m_isButtonL;
    event.isButtonR = m_isButtonR;
    if (event.type != platform::CWindowEvent::Type::keyDown && event.type != platform::CWindowEvent::Type::keyUp) {
        event.isCtrl = m_modifiers.isCtrl;
        event.isShift = m_modifiers.isShift;
        event.isAlt = m_modifiers.isAlt;
    }
    return m_rig.windows.send(window, event, m_eventTime);
}

// The button is marked as held before the event goes out, so the press itself and the moves after
// it carry that state. The turn lets the interface react before the next event.
CErrorTrace* CInputReplayer::press(uint64_t window, int32_t button, double x, double y) {
    platform::CWindowEvent e;
    e.type = platform::CWindowEvent::Type::buttonDown;
    e.button = button;
    (button == platform::kButtonRight ? m_isButtonR : m_isButtonL) = true;
    if (!send(window, e, x, y)) return QEL_ERROR("the window closed");
    turn();
    return nullptr;
}

// Clears the held button first, so that the release event reports it as up and the state is right
// for later steps even when the window has gone.
void CInputReplayer::release(uint64_t window, int32_t button, double x, double y) {
    platform::CWindowEvent e;
    e.type = platform::CWindowEvent::Type::buttonUp;
    e.button = button;
    (button == platform::kButtonRight ? m_isButtonR : m_isButtonL) = false;
    // The press may have closed the window (a popup's choice): then the
    // release has nowhere to go, which is no fault.
    send(window, e, x, y);
    turn();
}

// Reads the text from the view's data, not from its pixels. The labels are appended to `out`, so
// it has to come in empty; a title replaces what is there.
CErrorTrace* CInputReplayer::shownText(const std::string& path, std::string* out) const {
    CWindowRenderer* main = m_rig.renderer();
    if (!main) return QEL_ERROR("the editor is not open");
    const CString name(path.c_str());
    // The cast gives null both for a missing object and for one that is not a view, so the two
    // share one message.
    auto* view = dynamic_cast<CView*>(findInputObject(main, path));
    if (!view) return QEL_ERROR("no view \"%1\"", name);
    if (isHiddenView(view)) return QEL_ERROR("view \"%1\" is hidden", name);
    // A ruler's labels, in their order; else the view's title.
    if (auto* labels = dynamic_cast<CRulerArea*>(view)) {
        for (int32_t i = 0; i < labels->itemCount(); ++i) {
            const CString& t = labels->item(i).text;
            if (t.isEmpty()) continue;
            if (!out->empty()) *out += " ";
            *out += utf8Of(t);
        }
        return nullptr;
    }
    *out = utf8Of(view->getAttrString("title"));
    return nullptr;
}

// Turns a view's path and a fraction of its size into its native window and a screen point. It
// refuses a view that a user could not point at: hidden, without an area, in a window not shown,
// or outside that window. The outputs are written only after the last check.
CErrorTrace* CInputReplayer::locate(const std::string& path, uint64_t* window, double* x, double* y, double fx,
                                    double fy) const {
    CWindowRenderer* main = m_rig.renderer();
    if (!main) return QEL_ERROR("the editor is not open");
    const CString name(path.c_str());
    CObject* object = findInputObject(main, path);
    if (!object) return QEL_ERROR("no view \"%1\"", name);
    auto* view = dynamic_cast<CView*>(object);
    if (!view) return QEL_ERROR("\"%1\" is not a view", name);
    if (isHiddenView(view)) return QEL_ERROR("view \"%1\" is hidden", name);
    auto* renderer = dynamic_cast<CWindowRenderer*>(view->getWindow());
    platform::CNativeWindow* native = renderer ? renderer->getNativeWindow() : nullptr;
    if (!native) return QEL_ERROR("view \"%1\" is in no open window", name);
    const CViewArea* area = view->area;
    // The part of the view that shows: a zoomed or scrolled view reaches
    // beyond its owner.
    const CViewRect part = area ? area->clipRect : CViewRect{};
    // With an empty clip rectangle the whole area is used. Otherwise the fractions count within
    // the visible part, so 0.5 is the middle of what shows and not of the whole scrolled content.
    const bool clipped = part.width > 0.0 && part.height > 0.0;
    const double w = !area ? 0.0 : clipped ? part.width : area->value(kAreaWidth);
    const double h = !area ? 0.0 : clipped ? part.height : area->value(kAreaHeight);
    if (!(w > 0.0 && h > 0.0)) return QEL_ERROR("view \"%1\" has no area", name);
    // The area is in the window's pixels; events carry window units.
    const double scale = native->scale();
    // For example, an area at x 200 and 100 wide, with fx 0.5 and scale 2, gives (200 + 50) / 2 =
    // 125 window units. A window whose left edge is at 300 then puts the pointer at 425.
    const double cx = ((clipped ? part.x : area->value(kAreaX)) + w * fx) / scale;
    const double cy = ((clipped ? part.y : area->value(kAreaY)) + h * fy) / scale;
    platform::CWindowParams params;
    bool shown = false;
    if (!m_rig.windows.find(native->id(), &params, &shown, nullptr) || !shown)
        return QEL_ERROR("the window of view \"%1\" is not shown", name);
    // The right and bottom edges are outside. In a window 400 wide, the point at fraction 1 of a
    // view that fills it is 400 and is refused.
    if (cx < 0.0 || cy < 0.0 || cx >= params.width || cy >= params.height)
        return QEL_ERROR("view \"%1\" lies outside its window", name);
    double left = 0.0, top = 0.0;
    if (!native->screenPosition(&left, &top)) return QEL_ERROR("the window of view \"%1\" is gone", name);
    *window = native->id();
    *x = left + cx;
    *y = top + cy;
    return nullptr;
}

namespace {

// The views below `from`, depth first, one line each; windows opened below
// it are listed on their own.
void describeViews(const CObject* from, std::string& out) {
    // An object that is not a view gets no line of its own, but the search still goes on below it,
    // since views may lie there.
    for (int32_t i = 0; i < from->getChildCount(); ++i) {
        const CObject* child = from->getChild(i);
        // Another window's root view.
        if (dynamic_cast<const CWindowRenderer*>(child->findChild(CString("window-renderer")))) continue;
        if (const auto* view = dynamic_cast<const CView*>(child)) {
            const CViewArea* a = view->area;
            char text[160];
            std::snprintf(text, sizeof text, " %g %g %gx%g %s\n", a ? a->value(kAreaX) : 0.0,
                          a ? a->value(kAreaY) : 0.0, a ? a->value(kAreaWidth) : 0.0, a ? a->value(kAreaHeight) : 0.0,
                          isHiddenView(view) ? "hidden" : "visible");
            // Only the numbers and the state go through the fixed buffer; the name is added as a
            // string, so a long path is not cut.
            out += "  " + utf8Of(view->getFullName()) + text;
        }
        describeViews(child, out);
    }
}

// Every window renderer with a native window, from `from` down.
void collectWindows(CObject* from, std::vector<CWindowRenderer*>& out) {
    // A renderer without a native window is left out, yet its children are still searched. A
    // window comes before those opened below it.
    if (auto* w = dynamic_cast<CWindowRenderer*>(from))
        if (w->getNativeWindow()) out.push_back(w);
    for (int32_t i = 0; i < from->getChildCount(); ++i) collectWindows(from->getChild(i), out);
}

}  // namespace

// The name is either one of the snapshot window names or an object path. A path matches a window
// when it names the renderer or the renderer's owner. The result is null when the editor is closed
// or no open window fits.
CWindowRenderer* findOpenWindow(const CEditorRig& rig, const std::string& name) {
    CWindowRenderer* main = rig.renderer();
    if (!main) return nullptr;
    std::vector<CWindowRenderer*> open;
    collectWindows(main->getRoot(), open);
    CSnapshotWindow which = CSnapshotWindow::main;
    if (!parseSnapshotWindow(name.c_str(), which)) {
        const CObject* root = findInputObject(main, name);
        for (CWindowRenderer* w : open)
            if (root && (w == root || w->getOwner() == root)) return w;
        return nullptr;
    }
    if (which == CSnapshotWindow::main) return main;
    const char* tag = snapshotWindowTag(which);
    for (CWindowRenderer* w : open) {
        CObject* root = w->getOwner();
        CObject* opener = root ? root->getOwner() : nullptr;
        // The main window was dealt with above, and a window whose root has no owner has no opener
        // to search for a tag.
        if (w == main || !opener) continue;
        bool found = false;
        // Error and progress windows are told by what they contain. The other kinds are told by
        // their opener: an object exactly two levels below it must carry the wanted "popup-tag".
        if (which == CSnapshotWindow::error)
            found = findBelow(root, [](CObject* o) { return dynamic_cast<CWinErrorMessage*>(o) != nullptr; });
        else if (which == CSnapshotWindow::progress)
            found = findBelow(root, [](CObject* o) { return dynamic_cast<CProgressBar*>(o) != nullptr; });
        else  // the button that opened it holds a command with the tag
            found = findBelow(opener, [tag, opener](CObject* o) {
                return o->getOwner() && o->getOwner()->getOwner() == opener && o->hasAttr(CString("popup-tag")) &&
                       o->getAttrString(CString("popup-tag")).equals(tag);
            });
        if (found) return w;
    }
    return nullptr;
}

// Gives one line per open window, with its size and state, followed by the lines of its views. A
// window that the windows service does not know is left out.
std::string CInputReplayer::describeWindows() const {
    std::string out;
    CWindowRenderer* main = m_rig.renderer();
    if (!main) return "no open window\n";
    std::vector<CWindowRenderer*> open;
    collectWindows(main->getRoot(), open);
    for (CWindowRenderer* w : open) {
        platform::CWindowParams params;
        bool shown = false, focused = false;
        if (!m_rig.windows.find(w->getNativeId(), &params, &shown, &focused)) continue;
        char text[96];
        std::snprintf(text, sizeof text, " %dx%d %s%s\n", int(params.width), int(params.height),
                      shown ? "shown" : "hidden", focused ? " active" : "");
        const CObject* root = w->getOwner() ? w->getOwner() : w;
        out += "window " + utf8Of(root->getFullName()) + text;
        describeViews(root, out);
    }
    return out;
}

// Finds a row by trying: it moves the pointer down the list and watches which row the list reports
// as hovered, so it needs no knowledge of row heights or scrolling. A row scrolled out of sight is
// never hovered and ends in the last error.
CErrorTrace* CInputReplayer::pointAtRow(const CInputStep& step, uint64_t window, double* x, double* y) {
    auto* list = dynamic_cast<CTextView*>(findInputObject(m_rig.renderer(), step.path));
    if (!list || !list->wrapper) return lineError(step.line, "\"" + step.path + "\" is not a list");
    const int32_t count = list->wrapper->getParagraphCount();
    int32_t row = -1;
    // An item of digits alone is a row number counted from 0, so a row whose text is "12" cannot
    // be picked by that text. More than nine digits are refused before atoi, whose result would
    // not be sure to fit an int.
    if (step.item.find_first_not_of("0123456789") == std::string::npos) {
        if (step.item.size() > 9 || std::atoi(step.item.c_str()) >= count)
            return lineError(step.line, "the list has " + std::to_string(count) + " rows");
        row = std::atoi(step.item.c_str());
    } else {
        // Compares the whole raw text, case included; of several equal rows the first is taken.
        for (int32_t i = 0; i < count && row < 0; ++i)
            if (utf8Of(list->wrapper->getParagraph(i).rawText) == step.item) row = i;
        if (row < 0) return lineError(step.line, "no row \"" + step.item + "\"");
    }
    uint64_t id = 0;
    double cx = 0.0, cy = 0.0;
    if (CErrorTrace* e = locate(step.path, &id, &cx, &cy)) return lineError(step.line, e);
    // The pointer goes down the list's height over the rows; the click goes
    // to the middle of the span where the list hovers the row.
    auto* renderer = dynamic_cast<CWindowRenderer*>(list->getWindow());
    const double half = list->area->value(kAreaHeight) / 2.0 / renderer->getNativeWindow()->scale();
    platform::CWindowEvent move;
    move.type = platform::CWindowEvent::Type::pointerMove;
    double first = -1.0, last = -1.0;
    // The sweep goes in steps of one window unit, starting half a unit inside the top. If the row
    // is hovered from 120.5 to 139.5, the click goes to 130.
    for (double at = cy - half + 0.5; at < cy + half; at += 1.0) {
        if (!send(window, move, cx, at)) return lineError(step.line, "the window closed");
        if (list->hoveredParagraph() == row) {
            if (first < 0.0) first = at;
            last = at;
        } else if (first >= 0.0) {
            // The row has been passed, so the span is complete and the rest of the list needs no
            // moves.
            break;
        }
    }
    if (first >= 0.0) {
        *x = cx;
        *y = (first + last) / 2.0;
        // The sweep may have ended on the next row; moving back makes the list hover the wanted
        // row before the press.
        if (!send(window, move, *x, *y)) return lineError(step.line, "the window closed");
        return nullptr;
    }
    return lineError(step.line, "row " + std::to_string(row) + " of \"" + step.path + "\" cannot be pointed at");
}

void CInputReplayer::setHostHoldsKeys(bool on) {
    m_hostHoldsKeys = on;
    if (on) m_rig.windows.focusHost();
}

// Chooses where a key goes. Normally it goes to the step's window. While the host holds the keys,
// a focused window known to the service gets it first, and only without one do the rules below
// apply. True means that the step may go on, not that a view received the key.
bool CInputReplayer::sendKey(uint64_t window, const platform::CWindowEvent& key, double x, double y) {
    if (!m_hostHoldsKeys) return send(window, key, x, y);
    if (!m_keysAway) m_rig.windows.setPointer(x, y);
    if (m_rig.windows.focusedWindow() != 0) return m_rig.windows.sendKey(key, m_eventTime);
    // With no focused window the key itself is not delivered. A key down instead tells the
    // plug-in's view that it has focus, and the call is counted; a key up does nothing.
    if (m_keysAway) {
        if (key.type == platform::CWindowEvent::Type::keyDown && m_rig.editor.view) {
            m_rig.editor.view->onFocus(1);
            ++m_hostFocusCalls;
        }
        return true;
    }
    if (key.key == platform::CKey::escape || key.key == platform::CKey::enter || key.key == platform::CKey::tab)
        return true;  // the host's own
    // The remaining keys go to the editor's main window, even when the step's path lies in another
    // one.
    CWindowRenderer* main = m_rig.renderer();
    return main && m_rig.windows.send(main->getNativeId(), key, m_eventTime);
}

// Plays one step. Waiting, listing and reading text need no pointer and return early, without the
// settling turns at the end. The other actions first move the pointer onto the view, so that
// hovering has taken effect before a button or key goes down.
CErrorTrace* CInputReplayer::run(const CInputStep& step) {
    if (step.action == Action::wait) {
        for (int32_t i = 0; i < step.frames; ++i) turn();
        return nullptr;
    }
    if (step.action == Action::tree) {
        m_output += describeWindows();
        return nullptr;
    }
    if (step.action == Action::text) {
        std::string shown;
        if (CErrorTrace* e = shownText(step.path, &shown)) return lineError(step.line, e);
        m_output += "text " + step.path + ": " + shown + "\n";
        return nullptr;
    }
    uint64_t window = 0;
    double x = 0.0, y = 0.0;
    if (CErrorTrace* e = locate(step.path, &window, &x, &y, step.atX, step.atY)) return lineError(step.line, e);
    // The pointer's events of the step carry its modifiers.
    m_modifiers = step.action == Action::key ? CInputStep() : step;
    using Type = platform::CWindowEvent::Type;
    platform::CWindowEvent move;
    move.type = Type::pointerMove;
    if (!send(window, move, x, y)) return lineError(step.line, "the window closed");
    turn();
    CErrorTrace* error = nullptr;
    if (step.action == Action::pick) {
        // Replaces the view's point with that of the row; the pick then goes on as an ordinary
        // left click.
        if (CErrorTrace* e = pointAtRow(step, window, &x, &y)) return e;
    }
    switch (step.action) {
        case Action::pick:
        case Action::click:
        case Action::rightClick: {
            const int32_t button = step.action == Action::rightClick ? platform::kButtonRight : platform::kButtonLeft;
            error = press(window, button, x, y);
            if (!error) release(window, button, x, y);
            break;
        }
        case Action::doubleClick:
            // Each press and each release takes one turn, so the second press comes 2 / 40 = 0.05
            // s of event time after the first.
            for (int32_t i = 0; i < 2 && !error; ++i) {
                error = press(window, platform::kButtonLeft, x, y);
                if (!error) release(window, platform::kButtonLeft, x, y);
            }
            break;
        case Action::drag:
        case Action::rightDrag: {
            const int32_t button = step.action == Action::rightDrag ? platform::kButtonRight : platform::kButtonLeft;
            error = press(window, button, x, y);
            // The way is split into eight equal moves with a turn after each: a distance of 80 is
            // reported at 10, 20 and so on up to 80. The last move lands exactly on the point
            // where the button is released.
            for (int32_t i = 1; i <= kDragMoves && !error; ++i) {
                const double f = double(i) / kDragMoves;
                if (!send(window, move, x + step.dx * f, y + step.dy * f)) error = QEL_ERROR("the window closed");
                turn();
            }
            if (!error) release(window, button, x + step.dx, y + step.dy);
            break;
        }
        case Action::hold:
            error = press(window, platform::kButtonLeft, x, y);
            // The press has already taken a turn, so the button is down for one turn more than
            // asked: "hold PATH 40" releases after 41 turns, or 1.025 s.
            for (int32_t i = 0; i < step.frames && !error; ++i) turn();
            if (!error) release(window, platform::kButtonLeft, x, y);
            break;
        case Action::wheel: {
            platform::CWindowEvent wheel;
            wheel.type = Type::wheel;
            wheel.delta = step.steps > 0 ? 1 : -1;
            // Sends one event per wheel step with a turn after each, so -3 gives three events with
            // delta -1 and not one with -3.
            for (int32_t i = 0; i < std::abs(step.steps) && !error; ++i) {
                if (!send(window, wheel, x, y)) error = QEL_ERROR("the window closed");
                turn();
            }
            break;
        }
        case Action::key: {
            platform::CWindowEvent key;
            key.key = step.key;
            key.character = step.character;
            key.isCtrl = step.isCtrl;
            key.isShift = step.isShift;
            key.isAlt = step.isAlt;
            key.type = Type::keyDown;
            if (!sendKey(window, key, x, y)) error = QEL_ERROR("the window closed");
            turn();
            key.type = Type::keyUp;
            // The result is ignored, because the key down may rightly have closed the window, as a
            // release of the mouse may find it gone.
            if (!error) sendKey(window, key, x, y);
            turn();
            break;
        }
        case Action::wait:
        case Action::tree:
        case Action::text:
            break;
    }
    // The errors set in the switch all mean that the window closed, so the short one is replaced
    // by one that names the line and the view.
    if (error) {
        errorTraceFree(error);
        return lineError(step.line, "the window of view \"" + step.path + "\" closed during the step");
    }
    // Cleared so that events sent outside a step do not carry this step's modifiers.
    m_modifiers = CInputStep();
    for (int32_t i = 0; i < kSettleFrames; ++i) turn();
    // Only the event clock jumps; the loop does not turn for it. It puts more than a second
    // between the clicks of two steps, which keeps them from being taken for one double click.
    m_eventTime += 1.0;
    return nullptr;
}

// Stops at the first step that fails. What earlier steps did to the editor, and the output they
// added, stays.
CErrorTrace* CInputReplayer::run(const std::vector<CInputStep>& steps) {
    for (const CInputStep& step : steps)
        if (CErrorTrace* e = run(step)) return QEL_PASS(e);
    return nullptr;
}

// The whole script is parsed before a step is played, so a mistake in its last line leaves the
// editor untouched.
CErrorTrace* CInputReplayer::runScript(const std::string& text) {
    std::vector<CInputStep> steps;
    if (CErrorTrace* e = parseInputScript(text, steps)) return QEL_PASS(e);
    return QEL_PASS(run(steps));
}

}  // namespace host
}  // namespace qel
