/*
 * Fills a value list with group, channel, parameter or routing texts, by a mode fixed at init.
 * init reads the mode's attributes, lists the parameter roles it cannot do without and creates the
 * UI parameters, which register back and are filed by role together with their activity. Parameter
 * updates, group changes and channel or group count changes all lead to updateItems and from there
 * to fillItems, which yields nothing while a required role is missing or m_allActive is false.
 * Routing labels are made in two passes: readRouting gathers checked indexes, fillRoutingLabels
 * turns them into text.
 */
#include "UI/CValueListAudio.h"

#include <algorithm>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CRealFormat.h"
#include "Core/CRounding.h"
#include "UI/CChannelTag.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

// Pairs a name from an attribute or a child object with its number.
struct CNamed {
    const char* name;
    int32_t value;
};

// init casts these numbers straight to Mode, so they have to agree with its enumerators.
const CNamed kModes[] = {
    {"manual", 0},           {"audio-groups", 1},       {"audio-curgroup", 2}, {"audio-channels", 3},
    {"audio-ins", 4},        {"audio-min-max", 5},      {"audio-outs", 6},     {"audio-routing-labels", 7},
    {"audio-enum-value", 8}, {"audio-param-values", 9},
};

// The numbers have to agree with the constants that fillRoutingLabels compares the mode with.
const CNamed kRoutingLabelModes[] = {
    {"full", 0},
    {"active-channels", 1},
    {"active-channel-names", 2},
    {"active-in-channel-labels", 3},
    {"active-groups", 4},
    {"active-groups-with-channels", 5},
    {"active-group-per-channel", 6},
};

// The child's name alone decides its role; a parameter with another name is ignored on
// registering. init creates no "ui-param-group-color", so colour chips appear only if such a
// parameter is supplied in another way.
const CNamed kRoles[] = {
    {"ui-param-grouping", CValueListAudio::kGrouping},
    {"ui-param-group-names", CValueListAudio::kGroupNames},
    {"ui-param-in-channel-names", CValueListAudio::kInChannelNames},
    {"ui-param-in-routing", CValueListAudio::kInRouting},
    {"ui-param-ms-pairs", CValueListAudio::kMidSidePairs},
    {"ui-param-sidechain", CValueListAudio::kSidechain},
    {"ui-param-channel-mute", CValueListAudio::kChannelMute},
    {"ui-param-value", CValueListAudio::kValue},
    {"ui-param-group-color", CValueListAudio::kGroupColor},
};

// Callers take a negative result as an unknown name, so no table may hold a negative value.
template <size_t N>
int32_t lookUp(const CNamed (&table)[N], const CString& name) {
    for (const CNamed& n : table)
        if (name.equals(n.name)) return n.value;
    return -1;
}

const char* const kUpdateValues = "update-values";
const char* const kReserve = "Reserve";

// Parameter values are reals even where they stand for an index, hence the rounding before they
// are compared or used as one.
int32_t roundedValue(CUIParam* p, int32_t element) { return roundToInt32(p->getValues(element)[0]); }

// A null parameter gives an empty text, which lets nameOf turn a missing role into "?".
CString textOf(CUIParam* p, int32_t element, int32_t formatMode = 0) {
    CString t;
    if (p) p->getValueText(element, t, formatMode);
    return t;
}

// A group or input name: "?" when it comes out empty.
CString nameOf(CUIParam* p, int32_t element) {
    CString t = textOf(p, element);
    return t.isEmpty() ? CString("?") : t;
}

}  // namespace

// What the routing labels are made of, one entry per internal channel of
// the grouping parameter; indexes read from parameters are checked, and one
// outside its range counts as none.
struct CValueListAudio::CRouting {
    int32_t channels = 0;
    std::vector<bool> muted;
    CStringArray names;                         // per input channel
    std::vector<std::vector<int32_t>> sources;  // the inputs feeding a channel
    std::vector<int32_t> pair;                  // the channel's mid/side pair, -1 none
    std::vector<std::vector<int32_t>> pairs;    // members of each pair
    std::vector<int32_t> sidechain;             // -1 none
    std::vector<int32_t> group;                 // -1 none

