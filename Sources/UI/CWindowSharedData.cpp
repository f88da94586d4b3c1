#include "UI/CWindowSharedData.h"

#include <chrono>
#include <new>

#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Other/CImageLayer.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

double clockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isDisabledChain(const CViewBasePlacement* v) {
    for (; v; v = v->parentView)
        if (v->isDisabled) return true;
    return false;
}

}  // namespace

CWindowSharedData::CWindowSharedData() : m_startTime(clockSeconds()) {}

CWindowSharedData::~CWindowSharedData() {
    for (int32_t i = m_entryChunks.count() - 1; i >= 0; --i) memFree(m_entryChunks[i]);
}

double CWindowSharedData::getTime() const { return clockSeconds() - m_startTime; }

void CWindowSharedData::hideCursor(bool show) {
    CInputState& s = m_inputState;
    if (show) {
        if (s.cursorHideCount <= 0) {
            CString line("ERROR: Number of cursor hide/show calls mismatch");
            const CString name = getFullName();
            if (!name.isEmpty()) {
                line.appendC(" // ");
                line.append(name);
            }
            logLine(line.toUtf8().c8());
        }
        --s.cursorHideCount;
    } else {
        ++s.cursorHideCount;
    }
    // The native window hides and shows the system pointer when it follows this flag.
    if (s.cursorHideCount == 0 && s.isCursorHidden)
        s.isCursorHidden = false;
    else if (s.cursorHideCount > 0 && !s.isCursorHidden)
        s.isCursorHidden = true;
}

// Needs the window renderer and its native window, which do not exist yet.
CView* CWindowSharedData::findMouseView(CObject*, bool, bool) { return nullptr; }

CViewBasePlacement* CWindowSharedData::findView(const CString& fullName) const {
    if (fullName.isEmpty()) return nullptr;
    return CViewBasePlacement::asView(findObject(fullName));
}

CViewBasePlacement* CWindowSharedData::getMouseTopView() const {
    return m_hoverViews.count() > 0 ? findView(m_hoverViews[0]) : nullptr;
}

