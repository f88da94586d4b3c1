// Channel labels and the default routing of the host's channel layout.
#include <cmath>
#include <cstdio>
#include <optional>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioWrapper.h"

namespace qel {

namespace {

// Imports the host's channel names and rewrites the routing parameters to fit its main and
// side-chain channels. setHostChannelNames stores the names, and updateChannelNames copies them
// into the label parameter as one undo step. updateRouting first locks the parameters it needs and
// checks that they still hold a default routing, then writes labels, inputs, side-chain, outputs
// and grouping. The stored names, the arming flag and the record of written labels are shared
// under m_routingMutex. getRoutingInfo has no effect until a forced updateRouting has armed the
// rewrite.
constexpr int32_t kGroupLabels = 8;
// in-channel-names, group-names, in-routing, grouping, out-routing, ms-pairs,
// sidechain, sidechain-mute.
constexpr int32_t kRoutingParams = 8;

// Element j of group 0 rounded half away from zero, or `fallback` when the
// element does not exist.
int32_t routingValue(const CAudioParam* param, int32_t j, int32_t fallback) {
    const CAudioParamStorage& s = param->getStorage();
    if (j < 0 || j >= s.getElementCount(0)) return fallback;
    const double v = s.getValue(0, j, 0);
    // The magnitude limit keeps the rounded value within int32_t. Callers choose a fallback that
    // either passes their check or fails it: a missing mute element reads as 0, while a missing
    // side-chain element reads as -1 and matches no channel.
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return fallback;
    return int32_t(std::lround(v));
}

// Bound, one value per element, of the given data type.
bool hasRoutingLayout(const CAudioParam* param, int32_t dataType) {
    // The declared type and the type of the live storage must both match, since the callers read
    // and write the storage directly.
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamStorage& s = param->getStorage();
    return info && info->dataType == dataType && s.isValid() && s.getDataType() == dataType && s.getElementSize() == 1;
}

// One change of elements 0 .. count - 1 of group 0.
void writeRouting(CAudioParam* param, CAudioParamLock* lock, const double* values, int32_t count,
                  const CAudioParamData* data, void* source, const CAudioParamChangeContext& context) {
    CAudioParamUpdate u = CAudioParamUpdate::elementsOf(param->getStorage(), 0, 0, values, count, source);
    // Null for plain numbers; for labels it holds the strings that the ids in `values` refer to.
    u.data = data;
    param->setValues(u, lock, context);
}

void writeLabels(CAudioParam* param, CAudioParamLock* lock, const CString* const* labels, int32_t count, void* source,
                 const CAudioParamChangeContext& context) {
    CAudioParamData data;
    // Large enough for channel labels and group labels alike, so `count` may not exceed the larger
    // of the two limits.
    double ids[CAudioWrapper::kMaxHostChannels > kGroupLabels ? CAudioWrapper::kMaxHostChannels : kGroupLabels];
    // A string parameter is written as numbers: each label goes into `data` and its id takes the
    // label's place. `data` lives until writeRouting has returned.
    for (int32_t j = 0; j < count; ++j) ids[j] = data.addString(*labels[j]);
    writeRouting(param, lock, ids, count, &data, source, context);
}

bool isFirstGroupLabel(const CString& label) {
    // Wider than the pattern for the other groups because updateRouting itself names this group
    // MONO, STEREO or MULTI, and those names must still count as default.
    static const char* const kNames[] = {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"};
    for (const char* name : kNames)
        if (label.equals(name)) return true;
    return false;
}

// "i", "Gi" or "G-i".
bool isGroupLabel(const CString& label, int32_t i) {
    char text[3][16];
    std::snprintf(text[0], sizeof text[0], "%d", i);
    std::snprintf(text[1], sizeof text[1], "G%d", i);
    std::snprintf(text[2], sizeof text[2], "G-%d", i);
    return label.equals(text[0]) || label.equals(text[1]) || label.equals(text[2]);
}

}  // namespace

// Labels equal to one of these count as host names in isTypedChannelLabel, so they may be
// replaced.
const char* const CAudioWrapper::kSpeakerNames[kNamedSpeakers] = {
    "L",   "R",   "C",   "Lfe", "Ls",   "Rs", "Lc",  "Rc",  "S",   "Sl",  "Sr",  "Tm",  "Tfl", "Tfc",
    "Tfr", "Trl", "Trc", "Trr", "Lfe2", "M",  "B-W", "B-X", "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs"};

// Works by exclusion: a label counts as typed unless it is empty, was last written here for
// channel j, is the parameter's default for j, or is a known speaker name. A user who types "L" is
// therefore not told apart from the host.
bool CAudioWrapper::isTypedChannelLabel(const CString& label, int32_t j) const {
    if (label.isEmpty()) return false;
    if (j < m_writtenChannelNames.count() && label == m_writtenChannelNames[j]) return false;
    const CAudioParamStorage& defaults = m_inChannelNamesParam->getInfo()->defaultValues;
    if (defaults.isValid() && j < defaults.getElementCount(0) &&
        label == defaults.getData().getString(roundToId(defaults.getValue(0, j, 0))))
        return false;
    for (const char* name : kSpeakerNames)
        if (label.equals(name)) return false;
    return true;
}

void CAudioWrapper::rememberWrittenLabels(const CString* const* labels, int32_t count) {
    // Labels past `count` stay in the parameter, so their entries stay too.
    for (int32_t j = 0; j < count; ++j) {
        // Since j rises from 0, an append lands exactly at index j. With four entries and a count
        // of 2, the first two are replaced and the last two stay.
        if (j < m_writtenChannelNames.count())
            m_writtenChannelNames[j] = *labels[j];
        else
            m_writtenChannelNames.add(*labels[j]);
    }
}

void CAudioWrapper::setHostChannelNames(const CStringArray& mainNames, const CStringArray& sidechainNames) {
    std::lock_guard<std::recursive_mutex> guard(m_routingMutex);
    m_mainChannelNames.clear();
    m_sidechainChannelNames.clear();
    for (int32_t i = 0; i < mainNames.count() && i < kMaxHostChannels; ++i) m_mainChannelNames.add(mainNames[i]);
    // Main channels take the room first and the side-chain gets what is left. The two lists
    // together never exceed kMaxHostChannels, which the fixed arrays in the methods below rely on.
    for (int32_t i = 0; i < sidechainNames.count() && m_mainChannelNames.count() + i < kMaxHostChannels; ++i)
        m_sidechainChannelNames.add(sidechainNames[i]);
    m_hostChannelNamesKnown = true;
}

void CAudioWrapper::updateChannelNames() {
    if (!m_useRouting || !m_paramCollector || !m_interfaceBase) return;
    CAudioParamUndo* undo = m_interfaceBase;
    // The undo mutex before the parameter's lock, and the routing mutex
    // before it too, as the routing rewrite takes them.
    std::lock_guard<std::recursive_mutex> undoGuard(undo->getMutex());
    // A unique_lock, as it has to be released before the undo entry is added at the end.
    std::unique_lock<std::recursive_mutex> routing(m_routingMutex);
    CAudioParam* names = m_paramCollector->findParam(CString("plugin.modMain.io-params.in-channel-names"));
    CAudioParamLock lock(names, nullptr);
    if (!hasRoutingLayout(names, CAudioParamStorage::kString)) return;

    const int32_t mainCount = m_mainChannelNames.count();
    const int32_t total = mainCount + m_sidechainChannelNames.count();
    const CString* labels[kMaxHostChannels];
    bool differs = false;
    for (int32_t j = 0; j < total; ++j) {
        labels[j] = j < mainCount ? &m_mainChannelNames[j] : &m_sidechainChannelNames[j - mainCount];
        if (!differs && names->getString(0, j) != *labels[j]) differs = true;
    }
    // Without a difference there is no write and no empty undo step. No stored names at all also
    // end here.
    if (!differs) return;

    auto* record = new CAudioParamUndoData();
    record->name = "Channel label import";
    // Keeps the import as a step of its own rather than joining it to a neighbouring edit.
    record->merge = false;
    record->mergeId = -1;
    CAudioParamChangeContext context;
    // The write below carries the record in its context, so the record can be handed to the undo
    // list only after that write.
    context.undoData = record;
    writeLabels(names, &lock, labels, total, this, context);
    rememberWrittenLabels(labels, total);
    // The routing mutex is given up before the undo code runs, while the undo mutex and the
    // parameter lock are still held.
    routing.unlock();
    undo->addEntry(record);
}

void CAudioWrapper::getRoutingInfo(const CAudioParamChangeContext& context) {
    std::lock_guard<std::recursive_mutex> guard(m_routingMutex);
    updateRouting(false, context);
}

void CAudioWrapper::updateRouting(bool force, const CAudioParamChangeContext& context) {
    std::lock_guard<std::recursive_mutex> guard(m_routingMutex);
    // Arming lasts: after one forced call, unforced calls go through as well, even if this one
    // returns early below.
    if (force)
        m_routingArmed = true;
    else if (!m_routingArmed)
        return;
    if (!m_useRouting) return;

    // Released in reverse order when the array goes.
    std::optional<CAudioParamLock> locks[kRoutingParams];
    int32_t taken = 0;
    // Locks the parameter before its layout is examined and keeps the lock until the method ends.
    // Slots fill in call order: 0 channel names, 1 group names, 2 input, 3 grouping, 4 output. The
    // writes below depend on that order.
    auto take = [&](CAudioParam* param, int32_t dataType) {
        if (!param) return false;
        locks[taken++].emplace(param, nullptr);
        return hasRoutingLayout(param, dataType);
    };
    const int32_t kNumber = CAudioParamStorage::kNumber;
    if (!take(m_inChannelNamesParam, CAudioParamStorage::kString) ||
        !take(m_groupNamesParam, CAudioParamStorage::kString) || !take(m_inRoutingParam, kNumber) ||
        !take(m_groupingParam, kNumber) || !take(m_outRoutingParam, kNumber))
        return;
    // Takes a slot only with mid-side in use, so the side-chain locks have no fixed slot and are
    // later found by counting back from `taken`.
    if (m_useMidSide && !take(m_msPairsParam, kNumber)) return;
    if (m_useSidechain && (!take(m_sidechainParam, kNumber) || !take(m_sidechainMuteParam, kNumber))) return;

    // Bounds each loop over the local arrays, whatever the internal channel count is.
    const int32_t n = m_internalChannelCount < kMaxHostChannels ? m_internalChannelCount : kMaxHostChannels;

    // Only a default routing is rewritten.
    if (m_useMidSide)
        for (int32_t j = 0; j < n; ++j)
            if (routingValue(m_msPairsParam, j, -1) != 0) return;
    // From here to the host name check nothing is written, so a routing that fails a test is left
    // entirely as it was.
    if (!isFirstGroupLabel(m_groupNamesParam->getString(0, 0))) return;
    for (int32_t i = 2; i <= kGroupLabels; ++i)
        if (!isGroupLabel(m_groupNamesParam->getString(0, i - 1), i)) return;

    int32_t first = -1, last = -1, scCount = 0;
    if (m_useSidechain) {
        for (int32_t j = 0; j < n; ++j) {
            if (routingValue(m_sidechainMuteParam, j, 0) == 0) continue;
            if (first < 0) first = j;
            last = j;
            ++scCount;
        }
        if (scCount > 0) {
            // The muted channels must form one unbroken run. Channels 2 and 3 give 3 - 2 + 1 = 2,
            // equal to their count; channels 2 and 4 give 3 against 2 and end the rewrite.
            if (last - first + 1 != scCount || !m_hostChannelNamesKnown) return;
        } else {
            // With nothing muted, the default is each channel pointing at itself.
            for (int32_t j = 0; j < n; ++j)
                if (routingValue(m_sidechainParam, j, -1) != j) return;
        }
    }
    // Counts the leading channels routed 1, 2, 3 and so on; the rest must be 0. Inputs 1, 2, 0, 0
    // give 2, while 1, 2, 0, 4 is taken as edited.
    int32_t routed = 0;
    while (routed < n && routingValue(m_inRoutingParam, routed, 0) == routed + 1) ++routed;
    for (int32_t j = routed; j < n; ++j)
        if (routingValue(m_inRoutingParam, j, 0) != 0) return;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t out = routingValue(m_outRoutingParam, j, 0);
        const bool sidechainChannel = scCount > 0 && j >= first && j <= last;
        // Outputs have to mirror the inputs, except that a side-chain channel may have its output
        // off, as the rewrite below leaves it.
        if (out != routingValue(m_inRoutingParam, j, 0) && !(sidechainChannel && out == 0)) return;
        // Routed channels share group 0 and the others go in pairs: with 2 of 6 routed the groups
        // are 0, 0, 1, 1, 2, 2.
        if (routingValue(m_groupingParam, j, -1) != (j < routed ? 0 : j / 2)) return;
    }
    if (scCount > 0) {
        // The side-chain channels must be the last routed ones. With 4 routed and 2 muted, the run
        // has to start at 2.
        if (first != routed - scCount) return;
        for (int32_t j = 0; j <= last; ++j) {
            int32_t want = j;
            // Mirrors the values written further down, so an earlier rewrite is recognised as
            // default. With main channels 0 to 3 and side-chain 4 and 5, the expected row is 4, 5,
            // 2, 3, 4, 5.
            if (j < first) want = scCount == 1 ? first : j < scCount ? first + j : j;
            if (routingValue(m_sidechainParam, j, -1) != want) return;
        }
    }

