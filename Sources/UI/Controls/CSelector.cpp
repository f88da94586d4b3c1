/*
 * Builds a row of buttons as child views and keeps at most one of them active. initChilds reads
 * the separator and binds the title list before the first build, which uses both; later changes of
 * the list run "rebuild-buttons" and build again. Each button gets commands that run an event on
 * the selector with the button's position as "index", which eventIndex reads back. Activation ends
 * in the virtual setActiveButton, where derived selectors add their own effects. The hover,
 * right-button and extra-button handlers do nothing here until overridden.
 */
#include "UI/Controls/CSelector.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

// A button's event and the selector event its command runs.
struct CButtonCommand {
    const char* name;
    const char* onEvent;
    const char* runEvent;
    // Value for "run-event-forward-params"; null means the attribute is not set for this entry.
    const char* forward;
};

// The entry with a forward value must stay last: addButtonCommands reuses one attribute map for
// the whole table, so the value would carry over to entries placed after it.
const CButtonCommand kButtonCommands[] = {
    {"cmd-release", "mouse-release", "button-released", nullptr},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r", nullptr},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r", nullptr},
    {"cmd-release-r", "mouse-release-r", "button-released-r", nullptr},
    {"cmd-enter", "mouse-enter", "button-enter", nullptr},
    {"cmd-exit", "mouse-exit", "button-exit", nullptr},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton", "xbutton"},
};

// Copies the selector's attribute to the buttons' creation attributes when
// it is not empty.
void copyIfSet(const CObject* from, const char* attr, CAttrMap& to, const char* as) {
    const CString v = from->getAttrString(CString(attr));
    if (!v.isEmpty()) to.setString(CString(as), v);
}

}  // namespace

CErrorTrace* CSelector::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_separator = getAttrString(CString("separator-char"));
    m_titleList.init(this, CString(), CString(), nullptr, CString("button-title-list"));
    m_titleList.listen(CString("values-changed"), CString("rebuild-buttons"));
    if (CErrorTrace* e = buildButtons()) return QEL_PASS_OBJ(e, getFullName());
    // Applied after the build, because setActiveButton finds an index only among existing buttons
    // and would otherwise end at -1.
    CErrorTrace* e = setActiveButton(getAttrInt(CString("active-button")), false);
    return QEL_PASS_OBJ(e, getFullName());
}

// Only the last separator counts: with ";" the title "A;B;3" has it at 3 and gives "A;B".
CString CSelector::shownTitle(const CString& title, const CString& separator) {
    if (separator.isEmpty()) return title;
    const int32_t at = title.findLast(separator);
    return at < 0 ? title : title.substring(0, at);
}

// With ";" the title "A;B;3" gives "3". A title without a separator is its own suffix, so such
// titles are compared by their full text after a rebuild.
CString CSelector::titleSuffix(const CString& title, const CString& separator) {
    if (separator.isEmpty()) return title;
    const int32_t at = title.findLast(separator);
    return at < 0 ? title : title.substring(at + separator.length());
}

