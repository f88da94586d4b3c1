// The mixin of every object that owns UI parameters (CUIParam children). A UI
// parameter registers with its parent through it and then reports its
// activity and the elements that changed.
//
// Two modes. Role-based (default): the owner overrides onRegisterUIParam,
// onUIParamActivate/Deactivate and onUIParamUpdate and tells its parameters
// apart itself. Indexed: the owner declares the parameters it expects with
// registerUIParamAt (paths relative to the owner) before its children are
// created; the handler matches registering parameters to the declarations,
// keeps the aggregate activity of the required ones, disables the owner view
// while one is missing or inactive and hands updates on by declaration index.
//
// In update notices `first` is an element index of the bound parameter and
// `count` a number of elements from it, 0 meaning to the end; (0, 0) is every
// element. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CObject;
class CUIParam;

class CUIParamUpdateHandler : public CCheckedObject {
public:
    // What an indexed owner receives.
    struct CUpdate {
        int32_t first = 0;
        int32_t count = 0;
        CUIParam* param = nullptr;
        int32_t index = -1;
    };

    // One expected parameter of an indexed owner.
    struct CDeclaration {
        int32_t index = -1;
        bool required = true;
        CString name;               // as the owner gave it, relative to the owner
        CUIParam* param = nullptr;  // none until a parameter of that full name registers
    };

    CUIParamUpdateHandler() = default;
    CUIParamUpdateHandler(const CUIParamUpdateHandler&) = delete;
    CUIParamUpdateHandler& operator=(const CUIParamUpdateHandler&) = delete;
    ~CUIParamUpdateHandler() override = default;

    // --- overridden by owners
    virtual void onRegisterUIParam(CUIParam* param);
    virtual void onUIParamActivate(CUIParam* param);
    virtual void onUIParamDeactivate(CUIParam* param);
    [[nodiscard]] virtual CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count);
    [[nodiscard]] virtual CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update);
    // The aggregate activity of an indexed owner changed.
    [[nodiscard]] virtual CErrorTrace* onUIParamActivityChange(bool active);

    // --- the owner, in its init before its children exist
    // Declares an expected parameter and switches to indexed mode; the
    // declaration's index (0, 1, 2 ... in call order).
    int32_t registerUIParamAt(const CString& name, bool required = true);

    // --- the UI parameters
    [[nodiscard]] CErrorTrace* registerUIParam(CUIParam* param);
    [[nodiscard]] CErrorTrace* notifyUIParamActivated(CUIParam* param);
    [[nodiscard]] CErrorTrace* notifyUIParamDeactivated(CUIParam* param);
    [[nodiscard]] CErrorTrace* handleUIParam(CUIParam* param, int32_t first, int32_t count);
    // A parameter going away before its owner: its declaration forgets it
    // and a required one's absence is checked at once (errors are logged).
    void forgetUIParam(CUIParam* param);

    // Indexed mode: recomputes the aggregate activity, sets the owner view's
    // disabled state and reports a change of the activity. A check started
    // from within a check (a parameter flipping while it is walked) returns
    // at once: the outer one sees the flip.
    [[nodiscard]] CErrorTrace* checkUIParamActivity();

    bool isUIParamIndexed() const { return m_indexed; }
    bool isUIParamActive() const { return m_active; }
    int32_t getDeclarationCount() const { return m_declarationCount; }
    // The declaration of an index, or null.
    const CDeclaration* getDeclaration(int32_t index) const { return m_declarations.get(index); }

    bool uiParamDebugLog = false;
    bool disableOnAbsent = true;
    bool disableOnInactive = true;
    // A required declaration without a parameter neither deactivates the
    // handler nor disables the view. Set before declaring.
    bool tolerateAbsent = false;

private:
    // The object this handler is part of, or null.
    CObject* ownerObject();
    [[nodiscard]] CErrorTrace* checkActivityOnce();
    void debugLog(const char* format, ...);

    bool m_active = false;
    bool m_indexed = false;
    bool m_checking = false;
    int32_t m_declarationCount = 0;
    CIntMap<CDeclaration> m_declarations;
};

}  // namespace qel
