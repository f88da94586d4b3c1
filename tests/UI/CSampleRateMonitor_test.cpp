// The sample-rate monitor: the host rate as the interface client reports
// it, the oversampled rate of the two quality parameters, its "update"
// event, and a monitor without a client.
#include "UI/CSampleRateMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RangeTestUtil.h"
#include "support/LogCapture.h"

using namespace qel;
using namespace rangetest;
using Events = std::vector<std::string>;

namespace {

class SampleRateMonitorTest : public CRangeFixture {
protected:
    CSampleRateMonitor* monitor(const char* name, const char* client = "ui.interface-client") {
        counter->listenObject(CString("ui.").concat(name), "update", "count");
        return static_cast<CSampleRateMonitor*>(
            makeChild(ui, "ui:sample-rate-monitor", name, {{"interface-client", client}}));
    }
    // A quality parameter of the monitor with a simple value.
    static CUIParam* quality(CObject* m, const char* name, const char* value) {
        return static_cast<CUIParam*>(makeChild(m, "ui:ui-param", name,
                                                {{"is-simple-attr", "true"},
                                                 {"simple-min-value", "-100"},
                                                 {"simple-max-value", "100"},
                                                 {"shared-attribute-value", value}}));
    }
};

}  // namespace

TEST_F(SampleRateMonitorTest, FollowsTheClientsRate) {
    CSampleRateMonitor* m = monitor("monitor");
    // The client's rate before the audio side answered, as one update.
    EXPECT_EQ(m->getSampleRate(), client->getSampleRate());
    EXPECT_EQ(m->getEffectiveSampleRate(), client->getSampleRate());
    EXPECT_EQ(counter->events, Events{"update"});
    counter->events.clear();
    ASSERT_EQ(sendSampleRate(48000.0), "");
    EXPECT_EQ(m->getSampleRate(), 48000.0);
    EXPECT_EQ(m->getEffectiveSampleRate(), 48000.0);
    EXPECT_EQ(counter->events, Events{"update"});
    ASSERT_EQ(sendSampleRate(48000.0), "");
    EXPECT_EQ(counter->events, Events{"update"});
}

TEST_F(SampleRateMonitorTest, QualityParametersOversample) {
    struct Case {
        const char *q, *h;
        double factor;
    };
    const Case cases[] = {
        {"0", "2", 4.0},  {"3", "2", 4.0},   {"1", "2", 1.0},           {"3", "-1", 2.0},
        {"0", "-1", 2.0}, {"0.6", "0", 1.0}, {"40", "0", 1073741824.0}, {"0", "-45", 1073741824.0},
    };
    ASSERT_EQ(sendSampleRate(48000.0), "");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.q) + " " + c.h);
        CSampleRateMonitor* m = monitor(("m" + std::to_string(n++)).c_str());
        quality(m, "quality-param", c.q);
        quality(m, "host-quality-param", c.h);
        EXPECT_EQ(m->getSampleRate(), 48000.0);
        EXPECT_EQ(m->getEffectiveSampleRate(), 48000.0 * c.factor);
    }
}

TEST_F(SampleRateMonitorTest, AnInactiveQualityParameterLeavesTheHostRate) {
    ASSERT_EQ(sendSampleRate(44100.0), "");
    CSampleRateMonitor* m = monitor("monitor");
    // The mode bridge's element 0 reads 0.
    CUIParam* q = bridged(m, "quality-param", "mode-bridge");
    quality(m, "host-quality-param", "2");
    EXPECT_EQ(m->getEffectiveSampleRate(), 4 * 44100.0);
    counter->events.clear();
    // A UI parameter on a bridge is inactive while its element is negative.
    ASSERT_EQ(qeltest::takeAll(q->setAttribute("element", "-1", true)), "");
    EXPECT_EQ(m->getEffectiveSampleRate(), 44100.0);
    EXPECT_EQ(counter->events, Events{"update"});
}

TEST_F(SampleRateMonitorTest, WithoutAClientNoRateIsKnown) {
    qeltest::CLogCapture log;
    CSampleRateMonitor* m = monitor("monitor", "ui.nothing");
    EXPECT_LT(m->getSampleRate(), 0.0);
    EXPECT_LT(m->getEffectiveSampleRate(), 0.0);
    EXPECT_EQ(counter->events, Events{});
    EXPECT_TRUE(log.contains("Target object not found: ui.nothing"));
}
