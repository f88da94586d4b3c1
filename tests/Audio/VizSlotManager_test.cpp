// The export slot table: registration and lifetime, claiming and releasing,
// announcements and namesVersion, listen requests, exported entries and their
// consumption and expiry, the slot list of "export-slot-names", and one
// exporter with one importer on two threads.
#include "Audio/CAudioVizSlotManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using namespace qeltest;

namespace {

// A record whose deletion is counted.
struct CountedSlotMeter : CAudioVizDataMeter {
    static std::atomic<int> live;
    explicit CountedSlotMeter(double v = 0.0) {
        ++live;
        primaryValue = v;
    }
    ~CountedSlotMeter() override { --live; }
};
std::atomic<int> CountedSlotMeter::live{0};

// Each test works on a manager of its own; only the registration test uses
// the process-wide one.
class VizSlotManager : public ::testing::Test {
protected:
    void SetUp() override { liveBefore = CountedSlotMeter::live; }
    void TearDown() override {
        m.reset();
        EXPECT_EQ(CountedSlotMeter::live, liveBefore) << "records leaked or deleted twice";
    }

    std::vector<uint8_t> activeSlots() {
        CWriteSeqBuffer out;
        EXPECT_EQ(takeMessage(m->writeActiveSlots(out)), "");
        std::vector<uint8_t> v(static_cast<size_t>(out.getSize()));
        out.copyTo(v.data());
        return v;
    }
    // (index, shown name) pairs of writeActiveSlots.
    std::vector<std::pair<int32_t, std::string>> shownNames() {
        const std::vector<uint8_t> bytes = activeSlots();
        CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
        int32_t n = 0;
        EXPECT_EQ(takeMessage(in.readInt32(n)), "");
        std::vector<std::pair<int32_t, std::string>> out;
        for (int32_t i = 0; i < n; ++i) {
            int32_t index = 0;
            CString name;
            EXPECT_EQ(takeMessage(in.readInt32(index)), "");
            EXPECT_EQ(takeMessage(in.readString(name)), "");
            out.emplace_back(index, utf8(name));
        }
        return out;
    }
    void announce(int32_t collectorId, std::initializer_list<std::pair<int32_t, const char*>> names) {
        CIntMap<CString> map;
        for (auto& n : names) map.findOrInsert(n.first)->value = n.second;
        m->publishNames(map, collectorId);
    }
    int32_t entryCount(CAudioVizExportSlot* slot, const char* name) { return m->entryCount(slot, name); }

    std::unique_ptr<CAudioVizSlotManager> m = std::make_unique<CAudioVizSlotManager>();
    int liveBefore = 0;
};

}  // namespace

TEST(VizSlotManagerProcess, RegistrationSharesOneManagerAndCountsIdsUp) {
    int32_t first = 0;
    int32_t second = 0;
    CAudioVizSlotManager* a = CAudioVizSlotManager::registerCollector(&first);
    CAudioVizSlotManager* b = CAudioVizSlotManager::registerCollector(&second);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_GE(b->idCounter, second);
    CAudioVizSlotManager::unregisterCollector();
    CAudioVizSlotManager::unregisterCollector();
    EXPECT_FALSE(CAudioVizSlotManager::isProcessManagerAllocated());
}

