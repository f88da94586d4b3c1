/*
 * Tests a notifier that passes update records to the listeners registered under a key. Listeners
 * attach with an address, the notifier turns it into a key id, and a notification reaches those
 * whose id matches the record's. Either side may be destroyed first, even at the same moment on
 * different threads, so much of the testing concerns how the link between them is undone. The hash
 * that spreads notifiers over registry buckets is checked as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/CUpdateNotifier.h"

using namespace qel;

namespace {

// Stores the record pointers it receives, not copies, so a test can check that the very same
// record arrived. Setting order also logs which listener was called, in sequence.
struct RecordingListener : CUpdateListener {
    std::vector<const CUpdateRecord*>* calls;
    std::vector<RecordingListener*>* order = nullptr;
    explicit RecordingListener(std::vector<const CUpdateRecord*>* c) : calls(c) {}
    void update(const CUpdateRecord* r) override {
        calls->push_back(r);
        if (order) order->push_back(this);
    }
};

int keyA, keyB;  // keys by address

}  // namespace

TEST(UpdateNotifier, BucketHashIsStableAndSpread) {
    // The bucket is a pure function of the address.
    EXPECT_EQ(CUpdateNotifier::registryBucket(reinterpret_cast<void*>(0x1000)),
              CUpdateNotifier::registryBucket(reinterpret_cast<void*>(0x1000)));
    std::vector<int> hits(64, 0);
    // Steps through 1024 addresses 64 bytes apart, an average of 16 for each of the 64 buckets, so
    // an empty bucket means poor mixing.
    for (uintptr_t p = 0x100000; p < 0x100000 + 64 * 1024; p += 64)
        ++hits[CUpdateNotifier::registryBucket(reinterpret_cast<void*>(p))];
    for (int h : hits) EXPECT_GT(h, 0);
    // Value of the mixing steps for one address, computed by hand.
    const uint64_t p = 0;
    const uint64_t a = p ^ 0x01d2ee0ae40a48dcULL;
    // The product needs 128 bits because both its halves are used: the high one goes into c, the
    // low one is XORed with c. The 64-bit additions wrap around.
    unsigned __int128 m1 = static_cast<unsigned __int128>(a) * 0x4ef2e8526fea8bc8ULL;
    uint64_t c = static_cast<uint64_t>(m1 >> 64) + 0x4ef2e8526fea8bc9ULL;
    unsigned __int128 m2 = static_cast<unsigned __int128>(static_cast<uint64_t>(m1) ^ c) * c;
    // The mask keeps the low six bits, giving a bucket from 0 to 63.
    int expected = static_cast<int>((static_cast<uint64_t>(m2) ^ (c + static_cast<uint64_t>(m2 >> 64))) & 63);
    EXPECT_EQ(CUpdateNotifier::registryBucket(nullptr), expected);
}

TEST(UpdateNotifier, NotifiesListenersOfTheKeyInAddressOrder) {
    CUpdateNotifier n;
    std::vector<const CUpdateRecord*> calls;
    std::vector<RecordingListener*> order;
    RecordingListener* ls[3];
    for (auto*& l : ls) {
        l = new RecordingListener(&calls);
        l->order = &order;
    }
    ls[0]->listen(&n, &keyA);
    ls[1]->listen(&n, &keyA);
    ls[2]->listen(&n, &keyB);

    CUpdateRecord r{nullptr, n.getKeyId(&keyA)};
    n.notify(&r);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], &r);
    // Calls follow the listeners' addresses, not the order of registration, and the heap need not
    // hand out rising addresses.
    EXPECT_LT(reinterpret_cast<uintptr_t>(order[0]), reinterpret_cast<uintptr_t>(order[1]));

    calls.clear();
    CUpdateRecord none{nullptr, 12345};
    n.notify(&none);
    EXPECT_TRUE(calls.empty());
    for (auto* l : ls) delete l;
}

TEST(UpdateNotifier, NullRecordNotifiesKeyZero) {
    CUpdateNotifier n;
    std::vector<const CUpdateRecord*> calls;
    RecordingListener l(&calls);
    l.listen(&n, nullptr);
    EXPECT_EQ(l.keyId(), 0);
    // A null record counts as key id 0, the id of the null key, and is passed on as null, so an
    // update method has to cope with it.
    n.notify(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], nullptr);
}

TEST(UpdateNotifier, ListenMovesAndDetaches) {
    CUpdateNotifier n;
    std::vector<const CUpdateRecord*> calls;
    RecordingListener l(&calls);
    l.listen(&n, &keyA);
    EXPECT_EQ(n.listenerCount(n.getKeyId(&keyA)), 1);
    // Listening again moves the listener: it leaves the old key before counting under the new one,
    // so it is never registered twice.
    l.listen(&n, &keyB);
    EXPECT_EQ(n.listenerCount(n.getKeyId(&keyA)), 0);
    EXPECT_EQ(n.listenerCount(n.getKeyId(&keyB)), 1);
    // A null notifier detaches the listener without attaching it anywhere else.
    l.listen(nullptr, nullptr);
    EXPECT_EQ(l.notifier(), nullptr);
    EXPECT_EQ(n.listenerCount(n.getKeyId(&keyB)), 0);
    CUpdateRecord r{nullptr, n.getKeyId(&keyB)};
    n.notify(&r);
    EXPECT_TRUE(calls.empty());
}

TEST(UpdateNotifier, NotifierDestroyedFirst) {
    std::vector<const CUpdateRecord*> calls;
    RecordingListener l(&calls);
    {
        CUpdateNotifier n;
        l.listen(&n, &keyA);
        EXPECT_TRUE(CUpdateNotifier::isRegistered(&n));
    }
    // The dying notifier must clear the pointer its listeners hold, or the later detach would
    // reach into a destroyed object.
    EXPECT_EQ(l.notifier(), nullptr);
    EXPECT_TRUE(calls.empty());
    l.listen(nullptr, nullptr);  // nothing to detach
}

namespace {

// Maps every address to 77, which shows that listen obtains the id through this virtual method.
struct KeyedNotifier : CUpdateNotifier {
    int64_t getKeyId(const void*) override { return 77; }
};

struct Renotifier : CUpdateListener {
    CUpdateNotifier* n;
    int calls = 0;
    void update(const CUpdateRecord* r) override {
        // Sends a second notification only from the first call, which rules out endless recursion.
        // Id 78 has no listener, so the count stays at 1.
        if (++calls == 1 && r && r->keyId == 77) {
            CUpdateRecord again{nullptr, 78};
            n->notify(&again);  // recursive mutex: may notify again
        }
    }
};

}  // namespace

TEST(UpdateNotifier, KeyIdsAndReentrantNotify) {
    KeyedNotifier n;
    Renotifier a;
    a.n = &n;
    a.listen(&n, &keyA);
    EXPECT_EQ(a.keyId(), 77);
    CUpdateRecord r{nullptr, 77};
    n.notify(&r);
    EXPECT_EQ(a.calls, 1);
}

TEST(UpdateNotifier, ConcurrentDestructionIsSafe) {
    // Notifier and listeners destroyed on different threads at the same time;
    // run under the address and thread sanitizer builds.
    for (int round = 0; round < 200; ++round) {
        auto* n = new CUpdateNotifier;
        std::vector<const CUpdateRecord*> calls;
        std::vector<RecordingListener*> ls;
        for (int i = 0; i < 4; ++i) {
            ls.push_back(new RecordingListener(&calls));
            ls.back()->listen(n, &keyA);
        }
        // Both threads spin on this flag so that the two deletions start as close together as
        // possible.
        std::atomic<bool> go{false};
        std::thread a([&] {
            while (!go) {
            }
            delete n;
        });
        std::thread b([&] {
            while (!go) {
            }
            for (auto* l : ls) delete l;
        });
        go = true;
        // Both joins must come before the round ends, since the threads use its local variables by
        // reference.
        a.join();
        b.join();
    }
}
