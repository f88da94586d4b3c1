/*
 * Keeps a row of child views in step with an object count, a title list and a values parameter,
 * and writes choices made on those views back. Every source of the count ends in setObjectCount,
 * which grows or shrinks the tail. Changes of values, value list or disabled state end in
 * updateObjectValues, which pushes a position and a title into each child as attributes. Both take
 * the position from getObjectValueIndex and the texts from fillValueTexts, so the value list has
 * to be bound first. Until initChilds has set m_isLoaded, updateObjectValues does nothing.
 */
#include "UI/CControlArray.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

// The length of "[N/A]", cut from a text that is not a plain item.
constexpr int32_t kUnavailableMarkLength = 5;

}  // namespace

CErrorTrace* CControlArray::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    if (CAudioInterfaceClient* client = m_client.resolve()) m_undo.setClient(client);
    m_element = getAttrInt(CString("element"));
    m_isAttrMode = getAttrBool(CString("is-attr-mode"));
    m_isCallPopupResult = getAttrBool(CString("is-call-popup-result"));
    m_isDisableValuesUpdate = getAttrBool(CString("is-disable-values-update"));
    m_isIgnoreInactiveValues = getAttrBool(CString("is-ignore-inactive-values"));
    m_isUniqueValuesOnly = getAttrBool(CString("is-unique-values-only"));
    m_placeholder = getAttrString(CString("unknown-value-char"));
    m_separator = getAttrString(CString("value-separator-char"));
    m_objectTag = getAttrString(CString("object-tag"));
    // setObjectCount makes each child from this template, so an empty tag is refused here and not
    // at the first createChild.
    if (m_objectTag.isEmpty())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CControlArray_init_ObjectTag Object tag not defined.");
    return nullptr;
}