// The manager lives while a collector is registered; the last one frees it
// with what its slots still hold, and the next starts afresh.
TEST(VizSlotManagerProcess, TheLastCollectorToGoFreesTheManager) {
    const int liveBefore = CountedSlotMeter::live;
    EXPECT_FALSE(CAudioVizSlotManager::isProcessManagerAllocated());
    int32_t first = 0;
    int32_t second = 0;
    CAudioVizSlotManager* m = CAudioVizSlotManager::registerCollector(&first);
    ASSERT_EQ(CAudioVizSlotManager::registerCollector(&second), m);
    CAudioVizExportSlot* s = m->claimSlot(3, first);
    ASSERT_NE(s, nullptr);
    m->postEntry(s, "modSpectrum", new CountedSlotMeter(), 1, 0.0);
    m->addRequest(3, "modSpectrum");
    CIntMap<CString> names;
    names.findOrInsert(3)->value = "4: A";
    m->publishNames(names, second);

    CAudioVizSlotManager::unregisterCollector();
    EXPECT_TRUE(CAudioVizSlotManager::isProcessManagerAllocated());
    EXPECT_EQ(m->getSlot(3)->ownerId, first);
    EXPECT_EQ(CountedSlotMeter::live, liveBefore + 1);

    CAudioVizSlotManager::unregisterCollector();
    EXPECT_FALSE(CAudioVizSlotManager::isProcessManagerAllocated());
    EXPECT_EQ(CountedSlotMeter::live, liveBefore);
    // A surplus release neither frees nor unbalances anything.
    CAudioVizSlotManager::unregisterCollector();

    int32_t id = 0;
    CAudioVizSlotManager* fresh = CAudioVizSlotManager::registerCollector(&id);
    EXPECT_TRUE(CAudioVizSlotManager::isProcessManagerAllocated());
    EXPECT_EQ(id, 1);
    EXPECT_EQ(fresh->getSlot(3)->ownerId, -1);
    EXPECT_EQ(fresh->getNamesVersion(), 0);
    EXPECT_EQ(fresh->takePendingRequests(fresh->getSlot(3)), nullptr);
    CAudioVizSlotManager::unregisterCollector();
    EXPECT_FALSE(CAudioVizSlotManager::isProcessManagerAllocated());
}

TEST_F(VizSlotManager, SecondClaimOfSlotFiveGetsNull) {
    CAudioVizExportSlot* s = m->claimSlot(5, 1);
    ASSERT_EQ(s, m->getSlot(5));
    EXPECT_EQ(s->ownerId, 1);
    EXPECT_EQ(m->claimSlot(5, 2), nullptr);
    EXPECT_EQ(s->ownerId, 1);
    // The owner may claim another slot; slot 5 stays its own.
    EXPECT_NE(m->claimSlot(6, 1), nullptr);
    m->releaseSlot(5, 1);
    EXPECT_EQ(s->ownerId, -1);
    EXPECT_EQ(m->claimSlot(5, 2), s);
}

TEST_F(VizSlotManager, ReleaseByANonOwnerChangesNothing) {
    CAudioVizExportSlot* s = m->claimSlot(5, 1);
    announce(1, {{5, "1: A (Main)"}});
    announce(2, {{5, "1: B (Main)"}});
    m->postEntry(s, "modSpectrum", new CountedSlotMeter(), 1, 0.0);
    const int32_t version = m->getNamesVersion();

    m->releaseSlot(5, 2);
    EXPECT_EQ(s->ownerId, 1);
    EXPECT_EQ(entryCount(s, "modSpectrum"), 1);
    EXPECT_EQ(s->slotNames.count(), 2);
    EXPECT_EQ(m->getNamesVersion(), version);
}

TEST_F(VizSlotManager, TheFirstAnnouncementIsShownUntilItsOwnerReleases) {
    const int32_t v0 = m->getNamesVersion();
    ASSERT_NE(m->claimSlot(5, 1), nullptr);
    announce(1, {{5, "6: Owner (Main)"}});
    EXPECT_EQ(m->getNamesVersion(), v0 + 1);
    announce(2, {{5, "6: Second (Side)"}});
    EXPECT_EQ(m->getNamesVersion(), v0 + 1);  // not shown
    EXPECT_EQ(shownNames(), (std::vector<std::pair<int32_t, std::string>>{{5, "6: Owner (Main)"}}));

    // The second renames its hidden announcement: nothing shown changes.
    announce(2, {{5, "6: Second (Bus)"}});
    EXPECT_EQ(m->getNamesVersion(), v0 + 1);

    m->releaseSlot(5, 1);
    EXPECT_EQ(m->getNamesVersion(), v0 + 2);
    EXPECT_EQ(shownNames(), (std::vector<std::pair<int32_t, std::string>>{{5, "6: Second (Bus)"}}));
    // Free again: the second collector can claim it now.
    EXPECT_NE(m->claimSlot(5, 2), nullptr);
}