CErrorTrace* CWindowSharedData::updateMouseTopView(CViewBasePlacement* view) {
    if (m_isUpdatingTopView) {
        // Asked from inside the events of a running update: the last request wins.
        m_isTopViewPending = true;
        m_pendingTopView = view ? view->getFullName() : CString();
        return nullptr;
    }
    if (!view && m_hoverViews.count() == 0) return nullptr;
    if (view && m_hoverViews.count() > 0 && findView(m_hoverViews[0]) == view) return nullptr;

    m_isUpdatingTopView = true;
    CErrorTrace* e = runHoverEvents(view);
    m_isUpdatingTopView = false;
    if (e) {
        m_isTopViewPending = false;
        m_pendingTopView.clear();
        return QEL_PASS_OBJ(e, getFullName());
    }
    if (!m_isTopViewPending) return nullptr;
    m_isTopViewPending = false;
    CViewBasePlacement* pending = findView(m_pendingTopView);
    m_pendingTopView.clear();
    e = updateMouseTopView(pending);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowSharedData::runHoverEvents(CViewBasePlacement* view) {
    const CString oldTop = m_hoverViews.count() > 0 ? m_hoverViews[0] : CString();
    const bool topChanged = getMouseTopView() != view;

    // The new chain, from the top view up through its parent views.
    CStringArray chain, entered;
    for (CViewBasePlacement* v = view; v; v = v->parentView) {
        const CString name = v->getFullName();
        chain.add(name);
        const int32_t i = m_hoverViews.indexOf(name);
        if (i >= 0)
            m_hoverViews.removeAt(i);
        else if (!isDisabledChain(v))
            entered.add(name);
    }
    CStringArray left = m_hoverViews;
    m_hoverViews = chain;

    // Views are looked up again before each event: an event may remove views.
    const auto send = [this](const CString& name, const char* event) -> CErrorTrace* {
        CViewBasePlacement* v = findView(name);
        if (!v) return nullptr;
        CErrorTrace* e = v->runEvent(event);
        return QEL_PASS(e);
    };
    for (int32_t i = 0; i < left.count(); ++i)
        if (CErrorTrace* e = send(left[i], "mouse-exit")) return e;
    for (int32_t i = 0; i < entered.count(); ++i)
        if (CErrorTrace* e = send(entered[i], "mouse-enter")) return e;
    for (int32_t i = 1; i < chain.count(); ++i)
        if (CErrorTrace* e = send(chain[i], "mouse-top-exit")) return e;
    if (topChanged) {
        if (CErrorTrace* e = send(oldTop, "mouse-exit-top")) return e;
        if (chain.count() > 0)
            if (CErrorTrace* e = send(chain[0], "mouse-enter-top")) return e;
    }
    return nullptr;
}

CLayerBlit* CWindowSharedData::acquireLayerEntry() {
    CSpinLockGuard guard(m_entryLock);
    if (m_freeEntries.count() == 0) {
        auto* chunk = static_cast<CLayerBlit*>(memAlloc(sizeof(CLayerBlit) * kLayerEntryChunk));
        for (int32_t i = 0; i < kLayerEntryChunk; ++i) new (chunk + i) CLayerBlit();
        m_entryChunks.add(chunk);
        // Room for every entry, so that releasing never allocates.
        m_freeEntries.setCapacity(m_entryChunks.count() * kLayerEntryChunk);
        for (int32_t i = kLayerEntryChunk - 1; i >= 0; --i) m_freeEntries.add(chunk + i);
    }
    const int32_t last = m_freeEntries.count() - 1;
    auto* entry = static_cast<CLayerBlit*>(m_freeEntries[last]);
    m_freeEntries.setCount(last);
    ++m_entriesInUse;
    return entry;
}

void CWindowSharedData::releaseLayerEntry(CLayerBlit* entry) {
    if (!entry) return;
    *entry = CLayerBlit();
    CSpinLockGuard guard(m_entryLock);
    m_freeEntries.add(entry);
    --m_entriesInUse;
}

void CWindowSharedData::acquireColorEntry(CLayerBlit* entry, CImageLayer& layer, const CColorRamp* color, bool blend,
                                          double opacity, double totalScale) {
    if (!entry) return;
    const CImageLayer* drawn = CImageLayer::renderScaled(layer, totalScale);
    CLinearBitmap::prepareScaledLayer(*entry, *drawn, color, blend, opacity, totalScale);
}

CUpdateTimerGroup* CWindowSharedData::findUpdateTimerGroup(int32_t ms) const {
    CUpdateTimerGroup* const* group = m_timerGroups.get(ms);
    return group ? *group : nullptr;
}

CErrorTrace* CWindowSharedData::addUpdateTimer(CUpdateTimer* timer) {
    const int32_t ms = timer->getIntervalMs();
    CUpdateTimerGroup* group = findUpdateTimerGroup(ms);
    if (!group) {
        CAttrMap attrs;
        attrs.setInt("interval", ms);
        CErrorTrace* e = createChild(&group, "ui:update-timer-group", "group-timer", false, &attrs);
        if (e) return QEL_PASS_OBJ(e, getFullName());
        m_timerGroups.findOrInsert(ms)->value = group;
    }
    group->addTimer(timer);
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
    const int32_t ms = timer->getIntervalMs();
    CUpdateTimerGroup* group = findUpdateTimerGroup(ms);
    if (!group) return;
    group->removeTimer(timer);
    if (group->getMemberCount() > 0) return;
    m_timerGroups.remove(ms);
    group->destroy();
}

void CWindowSharedData::removeChild(CObject* child) {
    for (auto* n = m_timerGroups.first(); n; n = decltype(m_timerGroups)::next(n)) {
        if (n->value != child) continue;
        m_timerGroups.remove(n);
        break;
    }
    CObject::removeChild(child);
}

}  // namespace qel