    // The names of the channel's sources joined by "+".
    CString joined(int32_t c) const {
        // The source indexes need no check here: readRouting stores only those below the input
        // count, which is also the length of names. A channel without sources gives an empty text.
        CString s;
        for (size_t i = 0; i < sources[c].size(); ++i) {
            if (i) s.appendC("+");
            s.append(names[sources[c][i]]);
        }
        return s;
    }
};

CErrorTrace* CValueListAudio::init() {
    if (CErrorTrace* e = CValueList::init()) return QEL_PASS_OBJ(e, getFullName());
    const CString modeText = getAttrString("mode");
    const int32_t mode = lookUp(kModes, modeText);
    if (mode < 0)
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1", modeText);
    m_mode = static_cast<Mode>(mode);
    m_hideReserve = getAttrBool("is-hide-reserve");
    // The enum, parameter value and routing modes read their required roles without a null test,
    // so a role used that way has to be added here. Optional roles are read through activeRole or
    // tested for null.
    m_requiredRoles.clear();

    switch (m_mode) {
        case Mode::currentGroup:
            m_requiredRoles.add(kGroupNames);
            bindSelector();
            break;
        case Mode::minMax: {
            m_format = getAttrString("format");
            m_maxValue = getAttrDouble("max-value");
            m_minValue = getAttrDouble("min-value");
            const CString type = getAttrString("format-id");
            // With -1, fillMinMax shows the parameter's element texts; 1 and 2 are passed to the
            // bridge as the format of a scale position.
            m_formatType = type.equals("knob-circle")                                    ? 1
                           : (type.equals("automation-string") || type.equals("normal")) ? 2
                                                                                         : -1;
            break;
        }
        case Mode::enumValue:
        case Mode::paramValues:
            m_requiredRoles.add(kValue);
            break;
        case Mode::groups:
        case Mode::channels:
        case Mode::inputs:
        case Mode::outputs:
        case Mode::routingLabels:
            if (CErrorTrace* e = bindClient()) return QEL_PASS_OBJ(e, getFullName());
            if (m_mode == Mode::groups) {
                m_requiredRoles.add(kGroupNames);
                // The count events arrive as "update-values", which the base class already binds
                // to a rebuild.
                m_client.listen(CString("update-group-count"), CString(kUpdateValues));
            } else if (m_mode == Mode::channels) {
                m_client.listen(CString("update-internal-channel-count"), CString(kUpdateValues));
            } else {
                m_client.listen(CString("update-io-channel-counts"), CString(kUpdateValues));
            }
            if (m_mode == Mode::routingLabels) {
                for (int32_t role : {kInRouting, kGroupNames, kInChannelNames, kGrouping}) m_requiredRoles.add(role);
                const CString text = getAttrString("routing-label-mode");
                m_routingLabelMode = lookUp(kRoutingLabelModes, text);
                if (m_routingLabelMode < 0)
                    return QEL_ERROR_OBJ(
                        getFullName(),
                        "@qelstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label mode specified: %1",
                        text);
                // The two group modes list groups whatever is selected. They bind the selector
                // only on demand, in fillRoutingLabels.
                if (m_routingLabelMode != kActiveGroups && m_routingLabelMode != kActiveGroupsWithChannels)
                    bindSelector();
            }
            break;
        case Mode::manual:
            break;
    }

    const CString none;
    CErrorTrace* e = nullptr;
    // Parameters are created last, because a child may register and report its activity while it
    // is being created, and onActivity needs the finished list of required roles by then.
    switch (m_mode) {
        case Mode::groups:
        case Mode::currentGroup:
            e = makeParam("ui-param-group-names", CString("ui.group-names-bridge"), none);
            break;
        case Mode::inputs:
            e = makeParam("ui-param-in-channel-names", CString("ui.in-channel-names-bridge"), none);
            break;
        case Mode::minMax:
        case Mode::enumValue:
        case Mode::paramValues: {
            const CString bridge = getAttrString("bridge");
            // Without a bridge, the min-max mode formats its own limits, while the enum and value
            // modes stay empty until a "ui-param-value" registers from elsewhere.
            if (!bridge.isEmpty()) e = makeParam("ui-param-value", bridge, getAttrString("group-selector"));
            break;
        }
        case Mode::routingLabels: {
            e = makeParam("ui-param-in-channel-names", CString("ui.in-channel-names-bridge"), none);
            if (!e) e = makeParam("ui-param-group-names", CString("ui.group-names-bridge"), none);
            if (!e) e = makeParam("ui-param-grouping", CString("ui.grouping-bridge"), none);
            if (!e) e = makeParam("ui-param-in-routing", CString("ui.in-routing-bridge"), none);
            // Created only when their bridge exists: every registered role counts towards the
            // activity, so a parameter that could not become active would keep the whole list
            // empty.
            const std::pair<const char*, const char*> optional[] = {
                {"ui-param-ms-pairs", "ui.ms-pairs-bridge"},
                {"ui-param-sidechain", "ui.sidechain-bridge"},
                {"ui-param-channel-mute", "ui.sidechain-mute-bridge"},
            };
            for (const auto& o : optional)
                if (!e && findObject(CString(o.second))) e = makeParam(o.first, CString(o.second), none);
            break;
        }
        default:
            break;
    }
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CValueListAudio::bindClient() {
    m_client.init(this, CString("ui.interface-client"), CString(), nullptr, CString());
    m_client.setReportMissing(true);
    if (!m_client.resolve())
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface client.");
    return nullptr;
}

void CValueListAudio::bindSelector() {
    m_selector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_selector.setReportMissing(true);
    m_selector.listen(CString("group-change"), CString("group-change"));
    CParamGroupSelector* selector = m_selector.resolve();
    // The event only brings later changes, so the present selection is read at once; -1 stands for
    // no selector.
    m_currentGroup = selector ? selector->getSelectedIndex() : -1;
}

CErrorTrace* CValueListAudio::makeParam(const char* name, const CString& bridge, const CString& selector) {
    CAttrMap attrs;
    attrs.setString("bridge", bridge);
    if (!selector.isEmpty()) attrs.setString("group-selector", selector);
    CUIParam* param = nullptr;
    // The child's name is what onRegisterUIParam later looks up in kRoles, so it has to be one of
    // the names there.
    return QEL_PASS(createChild(&param, getAttrString("ui-param-tag"), CString(name), false, &attrs));
}

CUIParam* CValueListAudio::getRoleParam(int32_t role) const {
    const CRoleRecord* r = m_roles.get(role);
    return r ? r->param : nullptr;
}

// For optional roles: a parameter that is registered but inactive is treated as if it were absent.
CUIParam* CValueListAudio::activeRole(int32_t role) const {
    const CRoleRecord* r = m_roles.get(role);
    return r && r->active ? r->param : nullptr;
}

// Asks only whether the roles are registered; activity is judged separately in onActivity.
bool CValueListAudio::hasRequiredRoles() const {
    for (int32_t role : m_requiredRoles)
        if (!getRoleParam(role)) return false;
    return true;
}

// --- UI parameters

void CValueListAudio::onRegisterUIParam(CUIParam* param) {
    const int32_t role = lookUp(kRoles, param->getName());
    if (role < 0) return;
    // The record has to exist before updateActivity, which may call back into onActivity. It is
    // looked up again afterwards instead of being held across the call, and then takes the final
    // state.
    m_roles.findOrInsert(role)->value = CRoleRecord{param, false};
    param->updateActivity();
    if (CRoleRecord* r = m_roles.get(role)) r->active = param->isActive();
}

void CValueListAudio::onUIParamActivate(CUIParam* param) { onActivity(param, true); }

void CValueListAudio::onUIParamDeactivate(CUIParam* param) { onActivity(param, false); }

void CValueListAudio::onActivity(CUIParam* param, bool active) {
    if (!hasRequiredRoles()) {
        m_allActive = false;
        return;
    }
    // Optional roles count too: one inactive sidechain parameter makes the result false.
    const auto allActive = [this] {
        for (auto& node : m_roles)
            if (!node.value.active) return false;
        return true;
    };
    // Only a flip of the combined state rebuilds the list. When the last of four inactive roles
    // turns active, the result goes from false to true and the items are built; a repeat of that
    // notice changes nothing.
    const bool before = allActive();
    for (auto& node : m_roles)
        if (node.value.param == param) node.value.active = active;
    m_allActive = allActive();
    // The activity notices return nothing, so an error has to be printed and freed here.
    if (m_allActive != before) errorTracePrintFree(rebuild());
}

CErrorTrace* CValueListAudio::onUIParamUpdate(CUIParam*, int32_t, int32_t) { return QEL_PASS(rebuild()); }

CErrorTrace* CValueListAudio::rebuild() {
    // Notices that arrive during set-up are dropped without loss, because CValueList::initChilds
    // builds the first list itself.
    if (getState() < 3) return nullptr;
    return QEL_PASS_OBJ(updateItems(), getFullName());
}

// --- handlers

CErrorTrace* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue* value) {
    const bool show = value && value->getBool(false);
    if (show == m_showAllGroups) return nullptr;
    m_showAllGroups = show;
    return QEL_PASS(rebuild());
}

