/*
 * Keeps the view's attributes and look in step with its set of active state names. Each change of
 * that set goes through applyStates, which starts from the defaults noted in registerState, lays
 * the active states over them and hands the result to a look morph, to three attribute animations
 * or straight to setAttribute. While something runs, listenOrReady keeps the view on the window's
 * "render", and onTimer steps it until both running flags of the shared record are down. Then the
 * commands of "state-ready" run and the registration is dropped. Without a state record nearly all
 * of this does nothing.
 */
#include "UI/CViewBaseState.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CViewState.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sine easing of t in [0, 1] (clamped).
double ease(double t) {
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    // Slow at both ends: 0 gives 0, 0.25 gives about 0.146, 0.5 gives 0.5 and 1 gives 1.
    return (std::sin(t * kPi - kPi / 2.0) + 1.0) / 2.0;
}

// Names a state may not list in "state-attrs". The two durations are among them because
// addViewState writes them itself.
bool isReservedStateAttr(const CString& name) {
    return name.equals("full-name") || name.equals("state-attrs") || name.equals("state-name") ||
           name.equals("duration") || name.equals("morph-duration");
}

// Removes a trailing "%"; true when there was one.
bool stripPercent(CString& text) {
    if (!text.matchWildcard("*%")) return false;
    text = text.substring(0, text.length() - 1);
    return true;
}

// Text that is not a number counts as 0, so an animation from an unreadable value starts at 0.
double numberOrZero(const CString& text) {
    bool ok = false;
    double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

}  // namespace

CViewBaseState::~CViewBaseState() {
    // The guards belong to the command runs that linked them, so they are only flagged here, not
    // deleted.
    for (CLifeGuard* g = m_lifeGuards; g; g = g->next) g->gone = true;
    delete m_stateRecord;
}

CErrorTrace* CViewBaseState::init() {
    CErrorTrace* e = CViewBasePlacement::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CString colorState = getAttrString("color-state");
    CString imageSetRange = getAttrString("image-set-range");
    // Plain views get no record here and so skip the state work; registerState still creates one
    // when a state arrives later.
    if (colorState.isEmpty() && imageSetRange.isEmpty() && !getAttrBool("has-view-states")) return nullptr;
    CViewStateRecord* r = ensureStateRecord();
    r->defaultLook.colorState = colorState;
    r->defaultLook.imageSetRange = imageSetRange;
    // All looks start equal, with empty state names. Equal names in lookA and lookB are what
    // startMorph and updateMorph take for "no morph under way".
    r->lookA = r->defaultLook;
    r->lookB = r->defaultLook;
    r->lookC = r->defaultLook;
    return nullptr;
}

CErrorTrace* CViewBaseState::initChilds() {
    CErrorTrace* e = CViewBasePlacement::initChilds();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    e = applyStates(false);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// On this constant clock a change with a positive duration never reaches its end, so a subclass
// that uses durations has to override it.
double CViewBaseState::getTime() { return 0.0; }

CErrorTrace* CViewBaseState::onSetState(CAttrMap* attrs) {
    // Null attributes give an empty name list, which setState ignores.
    CErrorTrace* e = setState(attrs ? attrs->getString("state") : CString(), false);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBaseState::onUnsetState(CAttrMap* attrs) {
    CErrorTrace* e = unsetState(attrs ? attrs->getString("state") : CString(), false);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// One step per "render". The look and the attributes advance independently, and "state-ready"
// waits until both have finished.
CErrorTrace* CViewBaseState::onTimer() {
    CViewStateRecord* r = m_stateRecord;
    if (!r || !m_stateNeedsRender) return nullptr;
    if (r->morphRunning) updateMorph();
    if (r->animationRunning) {
        CErrorTrace* e = stepAttrAnimations();
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    if (r->morphRunning || r->animationRunning) return nullptr;
    // Cleared before the commands run: if one of them starts a new change, listenOrReady sets it
    // again and releaseRender below then keeps the registration.
    m_stateNeedsRender = false;
    CErrorTrace* e = runCommand("state-ready", nullptr);
    if (e) {
        m_stateNeedsRender = true;  // stays registered, as the error leaves it
        return QEL_PASS_OBJ(e, getFullName());
    }
    releaseRender();
    return nullptr;
}

void CViewBaseState::listenRender() {
    if (m_listensRender) return;
    // The name is stored because unlistening must use the same one, even if the root's "window"
    // attribute changes meanwhile. With no window yet nothing is registered, and the next call
    // tries again.
    m_renderSender = windowName();
    if (m_renderSender.isEmpty()) return;
    listenObject(m_renderSender, "render", "timer");
    m_listensRender = true;
}

void CViewBaseState::releaseRender() {
    // needsRender is virtual, so a subclass with its own per-frame work can hold on to the shared
    // registration.
    if (!m_listensRender || needsRender()) return;
    unlistenObject(m_renderSender, "render");
    m_listensRender = false;
    m_renderSender.clear();
}

CErrorTrace* CViewBaseState::setState(const CString& names, bool immediate) {
    if (!m_stateRecord || names.isEmpty()) return nullptr;
    CStringArray parts;
    names.split(' ', parts, false, true);
    // A name that is already active stays a single entry, and names without a registered state are
    // accepted too. They remain recorded even if applyStates fails or returns early.
    for (int32_t i = 0; i < parts.count(); ++i) m_stateRecord->activeStates.findOrInsert(parts[i]);
    CErrorTrace* e = applyStates(immediate);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBaseState::unsetState(const CString& names, bool immediate) {
    if (!m_stateRecord || names.isEmpty()) return nullptr;
    CStringArray parts;
    names.split(' ', parts, false, true);
    for (int32_t i = 0; i < parts.count(); ++i) m_stateRecord->activeStates.remove(parts[i]);
    CErrorTrace* e = applyStates(immediate);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBaseState::toggleState(const CString& name, bool immediate) {
    if (!m_stateRecord || name.isEmpty()) return nullptr;
    CErrorTrace* e = m_stateRecord->activeStates.find(name) ? unsetState(name, immediate) : setState(name, immediate);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Rebuilds the complete result each time instead of applying differences. The defaults hold every
// attribute that a registered state names, so an attribute whose state was switched off falls back
// to its default here.
CErrorTrace* CViewBaseState::applyStates(bool immediate) {
    CViewStateRecord* r = m_stateRecord;
    // Below 3 nothing is applied, but the active names are kept, and a later call picks them up.
    if (!r || getState() < 3) return nullptr;

    CAttrMap attrs(r->defaults);
    double duration = 0.0;
    double morphDuration = 0.0;
    if (CAttrValue* v = r->defaults.find("duration")) duration = v->getDouble(0.0);
    if (CAttrValue* v = r->defaults.find("morph-duration")) morphDuration = v->getDouble(0.0);

    CString names;
    for (const auto& active : r->activeStates) {
        if (!names.isEmpty()) names.appendChar(' ');
        names.append(active.key);
        // An active name without a registered state still counts in the look's state names; it
        // just adds no attributes.
        CViewState** found = r->states.get(active.key);
        if (!found || !*found) continue;
        CViewState* state = *found;
        CAttrMap stateAttrs;
        CErrorTrace* e = addViewState(state, stateAttrs);
        if (e) return QEL_PASS_OBJ(e, getFullName());
        // The durations are not merged: the last active state that is registered decides both.
        duration = state->getAttrDouble("duration");
        morphDuration = state->getAttrDouble("morph-duration");
        for (const auto& entry : stateAttrs) {
            if (entry.key.equals("duration") || entry.key.equals("morph-duration")) continue;
            // Colour states add up instead of replacing each other: "a" followed by "b" gives
            // "ab", while "/b" drops what was gathered and gives "b".
            if (entry.key.equals("color-state")) {
                CString text = entry.value.getString();
                CAttrValue* target = attrs.findOrAdd(entry.key);
                if (text.length() > 0 && text.at(0) == '/')
                    target->setString(text.substring(1));
                else
                    target->setString(target->getString().concat(text));
            } else {
                attrs.findOrAdd(entry.key)->assignValue(entry.value);
            }
        }
    }
    if (immediate) {
        duration = 0.0;
        morphDuration = 0.0;
    }

    // Starts from the look shown now, so a colour state or range missing from the merged
    // attributes keeps its value.
    CViewStateLook newLook = r->lookA;
    newLook.stateNames = names;
    bool lookChanged = false;
    for (const auto& entry : attrs) {
        const CString& name = entry.key;
        CErrorTrace* e = nullptr;
        if (name.equals("color-state")) {
            newLook.colorState = entry.value.getString();
            // The attribute's presence is enough; its value is not compared with the old one.
            lookChanged = true;
        } else if (name.equals("image-set-range")) {
            newLook.imageSetRange = entry.value.getString();
            lookChanged = true;
        } else if (name.equals("opacity")) {
            e = startAttrAnimation(r->opacityAnim, name, entry.value.getString(), duration);
        } else if (name.equals("width")) {
            e = startAttrAnimation(r->widthAnim, name, entry.value.getString(), duration);
        } else if (name.equals("height")) {
            e = startAttrAnimation(r->heightAnim, name, entry.value.getString(), duration);
        } else if (!name.equals("duration") && !name.equals("morph-duration")) {
            e = setAttribute(name, entry.value.getString(), true);
        }
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    if (lookChanged) {
        startMorph(newLook, morphDuration);
        CErrorTrace* e = listenOrReady();
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// Tells whether the name was set, not whether a state is registered under it.
bool CViewBaseState::isStateActive(const CString& name) const {
    return m_stateRecord && m_stateRecord->activeStates.find(name) != nullptr;
}

bool CViewBaseState::isStateChangeRunning() const {
    return m_stateRecord && (m_stateRecord->morphRunning || m_stateRecord->animationRunning);
}

CErrorTrace* CViewBaseState::registerState(const CString& name, CViewState* state) {
    CViewStateRecord* r = ensureStateRecord();
    r->states.findOrInsert(name)->value = state;
    CAttrMap stateAttrs;
    CErrorTrace* e = addViewState(state, stateAttrs);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    // The view's own value at this moment becomes the default to return to. Registering while
    // another state's value is applied would record that value instead.
    for (const auto& entry : stateAttrs) {
        if (entry.key.equals("state-name")) continue;
        r->defaults.findOrAdd(entry.key)->setString(getAttrString(entry.key));
    }
    return nullptr;
}

void CViewBaseState::unregisterState(const CString& name) {
    // The defaults and the active name stay, so the next applyStates puts the attributes of this
    // state back to their defaults.
    if (m_stateRecord) m_stateRecord->states.remove(name);
}

CErrorTrace* CViewBaseState::addViewState(CViewState* state, CAttrMap& out) {
    // The map is emptied first and filled step by step; after an error it may hold only part of
    // the state.
    out.clear();
    CStringArray names;
    state->getAttrString("state-attrs").split(' ', names, false, true);
    if (names.count() == 0)
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
            state->getFullName());
    out.setDouble("duration", state->getAttrDouble("duration"));
    out.setDouble("morph-duration", state->getAttrDouble("morph-duration"));
    for (int32_t i = 0; i < names.count(); ++i) {
        if (isReservedStateAttr(names[i]))
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name "
                                 "specified in state-attrs in %1",
                                 state->getFullName());
        out.setText(names[i], state->getAttrString(names[i]));
    }
    return nullptr;
}

CViewStateRecord* CViewBaseState::ensureStateRecord() {
    if (!m_stateRecord) m_stateRecord = new CViewStateRecord();
    return m_stateRecord;
}

// Works in offsets from the record's own left and top edges. Record {100, 50, 40, 20}, sector (90,
// 40) and clip {20, 0, 100, 100} give dx 10 and rx -10, so 10 is cut on the left and the result is
// {20, 10, 30, 20}. When nothing is visible it returns false and leaves `out` untouched.
bool CViewBaseState::intersectStateRect(const CViewRect& record, double sectorX, double sectorY, const CViewRect& clip,
                                        CViewRect* out) {
    const double dx = record.x - sectorX;
    const double dy = record.y - sectorY;
    const double rx = dx - clip.x;
    const double ry = dy - clip.y;

    const double cutLeft = rx < 0.0 ? -rx : 0.0;
    // A record that merely touches the clip's edge counts as outside.
    if (cutLeft >= record.width) return false;
    double right = record.width;
    if (rx + record.width > clip.width) {
        right = record.width - (rx + record.width - clip.width);
        if (right <= 0.0) return false;
    }
    const double cutTop = ry < 0.0 ? -ry : 0.0;
    if (cutTop >= record.height) return false;
    double bottom = record.height;
    if (ry + record.height > clip.height) {
        bottom = record.height - (ry + record.height - clip.height);
        if (bottom <= 0.0) return false;
    }
    const double width = right - cutLeft;
    const double height = bottom - cutTop;
    // Catches an empty clip inside the record, which passes the tests above: with rx -10, record
    // width 40 and clip width 0, both cutLeft and right are 10.
    if (width <= 0.0 || height <= 0.0) return false;
    *out = CViewRect{dx + cutLeft, dy + cutTop, width, height};
    return true;
}

void CViewBaseState::registerHandlers(CClassInfo* info) {
    CViewBasePlacement::registerHandlers(info);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseState, "set-state", onSetState);
    // The name must match the handler given to listenObject in listenRender.
    QEL_BIND_EVENT(info, CViewBaseState, "timer", onTimer);
    QEL_BIND_EVENT_ATTRS(info, CViewBaseState, "unset-state", onUnsetState);
}

void CViewBaseState::startMorph(const CViewStateLook& look, double duration) {
    CViewStateRecord* r = m_stateRecord;
    // Only an idle morph takes the look as its target at once. While one runs, lookB stays and the
    // look waits in lookC, where a newer request replaces it, so the blend does not jump.
    if (r->lookA.stateNames == r->lookB.stateNames) {
        const double now = getTime();
        r->lookB = look;
        r->morphStart = now;
        r->morphEnd = now + duration;
    }
    r->lookC = look;
    r->morphDuration = duration;
    r->morphRunning = true;
    updateMorph();
}

void CViewBaseState::updateMorph() {
    CViewStateRecord* r = m_stateRecord;
    if (!r) return;
    // Reached one step after a look was taken over with nothing new waiting; this is what ends the
    // morph.
    if (r->lookA.stateNames == r->lookB.stateNames) {
        r->morphRunning = false;
    } else {
        const double now = getTime();
        const double span = r->morphEnd - r->morphStart;
        r->blend = span > 0.0 ? ease((now - r->morphStart) / span) : 1.0;
        // The eased curve passes 0.95 at about 0.856 of the span, and the target is taken over
        // there. If lookC holds other state names, the next morph starts from now; if not, lookA
        // and lookB match and the next step stops. Even a zero duration therefore needs one more
        // step before "state-ready".
        if (r->blend > 0.95) {
            r->lookA = r->lookB;
            r->lookB = r->lookC;
            r->morphStart = now;
            r->morphEnd = now + r->morphDuration;
            r->blend = 0.0;
        }
    }
    requestRedraw();
}

CErrorTrace* CViewBaseState::startAttrAnimation(CViewAttrAnimation& anim, const CString& name, const CString& target,
                                                double duration) {
    const double now = getTime();
    anim.name = name;
    anim.done = false;
    anim.startTime = now;
    anim.endTime = now + duration;

    // Steps write their value into the attribute, so a change that interrupts a running animation
    // continues from the value reached so far.
    CString current = getAttrString(name);
    CString to = target;
    anim.isPercent = stripPercent(current);
    anim.isTargetPercent = stripPercent(to);
    anim.from = numberOrZero(current);
    anim.to = numberOrZero(to);
    if (anim.isPercent != anim.isTargetPercent) {
        // Percentages and plain numbers do not blend: the first step writes
        // the target.
        anim.from = anim.to;
        anim.isPercent = anim.isTargetPercent;
        anim.endTime = anim.startTime;
    }

    m_stateRecord->animationRunning = true;
    // The first step runs at once, so with a zero duration the target is written before this call
    // returns.
    CErrorTrace* e = stepAttrAnimations();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    e = listenOrReady();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBaseState::stepAttrAnimations() {
    CViewStateRecord* r = m_stateRecord;
    // The flag is worked out afresh from all three animations; those never started have `done` set
    // and do not raise it.
    r->animationRunning = false;
    for (CViewAttrAnimation* anim : {&r->opacityAnim, &r->widthAnim, &r->heightAnim}) {
        CErrorTrace* e = stepAttrAnimation(*anim);
        if (e) return QEL_PASS_OBJ(e, getFullName());
        if (!anim->done) r->animationRunning = true;
    }
    return nullptr;
}

CErrorTrace* CViewBaseState::stepAttrAnimation(CViewAttrAnimation& anim) {
    if (anim.done) return nullptr;
    const double now = getTime();
    const double span = anim.endTime - anim.startTime;
    // Eases both ways: a falling value passes the same curve downwards.
    double value = span > 0.0 ? anim.from + (anim.to - anim.from) * ease((now - anim.startTime) / span) : anim.to;
    // Ends exactly on the target instead of on a rounded result of the curve.
    if (now >= anim.endTime) {
        value = anim.to;
        anim.done = true;
    }
    anim.value = value;
    CErrorTrace* e;
    if (anim.isPercent) {
        // Keeps four decimals: 33.33333 becomes 333333 and is written as "33.3333%".
        CString text = CString::fromFixed(static_cast<int64_t>(roundHalfAway(value * 10000.0)), 4);
        text.appendChar('%');
        e = setAttribute(anim.name, text, true);
    } else {
        e = setAttrDouble(anim.name, value, true);
    }
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CViewBaseState::listenOrReady() {
    CViewStateRecord* r = m_stateRecord;
    if (r->morphRunning || r->animationRunning) {
        // Set before listening, so that needsRender already holds the registration.
        m_stateNeedsRender = true;
        listenRender();
        return nullptr;
    }
    CErrorTrace* e = runCommand("state-ready", nullptr);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Without a root view the name is empty, and listenRender then registers nothing.
CString CViewBaseState::windowName() const { return rootView ? rootView->getAttrString("window") : CString(); }

}  // namespace qel
