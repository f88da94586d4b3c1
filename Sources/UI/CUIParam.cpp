/*
 * Binds one UI control to one parameter value, which comes from a parameter bridge, from a shared
 * attribute, or from a local text held by the object itself. init picks the source and registers
 * with the owner. Later attribute and event handlers refresh the activity flag and pass changes to
 * the owner's handleUIParam, directly or gathered in a batch. Reads and writes resolve the bridge
 * afresh and fall back to the shared or local text when there is none. Writes first open a
 * deferred undo step, so beginEdit, the writes and endEdit must come in that order to form one
 * step.
 */
#include "UI/CUIParam.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioParamInfo.h"
#include "Core/CRounding.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CUndoCollector.h"

namespace qel {

namespace {

// The name is built at the first call and then shared, so it does not depend on the order in which
// static objects of other units are constructed.
const CString& paramChangeEvent() {
    static const CString name("param-change");
    return name;
}

const CString& groupChangeEvent() {
    static const CString name("group-change");
    return name;
}

// Larger runs are told as "every element from here".
constexpr int32_t kMaxPendingRun = 65536;

// The local text form: four decimals, halves away from zero.
CString fixedText(double plain) {
    // NaN has no integer form, so it becomes 0 before scaling. A plain 2.5 scales to 25000, which
    // fromFixed reads back as four decimals.
    if (std::isnan(plain)) plain = 0.0;
    double scaled = roundHalfAway(plain * 10000.0);
    // The limit lies just under the int64_t maximum of about 9.22e18. Converting a double beyond
    // that range to an integer is undefined, so huge values and infinities are cut off here first.
    constexpr double kLimit = 9.0e18;
    if (scaled > kLimit) scaled = kLimit;
    if (scaled < -kLimit) scaled = -kLimit;
    return CString::fromFixed(static_cast<int64_t>(scaled), 4);
}

}  // namespace

CUIParam::CUIParam() = default;

// The loop ends when the list is empty, so a collector's forgetUIParam has to lead to
// removeCollector for this object. The owner is told last; it is null if init did not get as far
// as finding one.
CUIParam::~CUIParam() {
    // Each collector takes itself off the list.
    while (m_collectors.count() > 0) m_collectors[m_collectors.count() - 1]->forgetUIParam(this);
    if (m_owner) m_owner->forgetUIParam(this);
}

// Adding the same collector twice keeps a single entry. The pointer is not owned here, so the
// collector must take itself off before it dies.
void CUIParam::addCollector(CUndoCollector* collector) {
    for (CUndoCollector* c : m_collectors)
        if (c == collector) return;
    m_collectors.add(collector);
}

void CUIParam::removeCollector(CUndoCollector* collector) {
    // Walks backwards because removeAt shifts the later entries down; the indexes still to be
    // visited stay valid.
    for (int32_t i = m_collectors.count() - 1; i >= 0; --i)
        if (m_collectors[i] == collector) m_collectors.removeAt(i);
}

void CUIParam::controlParamAttrs(const CObject* control, CAttrMap* attrs) {
    const CString sharedAttribute = control->getAttrString("shared-attribute");
    attrs->setString(CString("bridge"), control->getAttrString("bridge"));
    attrs->setString(CString("group-selector"), control->getAttrString("group-selector"));
    attrs->setString(CString("shared-attribute"), sharedAttribute);
    const CString attrName = control->getAttrString("shared-attribute-name");
    // Without a name the key is left out altogether, rather than set to an empty text.
    if (attrName.isEmpty()) return;
    CString value("{*/");
    value.append(sharedAttribute);
    value.appendChar(' ');
    value.append(attrName);
    value.appendChar('}');
    attrs->setString(CString("shared-attribute-value"), value);
}

void CUIParam::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CUIParam, "bridge", attrBridge);
    QEL_BIND_ATTR(info, CUIParam, "element", attrElement);
    QEL_BIND_ATTR(info, CUIParam, "shared-attribute-value", attrSharedAttributeValue);
    // The event names here must stay equal to groupChangeEvent() and paramChangeEvent(), since
    // init and initChilds listen under those.
    QEL_BIND_EVENT_ATTRS(info, CUIParam, "group-change", onGroupChange);
    QEL_BIND_EVENT_ATTRS(info, CUIParam, "param-change", onParamChange);
}