CErrorTrace* CValueListAudio::attrValueCount(CAttrValue* value) {
    const int32_t count = value ? value->getInt(0) : 0;
    if (count == m_valueCount) return nullptr;
    m_valueCount = count;
    return QEL_PASS(rebuild());
}

CErrorTrace* CValueListAudio::onGroupChange(CAttrMap* attrs) {
    // A missing index counts as -1, which the current-group mode shows as "?".
    const int32_t index = attrs ? attrs->getInt("index", -1) : -1;
    if (index == m_currentGroup) return nullptr;
    m_currentGroup = index;
    return QEL_PASS(rebuild());
}

// --- items

CErrorTrace* CValueListAudio::fillItems(CStringArray& items) {
    if (!m_allActive || !hasRequiredRoles()) {
        // Clears the fixed items as well, so an inactive list is empty and does not even show
        // "---".
        items.clear();
        return nullptr;
    }
    // Null in modes that never bound the client, and the counts below then fall back to 0.
    CAudioInterfaceClient* client = m_client.resolve();
    switch (m_mode) {
        case Mode::manual:
            return QEL_PASS(CValueList::fillItems(items));
        case Mode::groups: {
            CUIParam* names = getRoleParam(kGroupNames);
            const int32_t n = client ? client->getGroupCount() : 0;
            for (int32_t g = 0; g < n; ++g) items.add(nameOf(names, g));
            break;
        }
        case Mode::currentGroup:
            items.add(m_currentGroup < 0 ? CString("?") : nameOf(getRoleParam(kGroupNames), m_currentGroup));
            break;
        case Mode::channels: {
            const int32_t n = client ? client->getInternalChannelCount() : 0;
            for (int32_t c = 0; c < n; ++c) items.add(channelTag(c));
            break;
        }
        case Mode::inputs: {
            CUIParam* names = getRoleParam(kInChannelNames);
            const int32_t n = client ? client->getInputChannelCount() : 0;
            // Sidechain inputs are the last ones: with 4 inputs of which 2 are sidechain, this is
            // 2 and the list reads "L", "R", "(A)", "(B)".
            const int32_t firstSidechain = n - (client ? client->getSidechainChannelCount() : 0);
            for (int32_t j = 0; j < n; ++j) {
                CString t = nameOf(names, j);
                if (j >= firstSidechain) t = CString("(").concat(t).concat(")");
                items.add(t);
            }
            break;
        }
        case Mode::minMax:
            return QEL_PASS_OBJ(fillMinMax(items), getFullName());
        case Mode::outputs: {
            const int32_t n = client ? client->getOutputChannelCount() : 0;
            // Counted from 1, so two outputs give "OUT1" and "OUT2".
            for (int32_t k = 1; k <= n; ++k) items.add(CString("OUT").concat(CString::fromInt(k)));
            break;
        }
        case Mode::routingLabels:
            return QEL_PASS_OBJ(fillRoutingLabels(items), getFullName());
        case Mode::enumValue:
            fillEnum(items);
            break;
        case Mode::paramValues: {
            CUIParam* value = getRoleParam(kValue);
            const int32_t n = value->getElementCount();
            for (int32_t e = 0; e < n; ++e) items.add(textOf(value, e, 1));
            break;
        }
    }
    return nullptr;
}

