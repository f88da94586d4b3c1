// The second layer of the view class chain: named view states declared by
// "ui:view-state" children, merged in name order and applied as a look morph
// (colour state, image-set range), animations of "opacity", "width" and
// "height", and plain attribute sets; also the view's command lists.
// Main thread only; drawing reads the looks and the blend of the record.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

class CViewCommand;
class CViewState;

// Active state names (joined by one blank, ascending), colour state and
// image-set range.
struct CViewStateLook {
    CString stateNames;
    CString colorState;
    CString imageSetRange;
};

// One eased animation of "opacity", "width" or "height".
struct CViewAttrAnimation {
    CString name;
    double value = 0.0;
    bool done = true;
    bool isPercent = false;
    bool isTargetPercent = false;
    double from = 0.0;
    double to = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

// Pooled; created on first need, destroyed with the view.
struct CViewStateRecord : CCheckedObject {
    CStringMap<CPtrArray> commands;  // event name -> CViewCommand*, registration order
    CStringMap<uint8_t> activeStates;
    CViewStateLook defaultLook;
    CAttrMap defaults;
    bool morphRunning = false;
    bool animationRunning = false;
    CViewStateLook lookA;
    double blend = 0.0;
    CViewStateLook lookB;
    CViewStateLook lookC;
    double morphDuration = 0.0;
    double morphStart = 0.0;
    double morphEnd = 0.0;
    CViewAttrAnimation opacityAnim;
    CViewAttrAnimation widthAnim;
    CViewAttrAnimation heightAnim;
    CStringMap<CViewState*> states;
};

class CViewBaseState : public CViewBasePlacement {
public:
    CViewBaseState() = default;
    ~CViewBaseState() override;

    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* initChilds() override;

    // Seconds on the clock of morphs and animations; 0 at this layer.
    virtual double getTime();
    // "set-state" / "unset-state": the attribute "state"; "timer": one step.
    [[nodiscard]] virtual CErrorTrace* onSetState(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onTimer();
    [[nodiscard]] virtual CErrorTrace* onUnsetState(CAttrMap* attrs);

    // Names separated by blanks; nothing without a record or for empty text.
    [[nodiscard]] CErrorTrace* setState(const CString& names, bool immediate);
    [[nodiscard]] CErrorTrace* unsetState(const CString& names, bool immediate);
    // The whole text is one name.
    [[nodiscard]] CErrorTrace* toggleState(const CString& name, bool immediate);
    [[nodiscard]] CErrorTrace* applyStates(bool immediate);
    bool isStateActive(const CString& name) const;
    // A look morph or an attribute animation is running.
    bool isStateChangeRunning() const;

    // Called by CViewState.
    [[nodiscard]] CErrorTrace* registerState(const CString& name, CViewState* state);
    void unregisterState(const CString& name);
    // The state's "duration", "morph-duration" and listed attributes.
    [[nodiscard]] CErrorTrace* addViewState(CViewState* state, CAttrMap& out);

    // Commands, by the event name they registered under.
    void addCommand(const CString& event, CViewCommand* command);
    void removeCommand(const CString& event, CViewCommand* command);
    // Runs the commands of `event`; `attrs` may be null.
    [[nodiscard]] CErrorTrace* runCommand(const CString& event, CAttrMap* attrs);

    // Set by the destructor: a command run learns that an action destroyed
    // its view. Runs nest, so the guards form a stack.
    struct CLifeGuard {
        bool gone = false;
        CLifeGuard* next = nullptr;
    };

    CViewStateRecord* ensureStateRecord();
    CViewStateRecord* getStateRecord() const { return m_stateRecord; }

    // The visible part of `record` (window pixels) inside a sector whose
    // origin in the window is (sectorX, sectorY) and whose clip rectangle is
    // `clip` (sector coordinates), written in sector coordinates.
    static bool intersectStateRect(const CViewRect& record, double sectorX, double sectorY, const CViewRect& clip,
                                   CViewRect* out);

    // The placement layer's bindings, then "set-state", "timer", "unset-state".
    static void registerHandlers(CClassInfo* info);

protected:
    // The window's "render" reaches the view through one registration of its
    // handler "timer", shared by everything that steps per frame.
    void listenRender();
    // Drops the registration unless needsRender still wants it.
    void releaseRender();
    // A morph or attribute animation of this layer runs.
    virtual bool needsRender() const { return m_stateNeedsRender; }

private:
    void startMorph(const CViewStateLook& look, double duration);
    void updateMorph();
    [[nodiscard]] CErrorTrace* startAttrAnimation(CViewAttrAnimation& anim, const CString& name, const CString& target,
                                                  double duration);
    [[nodiscard]] CErrorTrace* stepAttrAnimations();
    [[nodiscard]] CErrorTrace* stepAttrAnimation(CViewAttrAnimation& anim);
    // Listens to the window's "render" while something runs, else runs the
    // commands of "state-ready".
    [[nodiscard]] CErrorTrace* listenOrReady();
    CString windowName() const;

    CViewStateRecord* m_stateRecord = nullptr;
    CLifeGuard* m_lifeGuards = nullptr;
    bool m_stateNeedsRender = false;
    bool m_listensRender = false;
    CString m_renderSender;  // the window listened to, for unlistening
};

}  // namespace qel