    const int32_t mainCount = m_mainChannelNames.count();
    // Without main channel names there is no layout to apply, so the current routing stays.
    if (mainCount == 0) return;
    const int32_t total = mainCount + m_sidechainChannelNames.count();
    void* source = this;

    // A label the user typed stays; the others follow the host.
    CString kept[kMaxHostChannels];
    const CString* labels[kMaxHostChannels];
    const CString* written[kMaxHostChannels];
    for (int32_t j = 0; j < total; ++j) {
        written[j] = j < mainCount ? &m_mainChannelNames[j] : &m_sidechainChannelNames[j - mainCount];
        // Copied because `labels` may point at it while the parameter is being rewritten.
        kept[j] = m_inChannelNamesParam->getString(0, j);
        labels[j] = isTypedChannelLabel(kept[j], j) ? &kept[j] : written[j];
    }
    writeLabels(m_inChannelNamesParam, &*locks[0], labels, total, source, context);
    // The host's names are remembered, not the labels that were kept. If a typed label were stored
    // here, the next pass would take it for one of its own and replace it.
    rememberWrittenLabels(written, total);

    CString groupNames[kGroupLabels];
    groupNames[0] = mainCount == 1 ? "MONO" : mainCount == 2 ? "STEREO" : "MULTI";
    const CString* groupLabels[kGroupLabels] = {&groupNames[0]};
    for (int32_t i = 2; i <= kGroupLabels; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "G-%d", i);
        groupNames[i - 1] = text;
        groupLabels[i - 1] = &groupNames[i - 1];
    }
    writeLabels(m_groupNamesParam, &*locks[1], groupLabels, kGroupLabels, source, context);