CErrorTrace* CValueListAudio::fillMinMax(CStringArray& items) {
    CUIParam* value = getRoleParam(kValue);
    for (int32_t i = 0; i < m_valueCount; ++i) {
        // Spreads the positions evenly over 0 to 1: five values give 0, 0.25, 0.5, 0.75 and 1. A
        // single value takes the middle, which also avoids a division by zero.
        const double p = m_valueCount == 1 ? 0.5 : double(i) / (m_valueCount - 1);
        CString t;
        if (!value) {
            // Limits of -60 and 0 give -45 at position 0.25.
            if (CErrorTrace* e = formatReal(m_format, m_minValue + (m_maxValue - m_minValue) * p, t))
                return QEL_PASS(e);
        } else if (m_formatType == -1) {
            // Here i is an element index of the parameter and not a position on a scale.
            t = textOf(value, i);
        } else if (CParamBridge* bridge = value->getBridge()) {
            bridge->formatNormalizedValue(t, 0, m_formatType, p);
        }
        // Added even when empty, so the list has exactly m_valueCount items.
        items.add(t);
    }
    return nullptr;
}

void CValueListAudio::fillEnum(CStringArray& items) {
    CUIParam* value = getRoleParam(kValue);
    const bool indexMode = getAttrBool("is-enum-index-mode");
    // In index mode these are the first and last element to list; otherwise the range comes from
    // the limits of the parameter's first element.
    int32_t lo = getAttrInt("enum-min-index"), hi = getAttrInt("enum-max-index");
    if (!indexMode) {
        lo = roundToInt32(value->getMinValue(0));
        hi = roundToInt32(value->getMaxValue(0));
    }
    // A range of a single value lists nothing either.
    if (hi == 0x800000 || lo >= hi) return;
    CParamBridge* bridge = value->getBridge();
    const bool addEmpty = getAttrBool("add-empty-value");
    bool numbers = false;
    for (int32_t i = lo; i <= hi; ++i) {
        if (indexMode) {
            items.add(textOf(value, i));
            continue;
        }
        if (!numbers) {
            CString t;
            if (bridge) bridge->formatValue(t, 0, 0, i);
            // Only the text of the lowest value can switch to numbers; a reserve further on is
            // handled below.
            if (i == lo && t.equals(kReserve)) {
                // Every text is a reserve: the values are listed as numbers.
                numbers = true;
                // The loop's ++i returns to lo, so the lowest value is listed as a number too.
                --i;
                continue;
            }
            // Ends the list instead of skipping the entry: each item's place stays its value minus
            // lo, which a gap in the middle would shift.
            if (m_hideReserve && t.equals(kReserve)) break;
            items.add(t);
            continue;
        }
        // The "---" item already stands in front, so 0 gets no entry of its own: a range of 0 to 3
        // lists "---", "1", "2", "3".
        if (i == 0 && addEmpty) continue;
        CString t = CString::fromInt(i);
        // With ";" the value 3 is written as "3;3", which updateItems splits into the text "3" and
        // the value "3;3".
        if (addEmpty && !getSeparator().isEmpty()) {
            t.append(getSeparator());
            t.append(CString::fromInt(i));
        }
        items.add(t);
    }
}