TEST_F(VizSlotManager, PublishNamesWithdrawsAndRenames) {
    const int32_t v0 = m->getNamesVersion();
    announce(3, {{0, "1: X (a)"}, {40, "41: X (b)"}});
    EXPECT_EQ(m->getNamesVersion(), v0 + 1);  // one raise per call
    announce(3, {{0, "1: X (a)"}, {40, "41: X (b)"}});
    EXPECT_EQ(m->getNamesVersion(), v0 + 1);  // nothing changed
    announce(3, {{40, "41: Y (b)"}});
    EXPECT_EQ(m->getNamesVersion(), v0 + 2);
    EXPECT_EQ(shownNames(), (std::vector<std::pair<int32_t, std::string>>{{40, "41: Y (b)"}}));
    announce(3, {});
    EXPECT_EQ(m->getNamesVersion(), v0 + 3);
    EXPECT_TRUE(shownNames().empty());
}

TEST_F(VizSlotManager, ActiveSlotsLayout) {
    EXPECT_EQ(activeSlots(), std::vector<uint8_t>({0, 0, 0, 0}));

    announce(1, {{40, "41: B"}, {3, "4: A"}});
    std::vector<uint8_t> want;
    const auto i32 = [&](int32_t v) {
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        want.insert(want.end(), raw, raw + 4);
    };
    i32(2);
    i32(3);
    i32(4);
    for (char c : std::string("4: A")) want.push_back(static_cast<uint8_t>(c));
    i32(40);
    i32(5);
    for (char c : std::string("41: B")) want.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(activeSlots(), want);
}

TEST_F(VizSlotManager, RequestsThatCancelLeaveNothingPending) {
    CAudioVizExportSlot* s = m->getSlot(9);
    m->addRequest(9, "modSpectrum");
    m->removeRequest(9, "modSpectrum");
    EXPECT_EQ(m->takePendingRequests(s), nullptr);

    m->addRequest(9, "modSpectrum");
    m->addRequest(9, "modSpectrum");
    m->removeRequest(9, "modSpectrum-sec");
    m->removeRequest(9, "modSpectrum");
    CAudioVizRequestMap* taken = m->takePendingRequests(s);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->count(), 2);
    EXPECT_EQ(*taken->get("modSpectrum"), 1);
    EXPECT_EQ(*taken->get("modSpectrum-sec"), -1);
    poolDelete(taken);
    EXPECT_EQ(m->takePendingRequests(s), nullptr);

    // The owner's counts are made on first use and kept.
    CAudioVizRequestMap& counts = CAudioVizSlotManager::getRequestCounts(s);
    counts.findOrInsert("modSpectrum")->value = 2;
    EXPECT_EQ(&CAudioVizSlotManager::getRequestCounts(s), &counts);
}

TEST_F(VizSlotManager, AnEntryForTwoReachesEachOfTwoImportersOnce) {
    CAudioVizExportSlot* s = m->claimSlot(12, 1);
    auto* r = new CountedSlotMeter(4.0);
    m->postEntry(s, "modSpectrum", r, 2, 1.0);

    CPtrList<CAudioVizData> a, again, b, c;
    EXPECT_EQ(m->takeRecords(s, "modSpectrum", 20, a), 1);
    ASSERT_EQ(a.count(), 1);
    EXPECT_EQ(a[0], r);
    EXPECT_EQ(r->refCount, 2);
    EXPECT_EQ(m->takeRecords(s, "modSpectrum", 20, again), 0);  // taken already
    EXPECT_EQ(m->takeRecords(s, "modSpectrum", 21, b), 1);
    EXPECT_EQ(entryCount(s, "modSpectrum"), 0);  // the second taker removed it
    EXPECT_EQ(m->takeRecords(s, "modSpectrum", 22, c), 0);
    EXPECT_EQ(r->refCount, 2);  // the two importers' references

    m->releaseRecords(s, a);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(r->refCount, 1);
    m->releaseRecords(s, b);  // deletes it (checked in TearDown)
}