CErrorTrace* CControlArray::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_titleList.init(this, CString(), CString(), nullptr, CString("object-title-list"));
    m_titleList.listen(CString("values-changed"), CString("object-title-list-update"));
    // A title list that resolves decides the count. The "object-count" attribute is read only when
    // there is neither such a list nor a count parameter; with the parameter alone, the count
    // arrives through onUIParamUpdate.
    if (CValueList* titles = m_titleList.resolve()) {
        if (CErrorTrace* e = setObjectCount(titles->getItemCount())) return QEL_PASS_OBJ(e, getFullName());
    } else if (!m_countParam) {
        const int32_t count = getAttrInt(CString("object-count"));
        if (count != -1) {
            if (CErrorTrace* e = setObjectCount(count)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    // Objects made at run time never reach the loaded state of the
    // description's objects: the array counts as loaded from here.
    m_isLoaded = true;
    // Sent after m_isLoaded is set, so a receiver that changes values or the disabled state finds
    // updateObjectValues working.
    CErrorTrace* e = sendEvent("control-array-ready", false);
    return QEL_PASS_OBJ(e, getFullName());
}

// Without a list the texts come back empty, so the callers' range checks on a position fail and
// they fall back to the placeholder. The isDisplay mode stays set on the list after the call.
bool CControlArray::fillValueTexts(CStringArray& texts, bool isDisplay) {
    texts.clear();
    CDynListObject* list = m_valueList.resolve();
    if (!list) return false;
    list->clearItemInfos(0);
    list->isDisplay = isDisplay;
    list->fillItemTexts(0, texts);
    return true;
}

CView* CControlArray::stateView(CView* object) const {
    const CString path = object->getAttrString(CString("object-state-path"));
    // dynamic_cast gives null for a null pointer too, so a path that finds nothing and a path to
    // something other than a view both fall back to the object.
    auto* view = path.isEmpty() ? nullptr : dynamic_cast<CView*>(object->findObject(path));
    return view ? view : object;
}

// Only the tail changes; objects below both counts keep their view and index. Going from 3 to 5
// creates object3 and object4; going from 5 to 2 hides objects 2, 3 and 4, then releases 4, 3 and
// 2.
CErrorTrace* CControlArray::setObjectCount(int32_t count) {
    if (count < 0) count = 0;
    const int32_t current = m_objects.count();
    if (count == current) return nullptr;
    if (count > current) {
        CValueList* titles = m_titleList.resolve();
        // fillValueTexts only resolves the list and does not bind it, so the binding has to come
        // first.
        if (CErrorTrace* e = bindObjectValueList()) return QEL_PASS_OBJ(e, getFullName());
        CStringArray texts;
        fillValueTexts(texts, true);
        CDynListObject* list = m_valueList.resolve();
        const bool disabled = isDisabledInChain();
        for (int32_t i = current; i < count; ++i) {
            const int32_t position = getObjectValueIndex(i);
            const bool inList = position >= 0 && position < texts.count();
            // The first position and title travel with the creation, because updateObjectValues is
            // still switched off while initChilds makes the first objects.
            CAttrMap attrs;
            attrs.setInt(CString("object-index"), i);
            attrs.setInt(CString("object-index-incr"), i + 1);
            attrs.setString(CString("object-title"),
                            titles && i < titles->getItemCount() ? titles->getTexts()[i] : m_placeholder);
            attrs.setInt(CString("object-value"), position);
            attrs.setString(CString("object-value-title"),
                            disabled ? CString() : (inList ? texts[position] : m_placeholder));
            if (list) attrs.setString(CString("object-value-list"), list->getFullName());
            CString name("object");
            name.append(CString::fromInt(i));
            CView* object = nullptr;
            if (CErrorTrace* e = createChild(&object, m_objectTag, name, true, &attrs))
                return QEL_PASS_OBJ(e, getFullName());
            m_objects.add(object);
            // In a disabled array new objects start with the error state as well as a blank title.
            // updateObjectValues leaves that state alone while disabled and clears it once the
            // array is enabled and the object has a proper title.
            if (!inList || disabled) {
                if (CErrorTrace* e = stateView(object)->setState(CString("error"), true))
                    return QEL_PASS_OBJ(e, getFullName());
            }
        }
    } else {
        // All leaving objects are hidden before any is released, so an error here returns with
        // m_objects still complete.
        for (int32_t i = count; i < current; ++i) {
            if (CErrorTrace* e = m_objects[i]->setAttrInt(CString("is-hidden"), 1, true))
                return QEL_PASS_OBJ(e, getFullName());
        }
        // Runs backwards so that removing entry i does not shift the entries still to be visited.
        for (int32_t i = current - 1; i >= count; --i) {
            m_objects[i]->releaseChildBridged();
            m_objects.removeAt(i);
        }
    }
    // Queued once for the whole change, however many objects came or went; an unchanged count has
    // returned before this.
    if (area && area->engine) CViewArea::queueRebuild(area->engine, area);
    return nullptr;
}

// m_valuesParam must be set; the callers check it.
double CControlArray::elementValue(int32_t i) { return m_valuesParam->getValues(i)[0]; }

// Reads the element's values, replaces the first and writes them all back, so any others keep what
// they had. Needs m_valuesParam, like elementValue.
void CControlArray::writeElement(int32_t i, double value) {
    CUIParamValues values = m_valuesParam->getValues(i);
    values[0] = value;
    m_valuesParam->setValues(i, -1, values);
}

// In attribute mode i plays no part: each object shows the array's own "object-value". Otherwise
// the position is the distance from the parameter's minimum, both rounded before subtracting:
// minimum 1 and value 4 give k = 3, which the list, if there is one, translates into its own
// position.
int32_t CControlArray::getObjectValueIndex(int32_t i) {
    if (m_isAttrMode) return getAttrInt(CString("object-value"));
    if (!m_valuesParam) return -1;
    const int32_t k = roundToInt32(elementValue(i)) - roundToInt32(m_valuesParam->getMinValue(0));
    CDynListObject* list = m_valueList.resolve();
    return list ? list->findPosition(0, k) : k;
}

CErrorTrace* CControlArray::updateObjectValues() {
    if (!m_isLoaded) return nullptr;
    if (CErrorTrace* e = bindObjectValueList()) return QEL_PASS_OBJ(e, getFullName());
    // With this switch on, the objects keep the position and title they last showed while the
    // parameter is inactive or absent.
    if (m_isIgnoreInactiveValues && (!m_valuesParam || !m_valuesParam->updateActivity())) return nullptr;
    const bool disabled = isDisabledInChain();
    CStringArray texts;
    const bool hasTexts = fillValueTexts(texts, true);
    for (int32_t i = 0; i < m_objects.count(); ++i) {
        CView* object = m_objects[i];
        const int32_t position = getObjectValueIndex(i);
        // The position is passed on even when it is -1 or past the last text; only the title falls
        // back to the placeholder.
        if (CErrorTrace* e = object->setAttrInt(CString("object-value"), position, true))
            return QEL_PASS_OBJ(e, getFullName());
        CString title = m_placeholder;
        if (hasTexts && position >= 0 && position < texts.count()) {
            title = texts[position];
            // The mark goes first, then the last separator with all that follows it. With ":" as
            // separator, "[N/A]A:B:C" becomes "A:B:C" and then "A:B". An empty separator turns the
            // second cut off.
            if (!CDynList::isPlainItemText(title)) title = title.substring(kUnavailableMarkLength);
            const int32_t at = m_separator.isEmpty() ? -1 : title.findLast(m_separator);
            if (at >= 0) title = title.substring(0, at);
        }
        CView* state = stateView(object);
        // Disabled wins over a bad value: the title goes blank and the error state stays as it
        // was. Otherwise the title itself is compared, so an item whose text equals the
        // placeholder also counts as an error.
        if (disabled) {
            title.clear();
        } else if (title == m_placeholder) {
            if (CErrorTrace* e = state->setState(CString("error"), false)) return QEL_PASS_OBJ(e, getFullName());
        } else {
            if (CErrorTrace* e = state->unsetState(CString("error"), false)) return QEL_PASS_OBJ(e, getFullName());
        }
        if (CErrorTrace* e = object->setAttribute(CString("object-value-title"), title, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CControlArray::bindObjectValueList() {
    // Callers can run this before each use: it returns at once while the list resolves and binds
    // only when it does not.
    if (m_valueList.resolve()) return nullptr;
    CErrorTrace* e =
        bindDynListTarget(this, m_valueList, CString("object-value-list"), CString("object-value-list-update"), false);
    return QEL_PASS_OBJ(e, getFullName());
}

// --- UI parameters

void CControlArray::onRegisterUIParam(CUIParam* param) {
    // Parameters with other names are not kept, so onUIParamUpdate ignores their changes.
    const CString name = param->getName();
    if (name.equals("ui-param-count"))
        m_countParam = param;
    else if (name.equals("ui-param-selected-object"))
        m_selectedParam = param;
    else if (name.equals("ui-param-values"))
        m_valuesParam = param;
}

// The changed range is not used: a change of any element refreshes all objects. A new selection is
// only stored.
CErrorTrace* CControlArray::onUIParamUpdate(CUIParam* param, int32_t, int32_t) {
    if (!param) return nullptr;
    if (param == m_countParam) {
        CErrorTrace* e = setObjectCount(roundToInt32(param->getValues(0)[0]));
        return QEL_PASS_OBJ(e, getFullName());
    }
    if (param == m_selectedParam) {
        m_selectedObject = roundToInt32(param->getValues(0)[0]);
        return nullptr;
    }
    if (param == m_valuesParam) {
        CErrorTrace* e = updateObjectValues();
        return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

void CControlArray::onUIParamActivate(CUIParam*) {
    // Starts from the attribute and not from the present disabled state, which may itself come
    // from an inactive parameter and would then never clear. The callback returns nothing, so an
    // error is printed here instead of passed on.
    errorTracePrintFree(applyDisabledState(getAttrBool(CString("is-disabled"))));
}

void CControlArray::onUIParamDeactivate(CUIParam*) {
    errorTracePrintFree(applyDisabledState(getAttrBool(CString("is-disabled"))));
}

// One inactive parameter is enough to disable the array. A request to enable it therefore has no
// effect until each registered parameter is active; a request to disable it always stands.
CErrorTrace* CControlArray::applyDisabledState(bool disabled) {
    for (CUIParam* param : {m_countParam, m_selectedParam, m_valuesParam})
        if (param && !param->updateActivity()) disabled = true;
    CErrorTrace* e = setDisabled(disabled);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CControlArray::attrIsDisabled(CAttrValue* v) {
    CErrorTrace* e = applyDisabledState(v->getBool(false));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CControlArray::setDisabled(bool disabled) {
    if (CErrorTrace* e = CView::setDisabled(disabled)) return QEL_PASS_OBJ(e, getFullName());
    // Must follow the base call, because the titles are chosen by isDisabledInChain, which has to
    // see the new state.
    CErrorTrace* e = updateObjectValues();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CControlArray::onDisabledChange() {
    if (CErrorTrace* e = CView::onDisabledChange()) return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = updateObjectValues();
    return QEL_PASS_OBJ(e, getFullName());
}

// --- handlers

CErrorTrace* CControlArray::attrElement(CAttrValue* v) {
    // The objects do not change here; the number only selects which set of remembered values
    // onToggleDefaultValue works on.
    m_element = v->getInt(0);
    return nullptr;
}

CErrorTrace* CControlArray::attrSelectedObject(CAttrValue* v) {
    // Once a selection parameter is registered it alone decides, and the attribute is ignored.
    if (!m_selectedParam) m_selectedObject = v->getInt(-1);
    return nullptr;
}

CErrorTrace* CControlArray::onObjectTitleListUpdate() {
    CValueList* titles = m_titleList.resolve();
    if (titles) {
        if (CErrorTrace* e = setObjectCount(titles->getItemCount())) return QEL_PASS_OBJ(e, getFullName());
    }
    // setObjectCount gives titles only to objects it creates and returns early on an equal count,
    // so the kept objects get theirs here. If the list no longer resolves, the count stays and
    // each title becomes the placeholder.
    for (int32_t i = 0; i < m_objects.count(); ++i) {
        const CString title = titles && i < titles->getItemCount() ? titles->getTexts()[i] : m_placeholder;
        if (CErrorTrace* e = m_objects[i]->setAttribute(CString("object-title"), title, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CControlArray::onObjectValueListUpdate() {
    CErrorTrace* e = nullptr;
    // Outside attribute mode the refresh goes through the virtual onUIParamUpdate, so a subclass
    // that overrides it sees a list change as a change of values.
    if (m_isAttrMode)
        e = updateObjectValues();
    else if (m_valuesParam)
        e = onUIParamUpdate(m_valuesParam, 0, 0);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CControlArray::onSetObjectValueByString(CAttrMap* attrs) {
    if (CErrorTrace* e = bindObjectValueList()) return QEL_PASS_OBJ(e, getFullName());
    CStringArray texts;
    if (!fillValueTexts(texts, false)) return nullptr;
    const int32_t position = texts.indexOf(attrs ? attrs->getString(CString("string")) : CString());
    // A string that is not in the list leaves "object-value" as it is.
    if (position >= 0) {
        if (CErrorTrace* e = setAttrInt(CString("object-value"), position, true)) return QEL_PASS_OBJ(e, getFullName());
    }
    CErrorTrace* e = updateObjectValues();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CControlArray::onToggleDefaultValue(CAttrMap* attrs) {
    const int32_t i = attrs ? attrs->getInt(CString("object-index"), 0) : 0;
    // An index outside the objects names no element.
    if (!m_valuesParam || i < 0 || i >= m_objects.count()) return nullptr;
    const double current = elementValue(i);
    // The set for the current m_element is created on first use and filled up to index i with
    // defaults. Toggling an element that is at its default before anything was remembered
    // therefore writes the default again.
    CArray<double>& remembered = m_defaultToggle.findOrInsert(m_element)->value;
    while (remembered.count() <= i) remembered.add(m_valuesParam->getDefaultValue(remembered.count(), 0));
    const double def = m_valuesParam->getDefaultValue(i, 0);
    // With default 0 and current value 5, the first call remembers 5 and writes 0; the next finds
    // the default and writes 5 back.
    if (nearlyEqual(current, def)) {
        writeElement(i, remembered[i]);
    } else {
        remembered[i] = current;
        writeElement(i, def);
    }
    return nullptr;
}

CErrorTrace* CControlArray::onPopupResult(CAttrMap* attrs) {
    const bool combine = attrs && attrs->getBool("combine-changes");
    CObject* source = attrs ? findObject(attrs->getString(CString("source"))) : nullptr;
    // A missing source means object 0.
    const int32_t object = source ? source->getAttrInt(CString("object-index")) : 0;
    // A result for no object of the array changes nothing.
    if (object < 0 || object >= m_objects.count()) return nullptr;
    const int32_t menuIndex = attrs ? attrs->getInt(CString("index"), 0) : 0;
    CDynListObject* list = m_valueList.resolve();
    // The menu index is not always the list position, so the list maps it; -1 means it has no
    // mapping, and the index itself is used.
    int32_t position = list ? list->getMappedValue(0, menuIndex) : -1;
    if (position == -1) position = menuIndex;

    if (m_isAttrMode) {
        if (CErrorTrace* e = setAttrInt(CString("object-value"), position, true)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = updateObjectValues()) return QEL_PASS_OBJ(e, getFullName());
        // The event's own set carries the value on, also to a second run.
        CAttrMap local;
        // The command needs a set to carry the result even when the caller passed none.
        CAttrMap* result = attrs ? attrs : &local;
        result->setInt(CString("object-value"), position);
        result->setString(CString("object-value-string"), list ? list->getItemText(0, position, false) : CString());
        if (CErrorTrace* e = runCommand(CString("popup-result"), result)) return QEL_PASS_OBJ(e, getFullName());
    }

    if (m_valuesParam && !m_isDisableValuesUpdate) {
        // Adds back the minimum that getObjectValueIndex takes off: with minimum 1, position 3 is
        // written as 4.
        const double value = position + roundToInt32(m_valuesParam->getMinValue(0));
        // The writes below must lie between an opening and its matching close: restart and
        // addUIParam with commit, or beginEdit with endEdit. combine picks the pair and must not
        // change in between.
        if (combine) {
            m_undo.restart();
            m_undo.addUIParam(m_valuesParam);
        } else {
            m_valuesParam->beginEdit(false, -1, nullptr, false);
        }
        writeElement(object, value);
        // Clears the chosen value from the other objects inside the same edit, so both changes
        // form one step. With elements 2, 4, 6, choosing 4 for object 0 gives 4, 0, 6.
        if (m_isUniqueValuesOnly) {
            for (int32_t j = 0; j < m_objects.count(); ++j)
                if (j != object && nearlyEqual(elementValue(j), value)) writeElement(j, 0.0);
        }
        if (combine)
            m_undo.commit(CString());
        else
            m_valuesParam->endEdit(false);
    }

    // In attribute mode the command has already run above, so this switch makes it run a second
    // time; in parameter mode this is its only run.
    if (!m_isCallPopupResult) return nullptr;
    CErrorTrace* e = runCommand(CString("popup-result"), attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

// The two list-update names must match those given to listen in initChilds and to
// bindDynListTarget, since that is how list changes reach their handlers.
void CControlArray::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CControlArray, "element", attrElement);
    QEL_BIND_ATTR(info, CControlArray, "selected-object", attrSelectedObject);
    QEL_BIND_EVENT(info, CControlArray, "object-title-list-update", onObjectTitleListUpdate);
    QEL_BIND_EVENT(info, CControlArray, "object-value-list-update", onObjectValueListUpdate);
    QEL_BIND_EVENT_ATTRS(info, CControlArray, "set-object-value-by-string", onSetObjectValueByString);
    QEL_BIND_EVENT_ATTRS(info, CControlArray, "toggle-default-value", onToggleDefaultValue);
}

}  // namespace qel
