// The selector: a row of buttons made at run time from the item texts of a
// value list ("button-title-list") or a fixed count ("button-count"), of which
// at most one is active. Each button reports its mouse events back to the
// selector through view commands carrying its position as "index"; a release
// makes it active. Titles "shown;suffix" show the part before the last
// "separator-char". The base of the frame-rate and channel-group selectors.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CValueList;

class CSelector : public CView {
public:
    CSelector() = default;
    ~CSelector() override = default;

    // Reads the separator, binds the title list, builds the buttons and
    // applies "active-button".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- the selector's own operations
    // setActiveButton with the active index, not by the user.
    [[nodiscard]] virtual CErrorTrace* updateActiveButton();
    // Makes the button at `index` active (none when outside the row).
    [[nodiscard]] virtual CErrorTrace* setActiveButton(int32_t index, bool byUser);
    [[nodiscard]] virtual CErrorTrace* attrActiveButton(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onButtonEnter(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onButtonExit(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onButtonCancelledR(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onButtonPressedR(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onButtonReleased(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onButtonReleasedR(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onButtonXbutton(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onRebuildButtons();
    // After a build: a different suffix at the active position activates the
    // first button.
    [[nodiscard]] virtual CErrorTrace* onButtonsRebuilt(const CString& previousTitle);

    // Hides and releases the buttons, then makes the new row.
    [[nodiscard]] CErrorTrace* buildButtons();

    // The shown part of a title: before the last separator when found.
    static CString shownTitle(const CString& title, const CString& separator);
    // The suffix: after the last separator when found, else the whole title.
    static CString titleSuffix(const CString& title, const CString& separator);
    // The "index" of a button's event, -1 when missing.
    static int32_t eventIndex(const CAttrMap* attrs);

    int32_t getActiveIndex() const { return m_activeIndex; }
    int32_t getButtonCount() const { return m_buttons.count(); }
    CObject* getButton(int32_t i) const { return m_buttons[i]; }

    static void registerHandlers(CClassInfo* info);

protected:
    // The button's "real-title".
    CString realTitle(int32_t i) const;

    int32_t m_activeIndex = -2;
    CPtrList<CObject> m_buttons;
    CTarget<CValueList*> m_titleList;
    CString m_separator;

private:
    // The parameter holder and the seven commands of button `i`.
    [[nodiscard]] CErrorTrace* addButtonCommands(CObject* button, int32_t i);
};

}  // namespace qel