TEST_F(VizSlotManager, EntriesExpireOnlyAfterMoreThanThreeQuarterSeconds) {
    CAudioVizExportSlot* s = m->claimSlot(30, 1);
    m->postEntry(s, "modSpectrum", new CountedSlotMeter(1.0), 1, 1.0);
    m->postEntry(s, "modSpectrum", new CountedSlotMeter(2.0), 1, 1.5);
    m->expireEntries(s, 1.75);  // exactly 0.75 s after the first
    EXPECT_EQ(entryCount(s, "modSpectrum"), 2);
    m->expireEntries(s, 1.7500001);
    EXPECT_EQ(entryCount(s, "modSpectrum"), 1);
    CPtrList<CAudioVizData> taken;
    ASSERT_EQ(m->takeRecords(s, "modSpectrum", 2, taken), 1);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(taken[0])->primaryValue, 2.0);
    m->releaseRecords(s, taken);
}

TEST_F(VizSlotManager, EntriesLeaveByNameByClearingAndByRelease) {
    CAudioVizExportSlot* s = m->claimSlot(47, 1);
    m->postEntry(s, "a", new CountedSlotMeter(), 3, 0.0);
    m->postEntry(s, "a", new CountedSlotMeter(), 3, 0.0);
    m->postEntry(s, "b", new CountedSlotMeter(), 3, 0.0);
    const int live = CountedSlotMeter::live;

    // An importer's reference outlives the removal of the list.
    CPtrList<CAudioVizData> held;
    ASSERT_EQ(m->takeRecords(s, "a", 5, held), 2);
    m->removeEntries(s, "a");
    EXPECT_EQ(entryCount(s, "a"), 0);
    EXPECT_EQ(entryCount(s, "b"), 1);
    EXPECT_EQ(CountedSlotMeter::live, live);
    m->releaseRecords(s, held);
    EXPECT_EQ(CountedSlotMeter::live, live - 2);

    m->clearEntries(s, m->takeEntries(s));
    EXPECT_EQ(s->exportEntries, nullptr);
    EXPECT_EQ(CountedSlotMeter::live, live - 3);

    m->postEntry(s, "c", new CountedSlotMeter(), 1, 0.0);
    m->releaseSlot(47, 1);
    EXPECT_EQ(s->exportEntries, nullptr);
    EXPECT_EQ(CountedSlotMeter::live, live - 3);
}

// What an owner drops on its audio thread reaches the main side in posting
// order: entries posted before a drop go, those after it stay, whether the
// main side took the earlier ones already or not. A new owner's clock may lie
// far behind the last one's: the old owner's entries still never reach an
// importer.
TEST_F(VizSlotManager, DropsOnTheAudioThreadKeepThePostingOrder) {
    const auto values = [&](CAudioVizExportSlot* s, const char* name) {
        CPtrList<CAudioVizData> taken;
        m->takeRecords(s, name, 9, taken);
        std::vector<double> v;
        for (CAudioVizData* r : taken) v.push_back(static_cast<CAudioVizDataMeter*>(r)->primaryValue);
        m->releaseRecords(s, taken);
        return v;
    };
    CAudioVizExportSlot* s = m->claimSlot(8, 1);
    ASSERT_NE(s, nullptr);
    m->expireEntries(s, 1000.0);
    m->postEntry(s, "a", new CountedSlotMeter(1), 1, 1000.0);
    m->postEntry(s, "b", new CountedSlotMeter(2), 1, 1000.0);
    EXPECT_EQ(entryCount(s, "a"), 1);  // taken over by the main side
    m->postEntry(s, "a", new CountedSlotMeter(3), 1, 1000.1);
    m->removeEntries(s, "a");
    m->postEntry(s, "a", new CountedSlotMeter(4), 1, 1000.2);
    EXPECT_EQ(values(s, "a"), std::vector<double>{4});
    EXPECT_EQ(entryCount(s, "b"), 1);

    m->postEntry(s, "a", new CountedSlotMeter(5), 1, 1000.3);
    const int32_t version = m->getNamesVersion();
    m->leaveSlot(8, 1);
    EXPECT_EQ(s->ownerId, -1);
    EXPECT_EQ(m->getNamesVersion(), version + 1);
    m->leaveSlot(8, 1);  // no longer the owner: nothing changes
    EXPECT_EQ(m->getNamesVersion(), version + 1);
    ASSERT_EQ(m->claimSlot(8, 2), s);
    m->expireEntries(s, 5.0);
    m->postEntry(s, "a", new CountedSlotMeter(6), 1, 5.0);
    EXPECT_EQ(values(s, "a"), std::vector<double>{6});
    EXPECT_EQ(values(s, "b"), std::vector<double>{});
}