    double values[kMaxHostChannels];
    // Inputs count from 1 and 0 means not routed: 4 host channels on 6 internal ones give 1, 2, 3,
    // 4, 0, 0.
    for (int32_t j = 0; j < n; ++j) values[j] = j < total ? j + 1 : 0;
    writeRouting(m_inRoutingParam, &*locks[2], values, n, nullptr, source, context);

    // The side-chain channels are mainCount .. scEnd - 1.
    int32_t scEnd = mainCount;
    if (m_useSidechain) {
        // These two were taken last, after the optional mid-side lock, so this finds them with or
        // without it.
        CAudioParamLock* sidechainLock = &*locks[taken - 2];
        CAudioParamLock* muteLock = &*locks[taken - 1];
        double mute[kMaxHostChannels];
        // At least one side-chain channel must fit after the main ones; otherwise each channel
        // points at itself and none is muted.
        if (m_hostChannelNamesKnown && total > mainCount && mainCount < n) {
            // Host channels beyond the internal count are cut off: 10 on 8 internal channels end
            // at 8.
            scEnd = total < n ? total : n;
            for (int32_t j = 0; j < n; ++j) {
                // Main channels pair with side-chain channels in order, and a single side-chain
                // channel serves them all. With 2 main and 2 side-chain the row is 2, 3, 2, 3 and
                // the mute row 0, 0, 1, 1; with 2 main and 1 side-chain it is 2, 2, 2.
                if (j < mainCount)
                    values[j] = scEnd - 1 == mainCount ? mainCount : j <= scEnd - 1 - mainCount ? mainCount + j : j;
                else
                    values[j] = j < scEnd ? j : 0;
                mute[j] = j >= mainCount && j < scEnd ? 1 : 0;
            }
        } else {
            for (int32_t j = 0; j < n; ++j) {
                values[j] = j;
                mute[j] = 0;
            }
        }
        writeRouting(m_sidechainParam, sidechainLock, values, n, nullptr, source, context);
        writeRouting(m_sidechainMuteParam, muteLock, mute, n, nullptr, source, context);
    }

    // Side-chain channels feed no output. With 2 main, 2 side-chain and 6 internal channels this
    // gives 1, 2, 0, 0, 0, 0. If the side-chain is not in use, scEnd equals mainCount and all host
    // channels that fit get an output.
    for (int32_t j = 0; j < n; ++j) values[j] = j >= total || (j >= mainCount && j < scEnd) ? 0 : j + 1;
    writeRouting(m_outRoutingParam, &*locks[4], values, n, nullptr, source, context);

    // The unused channels keep their pair number, so the same example gives 0, 0, 0, 0, 2, 2,
    // which is the pattern the check above accepts.
    for (int32_t j = 0; j < n; ++j) values[j] = j < total ? 0 : j / 2;
    writeRouting(m_groupingParam, &*locks[3], values, n, nullptr, source, context);

    while (taken > 0) locks[--taken].reset();
}

}  // namespace qel
