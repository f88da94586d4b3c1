/*
 * Chooses, block by block, which buffer each output channel passes on, sharing input blocks by
 * reference instead of copying samples. In prepare the enable and solo parameters are reduced to
 * the flags passMain and mute, and process acts on those flags, so prepare has to run first. Where
 * no input block is available, a freshly made noise block takes its place, from a generator state
 * seeded in init.
 */
#include "Audio/Processes/CModBypass.h"

#include <atomic>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CDenormNoise.h"

namespace qel {

namespace {

// Workers start on any instance's audio thread: counted without a lock.
std::atomic<uint64_t> g_instanceCounter{0};

// Advances x as well as returning a mixed word, so repeated calls on one seed give different words
// even when seeds are consecutive counts.
uint64_t splitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Value 0 of an element, or the default row when the group or element is not
// stored (row 0 past the defaults; 0 without defaults).
double readValue(const CAudioParamStorage& s, int32_t group, int32_t element) {
    if (element < s.getElementCount(group)) return s.getValue(group, element, 0);
    const int32_t size = s.getElementSize();
    const int32_t rows = size > 0 ? s.getDefaultCount() / size : 0;
    if (rows <= 0) return 0.0;
    // Defaults are stored as rows of size values. With size 2 and 6 defaults there are 3 rows:
    // element 2 reads index 4, and element 5 falls back to index 0.
    return s.getDefaults()[static_cast<size_t>(element >= 0 && element < rows ? element : 0) * size];
}

bool isSoloed(const CAudioParamStorage& s, int32_t group) {
    return s.getElementCount(group) >= 1 && s.getValue(group, 0, 0) >= 0.5;
}

}  // namespace

CAudioProcessBase* CModBypassDef::createInstance() { return new CModBypass(); }

void CModBypassModule::bindParams() {
    setParamFlag(kParamEnable, &m_enableChanged);
    setParamFlag(kParamGroupSolo, &m_groupSoloChanged);
    regModuleParam(owner, kParamEnable, &enable);
    // Group solo is optional: a plain bypass allocates only its switch.
    if (owner && owner->findBinding(kParamGroupSolo)) regModuleParam(owner, kParamGroupSolo, &groupSolo);
}

void CModBypassModule::init() {
    // Relaxed order is enough, since only the distinctness of the counts matters.
    uint64_t seed = g_instanceCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    for (uint64_t& word : noiseState) word = splitMix(seed);
}

void CModBypassModule::prepare() {
    if (prepareNeeded) {
        // Cleared before the search so that no slot keeps a channel from an earlier layout.
        for (CAudioChannelDesc*& s : secondary) s = nullptr;
        if (owner) owner->findInputChannels(secondary, inputs, inputCount, 1);
    }
    bool hasSecondary = false;
    for (int32_t k = 0; k < inputCount; ++k) hasSecondary = hasSecondary || secondary[k];

    mute = false;
    if (enable && enable->getGroupCount() > 0) {
        // A parameter stored for a single group or element is read at index 0, whichever group
        // this module serves.
        const int32_t g = enable->isSingleGroup() ? 0 : group;
        const int32_t e = enable->isSingleElement() ? 0 : element;
        passMain = readValue(*enable, g, e) < 0.5;
        // The unprocessed signal is wanted but no channel carries it, so the result is
        // near-silence and solo no longer matters.
        if (!passMain && !hasSecondary) {
            mute = true;
            return;
        }
    } else {
        passMain = true;
    }

    bool anySolo = false;
    bool thisSolo = false;
    if (groupSolo) {
        for (int32_t g = 0; g < groupSolo->getGroupCount(); ++g) {
            if (!isSoloed(*groupSolo, g)) continue;
            anySolo = true;
            if (g == group) thisSolo = true;
        }
    }
    // Several groups may be soloed at once; a group is muted only when some group is soloed and it
    // is not among them.
    mute = anySolo && !thisSolo;
    // Needed because process tests passMain first and would pass the input despite mute.
    if (mute) passMain = false;
}

double* CModBypassModule::noiseBlock() {
    const int32_t n = blockLength > 0 ? blockLength : 0;
    // Eight bytes per sample, the size of a double.
    double* block = static_cast<double*>(sampleBufferAcquire(bufferPool, static_cast<uint32_t>(n) * 8u));
    if (block) fillDenormNoise(noiseState, block, n);
    return block;
}

void CModBypassModule::process() {
    for (int32_t k = 0; k < outputCount; ++k) {
        double* block = nullptr;
        if (passMain || !mute) {
            const CAudioChannelDesc* from = passMain ? inputs[k] : secondary[k];
            block = from ? from->buffer : nullptr;
            // The output needs a reference of its own, since the input channel still holds the
            // block.
            if (block) refBlockRetain(block);
        }
        // Also covers a channel without a source or whose source has no buffer.
        outputs[k].buffer = block ? block : noiseBlock();
    }
}

}  // namespace qel