void CValueListAudio::readRouting(CRouting& r) {
    CUIParam* grouping = getRoleParam(kGrouping);
    CUIParam* routing = getRoleParam(kInRouting);
    CUIParam* names = getRoleParam(kInChannelNames);
    CAudioInterfaceClient* client = m_client.resolve();
    // The grouping parameter sets the channel count. The other parameters may have fewer or more
    // elements, so each loop below is cut to the smaller number and the arrays are never overrun.
    const int32_t m = grouping->getElementCount();
    r.channels = m;
    r.muted.assign(m, false);
    if (CUIParam* mute = activeRole(kChannelMute)) {
        const int32_t n = std::min(mute->getElementCount(), m);
        for (int32_t e = 0; e < n; ++e) r.muted[e] = mute->getValues(e)[0] >= 0.5;
    }
    const int32_t inputs = client ? client->getInputChannelCount() : 0;
    for (int32_t j = 0; j < inputs; ++j) r.names.add(nameOf(names, j));
    r.sources.assign(m, {});
    // Capped by the client's input count as well, since names has an entry only for those inputs.
    const int32_t routed = std::min(routing->getElementCount(), inputs);
    for (int32_t j = 0; j < routed; ++j) {
        const int32_t c = roundedValue(routing, j);
        // Routing values number the channels from 1: an input with value 1 feeds channel 0, and
        // one with value 0 feeds none.
        if (c > 0 && c <= m) r.sources[c - 1].push_back(j);
    }
    r.pair.assign(m, -1);
    if (CUIParam* ms = activeRole(kMidSidePairs)) {
        std::vector<std::vector<int32_t>> members(m);
        const int32_t n = std::min(ms->getElementCount(), m);
        for (int32_t c = 0; c < n; ++c) {
            const int32_t p = roundedValue(ms, c);
            // Pair numbers start at 1 too. A channel without sources is left out, so its partner
            // stays alone and the pair is dropped by the size test below.
            if (p > 0 && p <= m && !r.sources[c].empty()) members[p - 1].push_back(c);
        }
        for (auto& pair : members) {
            if (pair.size() != 2) continue;
            // Pairs are renumbered without gaps: if only pair numbers 1 and 3 are complete, they
            // become 0 and 1. The members were added in ascending order, so the lower channel
            // comes first.
            const int32_t k = int32_t(r.pairs.size());
            r.pairs.push_back(pair);
            r.pair[pair[0]] = k;
            r.pair[pair[1]] = k;
        }
    }
    r.sidechain.assign(m, -1);
    if (CUIParam* sc = activeRole(kSidechain)) {
        const int32_t n = std::min(sc->getElementCount(), m);
        for (int32_t c = 0; c < n; ++c) {
            const int32_t s = roundedValue(sc, c);
            // Unlike routing and pair values, these count channels from 0. A channel that names
            // itself has no sidechain.
            if (s >= 0 && s < m && s != c && !r.sources[c].empty()) r.sidechain[c] = s;
        }
    }
    const int32_t groups = getRoleParam(kGroupNames)->getElementCount();
    r.group.assign(m, -1);
    for (int32_t c = 0; c < m; ++c) {
        const int32_t g = roundedValue(grouping, c);
        // A channel left at -1 is skipped by all the label modes and shows as "-1" in the
        // per-channel mode.
        if (g >= 0 && g < groups) r.group[c] = g;
    }
}