// --- building

CErrorTrace* CUIParam::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    // These flags steer the choice of source and the conversions below, so they are read before
    // anything is looked up or told to the owner.
    m_updateOnAnyGroup = getAttrBool("is-update-on-any-group");
    m_isSimple = getAttrBool("is-simple-attr");
    m_isTextNumber = getAttrBool("is-text-number");
    // The simple range applies to local simple values and to bridge values handled as text
    // numbers. Other parameters keep 0 to 1, whatever the range attributes say.
    if (m_isSimple || m_isTextNumber) {
        m_simpleMin = hasAttr("simple-min-value") ? getAttrDouble("simple-min-value") : 0.0;
        m_simpleMax = hasAttr("simple-max-value") ? getAttrDouble("simple-max-value") : 1.0;
    } else {
        m_simpleMin = 0.0;
        m_simpleMax = 1.0;
    }

    // The owner must implement CUIParamUpdateHandler. Failing here lets initChilds use m_owner
    // without a null check.
    m_owner = getOwner() ? dynamic_cast<CUIParamUpdateHandler*>(getOwner()) : nullptr;
    if (!m_owner)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");

    // A shared attribute takes precedence: when its path is set, the bridge, element and group
    // selector are not read at all. A path that does not lead to a CSharedAttribute is an error.
    const CString sharedPath = getAttrString("shared-attribute");
    if (!sharedPath.isEmpty()) {
        CObject* found = findObject(sharedPath);
        m_sharedAttribute = found ? dynamic_cast<CSharedAttribute*>(found) : nullptr;
        if (!m_sharedAttribute)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                                 sharedPath);
        m_active = true;
    } else {
        CParamBridge* bridge = nullptr;
        // A lookup that finds no bridge but reports no error is accepted; the parameter then
        // starts inactive.
        if (CErrorTrace* e = findObjectByAttr(&bridge, "bridge", false)) return QEL_PASS_OBJ(e, getFullName());
        m_bridge.init(this, CString(), CString(), nullptr, "bridge");
        m_element = getAttrInt("element");
        m_active = bridge != nullptr;

        bool fixed = false;
        const CString selector = getAttrString("group-selector");
        // A selector that parses as an integer is a fixed group: "2" gives group 2 with nothing to
        // listen to. Other text is looked up as an object that supplies the group.
        const int32_t fixedGroup = selector.toInt(0, &fixed);
        if (fixed) {
            m_group = fixedGroup;
        } else {
            CParamGroupSource* source = nullptr;
            if (CErrorTrace* e = findObjectByAttr(&source, "group-selector", false))
                return QEL_PASS_OBJ(e, getFullName());
            // Group 0 holds when no selector object is found.
            m_group = 0;
            if (source) {
                // The source interface is cast across to CObject because listening needs the
                // object's full name. Without that cast succeeding, the index is still read once
                // but later changes are not followed.
                m_groupSelector = dynamic_cast<CObject*>(source);
                m_group = source->getSelectedIndex();
                if (m_groupSelector)
                    listenObject(m_groupSelector->getFullName(), groupChangeEvent(), groupChangeEvent());
            }
        }
    }

    // Registration comes before the activity notice, so the owner already knows this object when
    // it is told about its state.
    if (CErrorTrace* e = m_owner->registerUIParam(this)) return QEL_PASS_OBJ(e, getFullName());

    // A local simple value is told at its first activity evaluation.
    CParamBridge* bridge = m_bridge.resolve();
    if (!bridge && !m_sharedAttribute) return nullptr;
    // A bridge being present is not enough, it must also have parameter info. The shared attribute
    // is tested first, which keeps a null bridge from being dereferenced.
    m_active = m_sharedAttribute || bridge->hasParamInfo();
    if (CErrorTrace* e = notifyActivity(m_active)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CUIParam::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // Listening starts before the first handleUIParam call, and "ui-param-ready" follows once the
    // owner has handled the initial value. With a shared attribute there is no bridge to hear.
    if (!m_sharedAttribute) m_bridge.listen(paramChangeEvent(), paramChangeEvent());
    if (CErrorTrace* e = m_owner->handleUIParam(this, 0, 0)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = sendEvent("ui-param-ready", false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// --- handlers

CErrorTrace* CUIParam::attrBridge(CAttrValue*) {
    // init took the value present at construction; a shared attribute
    // decides the binding.
    if (getState() < 3 || m_sharedAttribute) return nullptr;
    // The passed attribute value is ignored; the bridge is looked up again by attribute name. The
    // lookup error is held back until the listening has been rebound.
    CParamBridge* bridge = nullptr;
    CErrorTrace* e = findObjectByAttr(&bridge, "bridge", false);
    // Rebinding moves the listening to the new name before anyone is told:
    // an owner error leaves the parameter hearing its bridge.
    m_bridge.init(this, CString(), CString(), nullptr, "bridge");
    if (e) return QEL_PASS_OBJ(e, getFullName());
    // Unlike updateActivity, this tells the owner its state even if the flag did not change,
    // because the bridge behind it may be a different one.
    m_active = bridge && bridge->hasParamInfo();
    if ((e = notifyActivity(m_active))) return QEL_PASS_OBJ(e, getFullName());
    if (m_owner && (e = m_owner->handleUIParam(this, 0, 0))) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CUIParam::attrElement(CAttrValue* value) {
    // A missing value counts as element 0. Setting the current element again returns early and
    // spares the owner a refresh.
    const int32_t element = value ? value->getInt(0) : 0;
    if (element == m_element) return nullptr;
    m_element = element;
    if (!m_owner) return nullptr;
    return QEL_PASS_OBJ(m_owner->handleUIParam(this, 0, 0), getFullName());
}

CErrorTrace* CUIParam::attrSharedAttributeValue(CAttrValue* value) {
    // Boolean words become "0" and "1" so that textPlain can parse them; "true" would otherwise
    // read as 0.
    CString text = value ? value->getString() : CString();
    if (text.equals("false"))
        text = "0";
    else if (text.equals("true"))
        text = "1";
    m_textValue = text;
    return QEL_PASS_OBJ(notifyChange(0, 0), getFullName());
}

CErrorTrace* CUIParam::onGroupChange(CAttrMap* attrs) {
    // An event without an index gives -1, which is stored as the group like any other number. The
    // activity is refreshed before the owner is told, so it reads with the new state.
    const int32_t index = attrs ? attrs->getInt("index", -1) : -1;
    if (index == m_group) return nullptr;
    m_group = index;
    updateActivity();
    return QEL_PASS_OBJ(notifyChange(0, 0), getFullName());
}

CErrorTrace* CUIParam::onParamChange(CAttrMap* attrs) {
    if (!attrs) return nullptr;
    const int32_t group = attrs->getInt("group", -1);
    const CParamBridge* bridge = m_bridge.resolve();
    // A change is taken when it concerns all groups, the bound group, or a bridge with a single
    // group; m_updateOnAnyGroup lifts the filter.
    const bool taken =
        group == kAllGroups || group == m_group || m_updateOnAnyGroup || (bridge && bridge->isSingleGroup());
    if (!taken) return nullptr;
    // The change may have altered whether the bridge has parameter info, so activity is settled
    // before the owner reads values.
    updateActivity();
    const int32_t first = attrs->getInt("element-offset", 0);
    const CAttrValue* replacing = attrs->find("is-replacing");
    // A replacement is passed on with count 0, meaning everything from the offset: offset 0, count
    // 3 and replacing set gives (0, 0).
    const int32_t count = replacing && replacing->getBool() ? 0 : attrs->getInt("element-count", 0);
    return QEL_PASS_OBJ(notifyChange(first, count), getFullName());
}

// --- activity and notices

CErrorTrace* CUIParam::notifyActivity(bool active) {
    if (!m_owner) return nullptr;
    return active ? m_owner->notifyUIParamActivated(this) : m_owner->notifyUIParamDeactivated(this);
}

// Recomputes the active flag and tells the owner only on a transition. Callers get a bool and no
// trace, so an owner error is printed and freed here. A simple value counts as active even without
// a bridge, while a bridge needs parameter info and an element that is not negative.
bool CUIParam::updateActivity() {
    const CParamBridge* bridge = m_bridge.resolve();
    const bool active = m_sharedAttribute || m_isSimple || (bridge && m_element >= 0 && bridge->hasParamInfo());
    if (active != m_active) {
        m_active = active;
        errorTracePrintFree(QEL_PASS_OBJ(notifyActivity(active), getFullName()));
    }
    return m_active;
}

// Outside a batch the change goes straight to the owner. Inside one it is stored as single element
// keys, so overlapping runs merge: (4, 3) followed by (6, 2) leaves 4, 5, 6 and 7.
CErrorTrace* CUIParam::notifyChange(int32_t first, int32_t count) {
    if (m_batching) {
        // Key -1 marks that everything must be refreshed. It stands for an open-ended count, an
        // oversized run or a negative start, and overrides single keys at the flush.
        if (count <= 0 || count > kMaxPendingRun || first < 0) {
            m_pendingUpdates.findOrInsert(-1);
        } else {
            for (int32_t i = 0; i < count; ++i) m_pendingUpdates.findOrInsert(first + i);
        }
        return nullptr;
    }
    if (!m_owner) return nullptr;
    return QEL_PASS(m_owner->handleUIParam(this, first, count));
}

// Batches do not nest. A second begin keeps the gathered keys, and the first flush ends the batch.
void CUIParam::beginUpdateBatch() {
    if (m_batching) return;
    m_batching = true;
    m_pendingUpdates.clear();
}

CErrorTrace* CUIParam::flushPendingUpdates() {
    if (!m_batching) return nullptr;
    // Batching is switched off before the owner is called, so a change raised from within
    // handleUIParam is passed on directly and does not alter the set being walked.
    m_batching = false;
    if (!m_owner) {
        m_pendingUpdates.clear();
        return nullptr;
    }
    if (m_pendingUpdates.find(-1)) {
        m_pendingUpdates.clear();
        return QEL_PASS_OBJ(m_owner->handleUIParam(this, 0, 0), getFullName());
    }
    // Joins neighbouring keys into runs, which relies on the keys coming in ascending order: 4, 5,
    // 6 and 9 become (4, 3) and (9, 1).
    auto* node = m_pendingUpdates.first();
    while (node) {
        const int32_t first = node->key;
        int32_t count = 1;
        // The walk moves past the key before the owner is called. An owner error stops the
        // remaining runs; the keys left over are cleared by the next beginUpdateBatch.
        node = m_pendingUpdates.next(node);
        while (node && node->key == first + count) {
            ++count;
            node = m_pendingUpdates.next(node);
        }
        if (CErrorTrace* e = m_owner->handleUIParam(this, first, count)) return QEL_PASS_OBJ(e, getFullName());
    }
    m_pendingUpdates.clear();
    return nullptr;
}

// --- local values

// A text as a number: 0 when it is none.
static double textPlain(const CString& text) {
    bool ok = false;
    // Successful parsing is not sufficient: an infinity or NaN also becomes 0, so the range
    // arithmetic that follows gets a finite number.
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

double CUIParam::localPlain() const { return textPlain(m_textValue); }

// Takes the number from the bridge's formatted text, not from its raw value. A text of "440" gives
// 440, a text that is no number gives 0.
double CUIParam::readTextNumber(CParamBridge* bridge, int32_t element, int32_t group) const {
    CString text;
    bridge->formatValueText(groupOf(group), element, 0, text, 0);
    return textPlain(text);
}

// Formats the bridge's default and parses the result, so the default is on the same scale as
// readTextNumber.
double CUIParam::readDefaultTextNumber(CParamBridge* bridge, int32_t element) const {
    CString text;
    bridge->formatValue(text, 0, 0, bridge->getDefaultValue(element, 0));
    return textPlain(text);
}

void CUIParam::writeTextNumber(CParamBridge* bridge, int32_t element, int32_t group, double plain) {
    // The bounds are sorted first because the range may be declared reversed, with the minimum
    // above the maximum.
    const double lo = std::min(m_simpleMin, m_simpleMax), hi = std::max(m_simpleMin, m_simpleMax);
    plain = std::isnan(plain) ? lo : std::min(hi, std::max(lo, plain));
    // The text carries one decimal: 3.14 becomes 31.4, rounds to 31 and is sent as 3.1. Clamping
    // came first; with a range of 0 to 10, 12.3 is sent as 10.0.
    bridge->setValueText(groupOf(group), element, 0, CString::fromFixed(int64_t(roundHalfAway(plain * 10.0)), 1));
}

double CUIParam::toSimplePosition(double plain) const {
    const double range = m_simpleMax - m_simpleMin;
    const double t = range == 0.0 ? 0.0 : (plain - m_simpleMin) / range;
    return CParamBridge::clampNormalized(t);
}

// Inverse of toSimplePosition for positions within 0 to 1; others are clamped. From -10 to 10,
// position 0.75 gives 5.
double CUIParam::simplePlain(double position) const {
    return m_simpleMin + (m_simpleMax - m_simpleMin) * CParamBridge::clampNormalized(position);
}

// For a simple parameter the argument is a position and is mapped to the plain range first;
// otherwise it is stored as it comes.
CErrorTrace* CUIParam::setLocalValue(double value) {
    double plain = value;
    if (m_isSimple) plain = simplePlain(value);
    return QEL_PASS_OBJ(setLocalText(fixedText(plain)), getFullName());
}

// A shared attribute receives the text directly. A simple parameter sets its own attribute before
// sending "value-changed", so listeners find the new value in place. With neither, the text is
// dropped.
CErrorTrace* CUIParam::setLocalText(const CString& text) {
    if (m_sharedAttribute) {
        m_sharedAttribute->setValue(text);
        return nullptr;
    }
    if (!m_isSimple) return nullptr;
    if (CErrorTrace* e = setAttributeLiteral("shared-attribute-value", text, true))
        return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = sendEvent("value-changed", false)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// --- reads

CUIParamValues CUIParam::getValues(int32_t offset, int32_t group) {
    CParamBridge* bridge = m_bridge.resolve();
    CUIParamValues values;
    // An inactive parameter returns the values as default-constructed. The same check guards the
    // other reads of current values.
    if (!updateActivity()) return values;
    if (bridge && m_isTextNumber) {
        // A text number has one value, so just slot 0 is filled.
        values[0] = readTextNumber(bridge, m_element + offset, group);
    } else if (bridge) {
        bridge->getValues(groupOf(group), m_element + offset, values.v, CUIParamValues::kCount);
    } else if (hasLocalValue()) {
        values[0] = localPlain();
    }
    return values;
}

CUIParamValues CUIParam::getNormalizedValues(int32_t offset, int32_t group) {
    CParamBridge* bridge = m_bridge.resolve();
    CUIParamValues values;
    if (!updateActivity()) return values;
    if (bridge && m_isTextNumber) {
        values[0] = toSimplePosition(readTextNumber(bridge, m_element + offset, group));
    } else if (bridge) {
        bridge->getNormalizedValues(groupOf(group), m_element + offset, values.v, CUIParamValues::kCount);
    } else if (hasLocalValue()) {
        // Without a simple range there is nothing to scale by, so the plain number of the local
        // text is returned unchanged.
        values[0] = m_isSimple ? toSimplePosition(localPlain()) : localPlain();
    }
    return values;
}

double CUIParam::toDisplayValue(int32_t index, double normalized) {
    CParamBridge* bridge = m_bridge.resolve();
    return bridge ? bridge->toDisplayValue(index, normalized) : 0.0;
}

double CUIParam::fromDisplayValue(int32_t index, double display) {
    CParamBridge* bridge = m_bridge.resolve();
    return bridge ? bridge->fromDisplayValue(index, display) : 0.0;
}

void CUIParam::getValueText(int32_t offset, CString& out, int32_t formatMode, int32_t group, int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    out.clear();
    if (!updateActivity()) return;
    if (formatMode < 0) formatMode = 0;
    if (bridge)
        bridge->formatValueText(groupOf(group), m_element + offset, index, out, formatMode);
    else if (hasLocalValue())
        out = m_textValue;
}

const CByteBuffer* CUIParam::getDataItem(int32_t offset, int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    if (!updateActivity() || !bridge) return nullptr;
    const int32_t element = m_element + offset;
    // The bounds are checked against the bound group before asking the bridge. The result points
    // at an object the bridge hands out by reference, so the caller must not free it.
    if (element < 0 || element >= bridge->getElementCount(m_group)) return nullptr;
    return &bridge->getDataItem(m_group, element, index);
}

double CUIParam::getDefaultValue(int32_t offset, int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    // Defaults do not depend on the active flag. For a text number just index 0 has one, taken
    // through its text form.
    if (bridge && m_isTextNumber) return index == 0 ? readDefaultTextNumber(bridge, m_element + offset) : 0.0;
    return bridge ? bridge->getDefaultValue(m_element + offset, index) : 0.0;
}

double CUIParam::getDefaultNormalizedValue(int32_t offset, int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    if (bridge && m_isTextNumber) return toSimplePosition(getDefaultValue(offset, index));
    return bridge ? bridge->getDefaultNormalizedValue(m_element + offset, index) : 0.0;
}

void CUIParam::getDefaultValueText(int32_t offset, int32_t index, int32_t formatMode, CString& out) {
    CParamBridge* bridge = m_bridge.resolve();
    out.clear();
    if (!bridge) return;
    bridge->formatNormalizedValue(out, index, formatMode < 0 ? 0 : formatMode,
                                  bridge->getDefaultNormalizedValue(m_element + offset, index));
}

int32_t CUIParam::getElementCount(int32_t group) {
    CParamBridge* bridge = m_bridge.resolve();
    // Inactive means no elements; without a bridge an active parameter counts as one element with
    // one value.
    if (!updateActivity()) return 0;
    if (bridge) return bridge->getElementCount(groupOf(group));
    return 1;
}

int32_t CUIParam::getValueCount() {
    CParamBridge* bridge = m_bridge.resolve();
    if (!updateActivity()) return 0;
    if (bridge) return bridge->getValueCount();
    return 1;
}

double CUIParam::getMinValue(int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    if (!updateActivity()) return 0.0;
    // Text numbers report the declared simple range, since the bridge's own limits are on another
    // scale.
    if (m_isTextNumber) return index == 0 ? m_simpleMin : 0.0;
    if (bridge) {
        const CAudioParamInfo* info = bridge->getParamInfo();
        return info ? info->getMin(index) : 0.0;
    }
    return 0.0;
}

double CUIParam::getMaxValue(int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    if (!updateActivity()) return 0.0;
    if (m_isTextNumber) return index == 0 ? m_simpleMax : 0.0;
    if (bridge) {
        const CAudioParamInfo* info = bridge->getParamInfo();
        return info ? info->getMax(index) : 0.0;
    }
    return m_isSimple ? 1.0 : 0.0;
}

// --- writes

void CUIParam::setValues(int32_t offset, int32_t group, const CUIParamValues& values) {
    CParamBridge* bridge = m_bridge.resolve();
    // Opens the undo step put off by beginEdit, so this write falls into it. The other setters do
    // the same before they touch the bridge.
    flushPendingEdit();
    if (!updateActivity()) return;
    if (bridge && m_isTextNumber) {
        writeTextNumber(bridge, m_element + offset, group, values[0]);
        return;
    }
    if (bridge) {
        bridge->setValues(groupOf(group), m_element + offset, values.v, CUIParamValues::kCount);
        return;
    }
    // The local path has no group or element, so offset and group are ignored and just the first
    // value is stored. The setter returns nothing, hence the error is printed and freed.
    errorTracePrintFree(setLocalValue(values[0]));
}

void CUIParam::setNormalizedValues(int32_t offset, int32_t group, const CUIParamValues& values) {
    CParamBridge* bridge = m_bridge.resolve();
    flushPendingEdit();
    if (!updateActivity()) return;
    if (bridge && m_isTextNumber) {
        writeTextNumber(bridge, m_element + offset, group, simplePlain(values[0]));
        return;
    }
    if (bridge) {
        bridge->setNormalizedValues(groupOf(group), m_element + offset, values.v, CUIParamValues::kCount);
        return;
    }
    errorTracePrintFree(setLocalValue(values[0]));
}

void CUIParam::setNormalizedElements(int32_t offset, int32_t count, const CUIParamValues* records, bool isReplacing,
                                     int32_t group) {
    CParamBridge* bridge = m_bridge.resolve();
    flushPendingEdit();
    // A null record array is accepted for a count of 0, which still reaches the bridge and lets a
    // replacing call pass on an empty list.
    if (!updateActivity() || count < 0 || (count > 0 && !records)) return;
    if (bridge && m_isTextNumber) {
        for (int32_t i = 0; i < count; ++i)
            writeTextNumber(bridge, m_element + offset + i, group, simplePlain(records[i][0]));
        return;
    }
    if (bridge) {
        // The records are handed over as one flat run of doubles with kCount per element, so
        // CUIParamValues must hold nothing besides its array v.
        bridge->setNormalizedElements(groupOf(group), m_element + offset, count, count > 0 ? records[0].v : nullptr,
                                      CUIParamValues::kCount, isReplacing);
        return;
    }
    if (count > 0) errorTracePrintFree(setLocalValue(records[0][0]));
}

void CUIParam::setValueText(int32_t offset, const CString& text, int32_t index) {
    CParamBridge* bridge = m_bridge.resolve();
    flushPendingEdit();
    if (!updateActivity()) return;
    if (bridge) {
        bridge->setValueText(m_group, m_element + offset, index, text);
        return;
    }
    errorTracePrintFree(setLocalText(text));
}

void CUIParam::setDataItem(int32_t offset, int32_t index, CByteBuffer& bytes) {
    CParamBridge* bridge = m_bridge.resolve();
    flushPendingEdit();
    if (!updateActivity() || !bridge) return;
    bridge->setDataItem(m_group, m_element + offset, index, bytes);
}

// --- edit gestures

void CUIParam::resetEditState() {
    m_beginPending = false;
    m_mergeable = false;
    m_useSharedUndo = false;
    m_mergeId = -1;
    m_editGroups.clear();
}

// Notes the gesture without touching the bridge; the undo step opens at the first write. Nested
// calls only raise the depth, so the settings of the outermost one hold.
void CUIParam::beginEdit(bool mergeable, int32_t mergeId, const CArray<int32_t>* groups, bool useSharedUndo) {
    if (m_editDepth == 0) {
        m_beginPending = true;
        m_mergeable = mergeable;
        m_mergeId = mergeId;
        m_useSharedUndo = useSharedUndo;
        if (groups)
            m_editGroups.assign(*groups);
        else
            m_editGroups.clear();
    }
    ++m_editDepth;
}

// Runs ahead of each setter's write. The pending flag is cleared afterwards, so later writes of
// the same gesture do not open another step. Without an active bridge the request is discarded.
void CUIParam::flushPendingEdit() {
    CParamBridge* bridge = m_bridge.resolve();
    if (m_beginPending && bridge && updateActivity()) {
        bridge->beginChange(m_group, m_mergeable, m_mergeId, &m_editGroups, m_useSharedUndo);
        m_undoStepOpened = true;
    }
    resetEditState();
}

void CUIParam::endEdit(bool keepStep) {
    CParamBridge* bridge = m_bridge.resolve();
    // An end without a begin changes nothing.
    if (m_editDepth <= 0) return;
    if (--m_editDepth > 0) return;
    // Only the outermost end gets here. A gesture without a write opened no step and submits
    // nothing; keepStep leaves an opened one unsubmitted.
    if (m_undoStepOpened && !keepStep && bridge && updateActivity()) bridge->submitUndo();
    m_undoStepOpened = false;
    resetEditState();
}

// --- reset and group copies

void CUIParam::resetToDefault(int32_t offset, bool createUndo, bool useFirstElement, int32_t group, int32_t undoId) {
    CParamBridge* bridge = m_bridge.resolve();
    if (bridge && updateActivity()) {
        bridge->reset(groupOf(group), m_element + offset, undoId, createUndo, useFirstElement);
        return;
    }
    // The undo and group arguments have no effect on this path, as there is no bridge to take
    // them.
    const CString text = m_sharedAttribute ? m_sharedAttribute->getDefaultValue() : getAttrString("simple-def-value");
    bool ok = false;
    double value = text.toDouble(&ok);
    if (!ok || std::isnan(value)) value = 0.0;
    // The default is a plain value, but setLocalValue expects a position when simple. With a range
    // of 0 to 200, a default of 50 becomes 0.25 and is mapped back to 50.
    if (m_isSimple) value = toSimplePosition(value);
    errorTracePrintFree(setLocalValue(value));
}

void CUIParam::copyToGroup(int32_t targetGroup) {
    CParamBridge* bridge = m_bridge.resolve();
    if (targetGroup == m_group || !bridge || !updateActivity()) return;
    copyGroup(m_group, targetGroup);
}

void CUIParam::copyFromGroup(int32_t sourceGroup) {
    CParamBridge* bridge = m_bridge.resolve();
    if (sourceGroup == m_group || !bridge || !updateActivity()) return;
    copyGroup(sourceGroup, m_group);
}

// Copies as an undo step of its own on the target group. Both public callers have already ruled
// out equal groups and an inactive parameter.
void CUIParam::copyGroup(int32_t source, int32_t target) {
    CParamBridge* bridge = m_bridge.resolve();
    if (!bridge) return;
    bridge->beginChange(target, false, -1, nullptr, false);
    // Every value of each element, however many the parameter has.
    const int32_t n = bridge->getElementCount(source);
    const int32_t size = bridge->getValueCount();
    CArray<double> values;
    if (n > 0 && size > 0) {
        values.resize(n * size);
        // Values lie element after element: with 3 elements of 2 values, the array has 6 entries
        // and element 2 starts at index 4.
        for (int32_t e = 0; e < n; ++e) bridge->getNormalizedValues(source, e, values.data() + e * size, size);
    }
    // The replacing flag is set and the source's count is passed, also when it is 0. The submit
    // must follow the write to close the step opened above.
    bridge->setNormalizedElements(target, 0, n, values.data(), size, true);
    bridge->submitUndo();
}

}  // namespace qel