int32_t CSelector::eventIndex(const CAttrMap* attrs) {
    const CAttrValue* v = attrs ? attrs->find(CString("index")) : nullptr;
    double d = 0.0;
    // Fractions such as 2.5 fail the floor test, and so does NaN, which is unequal even to itself.
    // The size test stops infinity and keeps the cast within range. Negative whole numbers pass,
    // so callers must still check the range.
    if (!v || !v->toDouble(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return -1;
    return static_cast<int32_t>(d);
}

// The position is not checked here; callers make sure it lies inside the row.
CString CSelector::realTitle(int32_t i) const { return m_buttons[i]->getAttrString(CString("real-title")); }

CErrorTrace* CSelector::buildButtons() {
    // Read before the old buttons are released, because the title is stored on the button.
    // onButtonsRebuilt compares it with the new button at the same position.
    const CString previous =
        m_activeIndex >= 0 && m_activeIndex < m_buttons.count() ? realTitle(m_activeIndex) : CString();
    for (int32_t i = 0; i < m_buttons.count(); ++i) {
        if (CErrorTrace* e = m_buttons[i]->setAttrInt(CString("is-hidden"), 1, true))
            return QEL_PASS_OBJ(e, getFullName());
        m_buttons[i]->releaseChildBridged();
    }
    // Emptied before new buttons are added, so that list position i is again the button created
    // with index i.
    m_buttons.clear();

    int32_t count = getAttrInt(CString("button-count"));
    CStringArray titles;
    // A title list that resolves replaces "button-count" altogether; if it has no texts, the row
    // is empty.
    if (CValueList* list = m_titleList.resolve()) {
        titles = list->getTexts();
        count = titles.count();
    }

    // One map serves the whole row: the loop overwrites the active flag and the titles, and the
    // rest stays the same for each button.
    CAttrMap attrs;
    copyIfSet(this, "button-inner-border", attrs, "inner-border");
    attrs.setText(CString("is-right-click-allowed"),
                  CString(getAttrBool(CString("is-right-click-allowed")) ? "true" : "false"));
    attrs.setString(CString("placement"), CString("left"));
    attrs.setString(CString("width"), getAttrString(CString("button-width")));
    copyIfSet(this, "button-height", attrs, "height");
    copyIfSet(this, "button-color", attrs, "color");

    const CString tag = getAttrString(CString("button-tag"));
    for (int32_t i = 0; i < count; ++i) {
        // The active index outlives the old buttons, so the new button at that position has to be
        // created active. setActiveButton would return early on the unchanged index and never mark
        // it.
        attrs.setText(CString("is-active"), CString(i == m_activeIndex ? "true" : "false"));
        const bool titled = i < titles.count();
        // The full title is kept beside the shown one, since the suffix cut from "title" is still
        // needed by realTitle. Without a title for this position both are "?".
        attrs.setString(CString("real-title"), titled ? titles[i] : CString("?"));
        attrs.setString(CString("title"), titled ? shownTitle(titles[i], m_separator) : CString("?"));
        CString name("button");
        name.append(CString::fromInt(i));
        CObject* button = nullptr;
        if (CErrorTrace* e = createChild(&button, tag, name, true, &attrs)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = addButtonCommands(button, i)) return QEL_PASS_OBJ(e, getFullName());
        m_buttons.add(button);
    }

    if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    // The base version changes nothing here, as it passes the index already held. The call lets a
    // derived selector choose the button from its own state, as CSelectorGroup does.
    if (CErrorTrace* e = updateActiveButton()) return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = onButtonsRebuilt(previous);
    return QEL_PASS_OBJ(e, getFullName());
}

// Creates the parameter holder first, because each command refers to it by its full name. For
// button 2 the holder carries "index" = 2, so a mouse release there runs "button-released" on the
// selector with that index.
CErrorTrace* CSelector::addButtonCommands(CObject* button, int32_t i) {
    CObject* holder = nullptr;
    if (CErrorTrace* e = button->createChild(&holder, getAttrString(CString("run-event-params-tag")),
                                             CString("run-event-params"), true))
        return QEL_PASS_OBJ(e, getFullName());
    CAttrMap param;
    param.setString(CString("attr"), CString("index"));
    param.setInt(CString("value"), i);
    CObject* entry = nullptr;
    if (CErrorTrace* e =
            holder->createChild(&entry, getAttrString(CString("param-data-tag")), CString("param"), true, &param))
        return QEL_PASS_OBJ(e, getFullName());

    const CString commandTag = getAttrString(CString("view-command-tag"));
    CAttrMap attrs;
    attrs.setString(CString("run-event-target"), getFullName());
    attrs.setString(CString("run-event-params"), holder->getFullName());
    for (const CButtonCommand& c : kButtonCommands) {
        attrs.setString(CString("on-event"), CString(c.onEvent));
        attrs.setString(CString("run-event"), CString(c.runEvent));
        if (c.forward) attrs.setString(CString("run-event-forward-params"), CString(c.forward));
        CObject* command = nullptr;
        if (CErrorTrace* e = button->createChild(&command, commandTag, CString(c.name), true, &attrs))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CSelector::updateActiveButton() {
    CErrorTrace* e = setActiveButton(m_activeIndex, false);
    return QEL_PASS_OBJ(e, getFullName());
}

// The unnamed flag matters only to overrides. An unchanged index returns before any button is
// touched.
CErrorTrace* CSelector::setActiveButton(int32_t index, bool) {
    if (index == m_activeIndex) return nullptr;
    // Stays -1 unless the loop meets the index: with three buttons, index 5 turns them all off and
    // leaves -1.
    m_activeIndex = -1;
    for (int32_t i = 0; i < m_buttons.count(); ++i) {
        if (i == index) m_activeIndex = i;
        if (CErrorTrace* e = m_buttons[i]->setAttrInt(CString("is-active"), i == index ? 1 : 0, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CSelector::attrActiveButton(CAttrValue* v) {
    // Passing false marks the change as not made by the user, so CSelectorFPS and CSelectorGroup
    // do not write it back to their source.
    CErrorTrace* e = setActiveButton(v->getInt(-1), false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelector::onButtonEnter(CAttrMap*) { return nullptr; }
CErrorTrace* CSelector::onButtonExit(CAttrMap*) { return nullptr; }
CErrorTrace* CSelector::onButtonCancelledR(CAttrMap*) { return nullptr; }
CErrorTrace* CSelector::onButtonPressedR(CAttrMap*) { return nullptr; }
CErrorTrace* CSelector::onButtonReleasedR(CAttrMap*) { return nullptr; }
CErrorTrace* CSelector::onButtonXbutton(CAttrMap*) { return nullptr; }

CErrorTrace* CSelector::onButtonReleased(CAttrMap* attrs) {
    // An event without a usable index gives -1, which leaves no button active.
    CErrorTrace* e = setActiveButton(eventIndex(attrs), true);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelector::onRebuildButtons() {
    CErrorTrace* e = buildButtons();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CSelector::onButtonsRebuilt(const CString& previousTitle) {
    // An active index past the new row has no button to compare: none is
    // activated.
    if (m_activeIndex < 0 || m_activeIndex >= m_buttons.count() || previousTitle.isEmpty()) return nullptr;
    // Equal suffixes mean the same entry under a new name: with ";" a change from "Drums;2" to
    // "Bass;2" keeps the button active, while "Drums;3" in its place activates the first button.
    if (titleSuffix(previousTitle, m_separator) == titleSuffix(realTitle(m_activeIndex), m_separator)) return nullptr;
    // No button has index -2, so the next call gets past the unchanged-index check even when
    // button 0 was already active.
    m_activeIndex = -2;
    CErrorTrace* e = setActiveButton(0, false);
    return QEL_PASS_OBJ(e, getFullName());
}

void CSelector::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CSelector, "active-button", attrActiveButton);
    // These handlers are virtual, so a derived selector can override them without binding the
    // events again.
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-released", onButtonReleased);
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-enter", onButtonEnter);
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-exit", onButtonExit);
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-cancelled-r", onButtonCancelledR);
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-pressed-r", onButtonPressedR);
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-released-r", onButtonReleasedR);
    QEL_BIND_EVENT_ATTRS(info, CSelector, "button-xbutton", onButtonXbutton);
    QEL_BIND_EVENT(info, CSelector, "rebuild-buttons", onRebuildButtons);
}

}  // namespace qel