CErrorTrace* CValueListAudio::fillRoutingLabels(CStringArray& items) {
    CRouting r;
    readRouting(r);
    const int32_t mode = m_routingLabelMode;
    // Gives one item for each channel, hidden ones included as "-1", so an item's place is its
    // channel index. With channels in groups 0 and 1, both routed and unmuted, and group 0
    // current, the items are "0" and "-1" unless all groups are shown.
    if (mode == kActiveGroupPerChannel) {
        for (int32_t c = 0; c < r.channels; ++c) {
            const int32_t g = r.group[c];
            const bool shown =
                !r.muted[c] && g >= 0 && (g == m_currentGroup || m_showAllGroups) && !r.sources[c].empty();
            items.add(CString::fromInt(shown ? g : -1));
        }
        return nullptr;
    }

    const bool byGroup = mode == kActiveGroups || mode == kActiveGroupsWithChannels;
    CIntMap<int32_t> groupChannels;
    for (int32_t c = 0; c < r.channels; ++c) {
        const int32_t g = r.group[c];
        if (r.muted[c] || g < 0) continue;
        // Enters the group even if this channel turns out to have no source. kActiveGroups lists
        // it all the same, while kActiveGroupsWithChannels counts labelled channels and later
        // drops groups left at 0.
        if (byGroup)
            groupChannels.findOrInsert(g);
        else if (g != m_currentGroup && !m_showAllGroups)
            continue;

        if (mode == kActiveChannelNames || mode == kActiveInChannelLabels) {
            if (r.sources[c].empty()) continue;
            // Only the first source names the channel in these two modes, even when several inputs
            // feed it.
            CString t = r.names[r.sources[c][0]];
            if (mode == kActiveInChannelLabels) {
                t.appendC(";");
                t.append(channelTag(c));
            }
            items.add(t);
            continue;
        }

        CString label;
        bool joined = false;
        // Both members show the sources of the whole pair: inputs L and R give "m(L & R)" on the
        // lower channel and "s(L & R)" on the other.
        if (r.pair[c] >= 0) {
            const std::vector<int32_t>& pair = r.pairs[r.pair[c]];
            label = CString(c == pair[0] ? "m(" : "s(");
            label.append(r.joined(pair[0]));
            label.appendC(" & ");
            label.append(r.joined(pair[1]));
            label.appendC(")");
        } else if (!r.sources[c].empty()) {
            label = r.joined(c);
            joined = r.sources[c].size() > 1;
        }
        // Empty means that no input feeds the channel, so it neither gets a label nor counts for
        // its group.
        if (label.isEmpty()) continue;

        if (mode == kActiveGroupsWithChannels) {
            ++groupChannels.findOrInsert(g)->value;
        } else if (mode == kActiveChannels) {
            items.add(channelTag(c));
        } else if (mode == kFull) {
            // Brackets keep a sum together in front of the sidechain part, as in "(L+R):sc(K)"; a
            // pair label already has its own.
            if (joined) label = CString("(").concat(label).concat(")");
            const int32_t s = r.sidechain[c];
            // A sidechain channel that no input feeds would give empty brackets, so it is left
            // out.
            if (s >= 0 && !r.sources[s].empty()) {
                label.appendC(":sc(");
                label.append(r.joined(s));
                label.appendC(")");
            }
            label.appendC("[SUP]");
            label.append(channelTag(c));
            label.appendC("[/SUP]");
            items.add(label);
        }
    }
    if (!byGroup) return nullptr;

    // Bound on first need, as init skips this for the group modes. Binding also reads the selected
    // group into m_currentGroup, which decides below which item gets the not-available mark.
    if (getAttrBool("routing-label-disable-current") && !m_selector.getOwner()) bindSelector();
    CStringArray chips;
    if (CErrorTrace* e = groupSwatches(chips)) return QEL_PASS(e);
    CUIParam* groupNames = getRoleParam(kGroupNames);
    CUIParam* colors = activeRole(kGroupColor);
    for (auto& node : groupChannels) {
        if (mode == kActiveGroupsWithChannels && node.value == 0) continue;
        const int32_t g = node.key;
        CString t = nameOf(groupNames, g);
        if (colors && chips.count() > 0) {
            // An index outside the swatch shows no chip.
            const int32_t k = roundToInt32(colors->getValues(0, g)[0]);
            if (k >= 0 && k < chips.count()) t = CString(chips[k]).concat(CString(" ")).concat(t);
        }
        t.appendC(";");
        // The number behind ";" counts from 1: group 0 named "Main" gives "Main;1". With ";" as
        // the list's separator only the name is shown.
        t.append(CString::fromInt(g + 1));
        if (g == m_currentGroup) t = flagUnavailable(t, 0);
        items.add(t);
    }
    return nullptr;
}

CErrorTrace* CValueListAudio::groupSwatches(CStringArray& chips) {
    // Without an active colour role the swatch is not looked up at all, and the empty array tells
    // the caller to add no chips.
    if (!activeRole(kGroupColor)) return nullptr;
    CDynListColorSwatch* swatch = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&swatch, CString("group-color-swatch"), true)) return QEL_PASS(e);
    swatch->fillItemTexts(0, chips);
    return nullptr;
}

void CValueListAudio::registerHandlers(CClassInfo* info) {
    CValueList::registerHandlers(info);
    QEL_BIND_ATTR(info, CValueListAudio, "routing-label-show-all-groups", attrRoutingLabelShowAllGroups);
    QEL_BIND_ATTR(info, CValueListAudio, "value-count", attrValueCount);
    QEL_BIND_EVENT_ATTRS(info, CValueListAudio, "group-change", onGroupChange);
}

}  // namespace qel