// The owner's blocks bound what waits for an importer that stopped pulling:
// nothing older than the lifetime stays, though no main side took a thing.
TEST_F(VizSlotManager, EntriesNobodyTakesExpireOnTheOwnersBlocks) {
    CAudioVizExportSlot* s = m->claimSlot(2, 1);
    const int live = CountedSlotMeter::live;
    for (int i = 0; i < 400; ++i) {
        m->expireEntries(s, i / 64.0);
        m->postEntry(s, "a", new CountedSlotMeter(i), 1, i / 64.0);
    }
    // Those posted at 351/64 s to 399/64 s: none earlier than 0.75 s before
    // the last block.
    EXPECT_EQ(CountedSlotMeter::live, live + 49);
    // A stop drops the rest at once.
    m->discardEntries(s);
    EXPECT_EQ(CountedSlotMeter::live, live);
    EXPECT_EQ(entryCount(s, "a"), 0);
}

// One owner exports on its "audio thread" while an importer takes and
// releases on its "main thread" and the names change on a third.
TEST_F(VizSlotManager, ExporterAndImporterOnTwoThreads) {
    constexpr int kRecords = 20000;
    CAudioVizExportSlot* s = m->claimSlot(17, 1);
    ASSERT_NE(s, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::atomic<int> repeats{0};

    std::thread exporter([&] {
        for (int i = 0; i < kRecords; ++i) {
            const double now = i * 0.001;
            m->postEntry(s, "modSpectrum", new CountedSlotMeter(i), 1, now);
            // The first record waits for the importer: started late, it
            // would find none left (the last removal below goes at the end).
            while (i == 0 && seen == 0) std::this_thread::yield();
            if (i % 64 == 0) m->expireEntries(s, now);
            if (i % 256 == 0) {
                CAudioVizRequestMap* pending = m->takePendingRequests(s);
                poolDelete(pending);
            }
            // The listeners go now and then, and the owner moves away and
            // back.
            if (i % 1000 == 999) m->removeEntries(s, "modSpectrum");
            if (i % 5000 == 4999) {
                m->leaveSlot(17, 1);
                EXPECT_EQ(m->claimSlot(17, 1), s);
            }
        }
        done = true;
    });
    std::thread importer([&] {
        double last = -1.0;
        CPtrList<CAudioVizData> taken;
        while (!done || entryCount(s, "modSpectrum") > 0) {
            m->addRequest(17, "modSpectrum");
            m->takeRecords(s, "modSpectrum", 2, taken);
            for (CAudioVizData* r : taken) {
                const double v = static_cast<CAudioVizDataMeter*>(r)->primaryValue;
                if (v <= last) ++repeats;  // oldest first, each once
                last = v;
                ++seen;
            }
            m->releaseRecords(s, taken);
            m->removeRequest(17, "modSpectrum");
        }
    });
    std::thread names([&] {
        for (int i = 0; !done; ++i) {
            CIntMap<CString> map;
            map.findOrInsert(17)->value = (i & 1) ? "18: a" : "18: b";
            m->publishNames(map, 1 + (i & 1));
            CWriteSeqBuffer out;
            errorTraceFree(m->writeActiveSlots(out));
            (void)m->getNamesVersion();
        }
    });
    exporter.join();
    importer.join();
    names.join();

    EXPECT_EQ(repeats, 0);
    EXPECT_GT(seen, 0);
    EXPECT_LE(seen, kRecords);
    m->releaseSlot(17, 1);  // the expired and untaken rest goes (TearDown counts)
}
