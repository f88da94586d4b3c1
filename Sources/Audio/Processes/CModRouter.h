// "audio:modRouter": maps the channels of its input port onto a new set of
// output channels under two array parameters, "routing" (index 0) and
// "grouping" (index 1), and publishes how many output channels fall into
// each channel group.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

class CAudioParam;
class CAudioParamStorage;

// One output channel of the router.
struct CModRouterChannel {
    static constexpr int32_t kMaxSources = 16;

    int32_t channel;
    int32_t group;
    int32_t sourceCount;
    double gain;  // 1 / sourceCount
    // The descriptors whose blocks hold the sources' samples.
    const CAudioChannelDesc* sources[kMaxSources];
    CModRouterChannel* next;
};

class CModRouter : public CAudioProcessBase {
public:
    static constexpr int32_t kMaxChannels = 16;
    static constexpr int32_t kGroupCount = 8;
    // Routing values: 0 unrouted, v = internal channel v - 1.
    static constexpr int32_t kMaxRouting = 16;

    ~CModRouter() override;
    [[nodiscard]] CErrorTrace* init() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    int32_t getChannelCount() const { return m_channelCount; }
    const CModRouterChannel& getChannel(int32_t i) const { return m_channels[i]; }
    bool isOutput() const { return m_isOutput; }
    CAudioParam* getChannelCountsParam() const { return m_channelCountsParam; }
    int32_t getPublishedCount(int32_t group) const { return m_publishedCounts[group]; }

private:
    void buildChannels();
    // The record of an internal channel, or null.
    CModRouterChannel* findChannel(int32_t channel);
    // Hands the changed counts to the main side, which writes them at the
    // collector's next drain; neither allocates nor locks.
    void publishCounts(const int32_t* counts);

    class CCountsWriter : public CAudioParamCollector::CHostWriter {
    public:
        // Audio thread: the drain asks for the counts.
        void post() { postAudioWrite(0.0, nullptr, 0, 0, 0.0); }
        void applyHostWrite() override;
        CModRouter* owner = nullptr;
        // One byte per group.
        std::atomic<uint64_t> counts{0};
        // Groups changed since the main side last wrote them.
        std::atomic<uint32_t> changed{0};
    };

    const CAudioParamStorage* m_routing = nullptr;
    uint32_t m_routingChanged = 0;
    const CAudioParamStorage* m_grouping = nullptr;
    uint32_t m_groupingChanged = 0;
    bool m_isOutput = false;
    CModRouterChannel m_channels[kMaxChannels] = {};
    int32_t m_channelCount = 0;
    CModRouterChannel* m_copyList = nullptr;
    CModRouterChannel* m_mixList = nullptr;
    CAudioParam* m_channelCountsParam = nullptr;
    int32_t m_publishedCounts[kGroupCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CCountsWriter m_countsWriter;
};

class CModRouterDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel
