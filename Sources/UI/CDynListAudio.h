// The base of the dynamic lists whose contents depend on UI parameters (the
// audio slot lists): required parameters by index, their activity, and the
// option syntax of the export slot names other instances publish. It has no
// class id of its own. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"
#include "UI/CDynListObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;
class CVizExchange;

// One UI parameter a list depends on, filled by the child of that name.
struct CDynListRequiredParam {
    int32_t index = 0;
    bool active = false;
    bool mustBeActive = true;
    bool mustBeAttached = true;
    CUIParam* param = nullptr;  // not owned
    CString name;
};

class CDynListAudio : public CDynListObject, public CUIParamUpdateHandler {
public:
    using CDynListObject::operator new;
    using CDynListObject::operator delete;

    // Separates the parts of an export slot name.
    static constexpr char kOptionSeparator = '`';

    CDynListAudio();
    ~CDynListAudio() override;

    // The children, then the first required parameter not attached fails.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- UI params
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // The entries of the parameter take `active`; a change of the overall
    // activity updates the list.
    [[nodiscard]] CErrorTrace* setParamActive(CUIParam* param, bool active);
    // The entry of the index, inserted with the defaults when missing.
    CDynListRequiredParam* addRequiredParam(int32_t index);

    // The name of the 0-based slot (empty without one) split at "`", empty
    // parts dropped: with two parts or more, `text` is the first and "opt1="
    // and "opt2=" parts set the options; otherwise the name stays whole.
    // Options read -1 when absent; either pointer may be null.
    static void parseOptions(CVizExchange* exchange, int32_t slot, CString& text, int32_t* option1, int32_t* option2);
    // Text from outside shown as it stands: each "[" that would open a tag,
    // and a leading "[N/A]", loses its bracket to "(".
    static CString plainItemText(const CString& text);

    bool allActive = true;
    CIntMap<CDynListRequiredParam> requiredParams;

private:
    bool mustBeActiveAreActive() const;
};

}  // namespace qel
