#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Audio/AllocCounter.h"
#include "Core/CThread.h"
#include "EventTestUtil.h"

using namespace qel;
using namespace qeltest;

using Lines = std::vector<std::string>;

namespace {

// A bridge that keeps the sets posted to it.
struct CKeepSets : CObjectEventBridge {
    CErrorTrace* postEvent(const CAttrMap& a) override {
        posted.push_back(a);
        return nullptr;
    }
    std::vector<CAttrMap> posted;
};

}  // namespace

TEST_F(EventTreeTest, SameThreadListenersRunDuringTheSendInIdentityOrder) {
    // Registration is by name: the listeners come before their sender.
    CObject* later = nullptr;
    std::vector<CObject*> ls = makeListeners(ui, {"a", "b", "c"});
    for (CObject* l : ls) l->listenObject("late", "go", "hit");
    ls[1]->listenObject("late", "other", "plain");

    later = make(root, "core:object", "late");
    EXPECT_EQ(takeAll(send(later, "go", "1")), "");
    Lines expected;
    for (CObject* l : ls) expected.push_back(name(l) + " hit go 1");
    EXPECT_EQ(calls(), expected);

    calls().clear();
    EXPECT_EQ(takeAll(later->sendEvent("other", false)), "");
    EXPECT_EQ(calls(), (Lines{name(ls[1]) + " plain"}));
    EXPECT_EQ(loop.runOnePass(), 0);  // nothing went through the bridge
}

TEST_F(EventTreeTest, SendSetsSenderAndEventNameInTheCallersAttributes) {
    CObject* l = make(ui, "test:listener", "l");
    l->listenObject("src", "go", "hit");
    CAttrMap a;
    EXPECT_EQ(takeAll(src->sendEvent("go", &a, false)), "");
    EXPECT_EQ(utf8(a.getString("sender")), "src");
    EXPECT_EQ(utf8(a.getString("event-name")), "go");
    // Without listeners nothing is touched and nothing fails.
    CAttrMap none;
    EXPECT_EQ(takeAll(l->sendEvent("go", &none, false)), "");
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(EventTreeTest, UnknownHandlerIsLoggedAndNotRegistered) {
    CLogCapture log;
    CObject* l = make(ui, "test:listener", "l");
    l->listenObject("src", "go", "no-such-handler");
    EXPECT_EQ(log.lines, (Lines{"Event handler 'no-such-handler' not found in listenObject(). // ui.l"}));
    EXPECT_EQ(root->getEventServer()->channelCount(), 0);
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_TRUE(calls().empty());
}

TEST_F(EventTreeTest, SecondRegistrationKeepsTheFirstHandler) {
    CObject* l = make(ui, "test:listener", "l");
    l->listenObject("src", "go", "hit");
    l->listenObject("src", "go", "plain");
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_EQ(calls(), (Lines{"l hit go 1"}));
}

TEST_F(EventTreeTest, ListenerWithoutBridgeHostIsSkipped) {
    CObject* outside = make(root, "test:listener", "outside");
    CObject* inside = make(ui, "test:listener", "inside");
    outside->listenObject("src", "go", "hit");
    inside->listenObject("src", "go", "hit");
    EXPECT_EQ(outside->findEventBridge(), nullptr);
    EXPECT_EQ(inside->findEventBridge(), ui);
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_EQ(takeAll(send(src, "go", "2", true)), "");
    loop.runOnePass();
    EXPECT_EQ(calls(), (Lines{"inside hit go 1", "inside hit go 2"}));
}

TEST_F(EventTreeTest, ABridgeSetBetweenSendsTakesTheNextSend) {
    // The server keeps each listener's bridge host between sends: a bridge
    // set in between changes where the next send goes.
    struct CKeep : CObjectEventBridge {
        CErrorTrace* postEvent(const CAttrMap& a) override {
            posted.push_back(utf8(a.getString("seq")));
            return nullptr;
        }
        std::vector<std::string> posted;
    };
    CObject* mid = make(ui, "core:object", "mid");
    CObject* l = make(mid, "test:listener", "l");
    l->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_EQ(calls(), (Lines{"l hit go 1"}));

    CKeep* keep = new CKeep();
    mid->setEventBridge(keep, platform::threadSelf());
    EXPECT_EQ(takeAll(send(src, "go", "2", true)), "");
    EXPECT_EQ(keep->posted, (std::vector<std::string>{"2"}));
    loop.runOnePass();
    EXPECT_EQ(calls(), (Lines{"l hit go 1"}));

    // Outside every bridge host a listener is skipped until its owner
    // becomes one.
    CObject* outside = make(root, "core:object", "outside");
    CObject* o = make(outside, "test:listener", "o");
    o->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "3", true)), "");
    CKeep* other = new CKeep();
    outside->setEventBridge(other, platform::threadSelf());
    EXPECT_EQ(takeAll(send(src, "go", "4", true)), "");
    EXPECT_EQ(keep->posted, (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(other->posted, (std::vector<std::string>{"4"}));
}

TEST_F(EventTreeTest, PostedOnlyReachesSameThreadListenersThroughTheBridge) {
    CObject* l = make(ui, "test:listener", "l");
    l->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "1", true)), "");
    EXPECT_TRUE(calls().empty());
    auto* bridge = static_cast<CUIEventBridge*>(ui->getEventBridge());
    EXPECT_EQ(bridge->queuedCount(), 1);
    EXPECT_EQ(loop.runOnePass(), 1);
    EXPECT_EQ(calls(), (Lines{"l hit go 1"}));
    EXPECT_EQ(bridge->queuedCount(), 0);
}

TEST_F(EventTreeTest, PostedEventCarriesTheListenerFields) {
    // A bridge that keeps the sets shows what the server wrote.
    CObject* host = make(root, "core:object", "host");
    CKeepSets* keep = new CKeepSets();
    host->setEventBridge(keep, platform::threadSelf());
    CObject* l = make(host, "test:listener", "l");
    l->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "7", true)), "");
    ASSERT_EQ(keep->posted.size(), 1u);
    const CAttrMap& a = keep->posted[0];
    EXPECT_EQ(utf8(a.getString("sender")), "src");
    EXPECT_EQ(utf8(a.getString("event-name")), "go");
    EXPECT_EQ(utf8(a.getString("listener")), "host.l");
    EXPECT_EQ(a.getInt("listener-id", -1), l->getObjectNumber());
    EXPECT_EQ(utf8(a.getString("listener-proc")), "hit");
    EXPECT_EQ(utf8(a.getString("seq")), "7");
}

TEST_F(EventTreeTest, SendWithoutAttributesGivesThoseWhoReadThemSenderAndEventName) {
    // Listeners that take no attributes come before, between and after those
    // that read them; sent directly and through the bridge (posted only),
    // where one more listens behind a bridge that keeps the sets.
    std::vector<CObject*> ls = makeListeners(ui, {"a", "b", "c", "d", "e"});
    const char* handlers[] = {"plain", "hit", "plain", "hit", "plain"};
    for (size_t i = 0; i < ls.size(); ++i) ls[i]->listenObject("src", "go", handlers[i]);
    Lines expected;
    for (size_t i = 0; i < ls.size(); ++i) expected.push_back(name(ls[i]) + (i % 2 ? " hit go " : " plain"));

    EXPECT_EQ(takeAll(src->sendEvent("go", false)), "");
    EXPECT_EQ(calls(), expected);

    calls().clear();
    CObject* host = make(root, "core:object", "host");
    CKeepSets* keep = new CKeepSets();
    host->setEventBridge(keep, platform::threadSelf());
    make(host, "test:listener", "far")->listenObject("src", "go", "plain");
    EXPECT_EQ(takeAll(src->sendEvent("go", true)), "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(loop.runOnePass(), int(ls.size()));
    EXPECT_EQ(calls(), expected);
    ASSERT_EQ(keep->posted.size(), 1u);
    EXPECT_EQ(utf8(keep->posted[0].getString("sender")), "src");
    EXPECT_EQ(utf8(keep->posted[0].getString("event-name")), "go");
    EXPECT_EQ(utf8(keep->posted[0].getString("listener")), "host.far");
}

TEST_F(EventTreeTest, ResendFromAHandlerRunsAfterTheRemainingListeners) {
    std::vector<CObject*> ls = makeListeners(ui, {"a", "b", "c"});
    ls[0]->listenObject("src", "go", "resend");
    ls[1]->listenObject("src", "go", "hit");
    ls[2]->listenObject("src", "go", "hit");
    CTestListener::resendFrom = src;
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    // The remaining calls of the first send also keep the first send's attributes.
    EXPECT_EQ(calls(), (Lines{name(ls[0]) + " resend go 1", name(ls[1]) + " hit go 1", name(ls[2]) + " hit go 1",
                              name(ls[0]) + " resend go 2", name(ls[1]) + " hit go 2", name(ls[2]) + " hit go 2"}));
}

TEST_F(EventTreeTest, HandlerErrorReturnsToTheSenderAndLeavesTheRestQueued) {
    std::vector<CObject*> ls = makeListeners(ui, {"a", "b", "c"});
    ls[0]->listenObject("src", "go", "fail");
    ls[1]->listenObject("src", "go", "hit");
    ls[2]->listenObject("src", "go", "hit");
    CTestListener::failures = 1;
    CErrorTrace* e = send(src, "go", "1");
    ASSERT_NE(e, nullptr);
    std::string all = takeAll(e);
    EXPECT_EQ(all.substr(0, all.find('\n')), "listener failed");
    EXPECT_NE(all.find("Sources/Core/CObject.cpp( "), std::string::npos) << all;
    EXPECT_NE(all.find(" // src\n"), std::string::npos) << all;
    EXPECT_EQ(calls(), (Lines{name(ls[0]) + " fail go 1"}));

    // The next send from this thread first makes the calls left over, with
    // the attributes of the send that queued them.
    calls().clear();
    EXPECT_EQ(takeAll(send(src, "go", "2")), "");
    EXPECT_EQ(calls(), (Lines{name(ls[1]) + " hit go 1", name(ls[2]) + " hit go 1", name(ls[0]) + " fail go 2",
                              name(ls[1]) + " hit go 2", name(ls[2]) + " hit go 2"}));
}

TEST_F(EventTreeTest, ListenerDestroyedDuringASendIsNotCalled) {
    std::vector<CObject*> ls = makeListeners(ui, {"a", "b", "c"});
    ls[0]->listenObject("src", "go", "kill");
    ls[1]->listenObject("src", "go", "hit");
    ls[2]->listenObject("src", "go", "hit");
    CTestListener::victim = ls[2];
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_EQ(calls(), (Lines{name(ls[0]) + " kill go 1", name(ls[1]) + " hit go 1"}));
}

TEST_F(EventTreeTest, UnlistenInsideASendCancelsOnlyThatEventsCalls) {
    std::vector<CObject*> ls = makeListeners(ui, {"a", "b"});
    ls[0]->listenObject("src", "go", "drop");
    ls[1]->listenObject("src", "go", "hit");
    ls[1]->listenObject("src", "other", "plain");
    // b stops listening to "other" while its "go" call is queued: that call
    // is still made. Then a cancels b's "go" registration itself.
    CTestListener::dropWho = ls[1];
    CTestListener::dropSender = "src";
    CTestListener::dropEvent = "other";
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_EQ(calls(), (Lines{name(ls[0]) + " drop go 1", name(ls[1]) + " hit go 1"}));

    calls().clear();
    CTestListener::dropEvent = "go";
    CTestListener::dropWho = ls[1];
    EXPECT_EQ(takeAll(send(src, "go", "2")), "");
    EXPECT_EQ(calls(), (Lines{name(ls[0]) + " drop go 2"}));
}

TEST_F(EventTreeTest, BridgedEventForAGoneListenerIsDropped) {
    CObject* a = make(ui, "test:listener", "a");
    a->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "1", true)), "");
    EXPECT_EQ(takeAll(send(src, "go", "2", true)), "");
    // Destroyed, and its name taken by a new listener with another number.
    a->destroy();
    CObject* again = make(ui, "test:listener", "a");
    ASSERT_EQ(utf8(again->getFullName()), "ui.a");
    again->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "3", true)), "");
    loop.runOnePass();
    EXPECT_EQ(calls(), (Lines{"a hit go 3"}));
}

TEST_F(EventTreeTest, UnlistenAndDestroyDropTheRegistrations) {
    CObject* a = make(ui, "test:listener", "a");
    CObject* b = make(ui, "test:listener", "b");
    a->listenObject("src", "go", "hit");
    a->listenObject("src", "other", "plain");
    b->listenObject("src", "go", "hit");
    b->listenObject("elsewhere", "go", "hit");
    CNotifyServer* server = root->getEventServer();
    EXPECT_EQ(server->channelCount(), 2);

    a->unlistenObject("src", "go");
    EXPECT_EQ(takeAll(send(src, "go", "1")), "");
    EXPECT_EQ(takeAll(send(src, "other", "1")), "");
    EXPECT_EQ(calls(), (Lines{"b hit go 1", "a plain"}));

    b->destroy();
    a->detachAll();
    EXPECT_EQ(server->channelCount(), 0);
    calls().clear();
    EXPECT_EQ(takeAll(send(src, "go", "2")), "");
    EXPECT_EQ(takeAll(send(src, "other", "2")), "");
    EXPECT_TRUE(calls().empty());
}

// A sender keeps the channel its last send found: each step below first
// sends once (the channel is kept), then changes the listeners of the sender
// or of another one (channels come and go), then sends again.
TEST_F(EventTreeTest, AKeptChannelFollowsListenersThatComeAndGo) {
    CObject* a = make(ui, "test:listener", "a");
    CObject* b = make(ui, "test:listener", "b");
    struct Step {
        const char* what;
        std::function<void()> change;
        Lines heard;  // by the send after the change
    };
    const Step steps[] = {
        {"the first listener", [&] { a->listenObject("src", "go", "hit"); }, {"a hit go 2"}},
        {"another sender's listener", [&] { b->listenObject("elsewhere", "go", "hit"); }, {"a hit go 2"}},
        {"the last listener gone", [&] { a->unlistenObject("src", "go"); }, {}},
        {"a listener again", [&] { b->listenObject("src", "go", "plain"); }, {"b plain"}},
        {"its listener destroyed", [&] { b->destroy(); }, {}},
        {"listeners of both senders",
         [&] {
             a->listenObject("src", "go", "hit");
             a->listenObject("elsewhere", "go", "plain");
         },
         {"a hit go 2"}},
        {"another sender's channel gone", [&] { a->unlistenObject("elsewhere", "go"); }, {"a hit go 2"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(takeAll(send(src, "go", "1")), "");
        calls().clear();
        step.change();
        EXPECT_EQ(takeAll(send(src, "go", "2")), "");
        EXPECT_EQ(calls(), step.heard);
        calls().clear();
    }
}

TEST_F(EventTreeTest, UnboundHandlerOfABridgedEventIsReportedThroughTheLog) {
    // The bridge's delivery runs "listener-proc" as an event of the listener.
    CObject* a = make(ui, "test:listener", "a");
    CAttrMap ev;
    ev.setString("listener", "ui.a");
    ev.setInt("listener-id", a->getObjectNumber());
    ev.setString("listener-proc", "nope");
    CErrorTrace* e = static_cast<CObjectEventBridgeHandler*>(ui)->onEvent(&ev);
    std::string all = takeAll(e);
    EXPECT_EQ(all.substr(0, all.find('\n')), "Unknown event 'nope'.");

    CLogCapture log;
    ASSERT_EQ(static_cast<CUIEventBridge*>(ui->getEventBridge())->postEvent(ev), nullptr);
    loop.runOnePass();
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "Unknown event 'nope'.");
}

TEST_F(EventTreeTest, SendToTreePostsAndIgnoresAGoneTree) {
    CObject* a = make(ui, "test:listener", "a");
    a->listenObject("dialog", "result", "hit");
    CAttrMap r;
    r.setString("seq", "5");
    EXPECT_EQ(takeAll(CNotifyServer::sendToTree(root->getTreeId(), "dialog", "result", &r)), "");
    EXPECT_TRUE(calls().empty());  // posted, even on the bridge's thread
    loop.runOnePass();
    EXPECT_EQ(calls(), (Lines{"a hit result 5"}));

    CObject* other = new CObject();
    other->initRoot(new CNotifyServer());
    const int32_t goneId = other->getTreeId();
    other->destroy();
    EXPECT_EQ(takeAll(CNotifyServer::sendToTree(goneId, "dialog", "result", nullptr)), "");
}

TEST_F(EventTreeTest, ReleaseChildBridgedDestroysOnTheBridgeThread) {
    CObject* box = make(ui, "core:object", "box");
    CObject* item = make(box, "test:recorder", "item");
    item->releaseChildBridged();
    EXPECT_EQ(box->getChildCount(), 1);
    loop.runOnePass();
    EXPECT_EQ(box->getChildCount(), 0);
    EXPECT_EQ(journal(), (Lines{"~ui.box.item"}));
}

TEST_F(EventTreeTest, BridgeDestroyedWithQueuedEventsDropsThem) {
    CObject* a = make(ui, "test:listener", "a");
    a->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "1", true)), "");
    ui->destroy();
    ui = nullptr;
    EXPECT_EQ(loop.runOnePass(), 1);  // the wake-up runs and finds nothing
    EXPECT_TRUE(calls().empty());
}

TEST_F(EventTreeTest, HandlerDestroyingTheBridgeStopsTheRestOfTheBatch) {
    // "kill" destroys the bridge host itself; the second event is dropped.
    CObject* a = make(ui, "test:listener", "a");
    a->listenObject("src", "go", "kill");
    CTestListener::victim = ui;
    EXPECT_EQ(takeAll(send(src, "go", "1", true)), "");
    EXPECT_EQ(takeAll(send(src, "go", "2", true)), "");
    loop.runOnePass();
    ui = nullptr;
    EXPECT_EQ(calls(), (Lines{"a kill go 1"}));
}

TEST_F(EventTreeTest, ClassIdsOfTheEventService) {
    EXPECT_NE(dynamic_cast<CStdEventBridge*>(ui), nullptr);
    EXPECT_NE(dynamic_cast<CUIEventBridge*>(ui->getEventBridge()), nullptr);
    EXPECT_EQ(ui->getBridgeThread(), platform::kMainThreadRole);
    const CCreatorEntry* bridge = findCreator("ui:ui-event-bridge");
    ASSERT_NE(bridge, nullptr);
    EXPECT_NE(bridge->info->eventHandlers.get("release-child-bridged"), nullptr);
    ASSERT_NE(findCreator("core:timer"), nullptr);
}

// Cross-thread sends: each sender's events arrive on the bridge's thread in
// the order sent, while other listeners come and go on that thread.
TEST_F(EventTreeTest, SendsFromOtherThreadsArriveInOrderOnTheBridgeThread) {
    CObject* s1 = make(root, "core:object", "s1");
    CObject* s2 = make(root, "core:object", "s2");
    CObject* a = make(ui, "test:listener", "a");
    a->listenObject("s1", "go", "hit");
    a->listenObject("s2", "go", "hit");
    constexpr int kCount = 400;
    std::atomic<int> failed{0};
    auto sender = [&](CObject* from) {
        for (int i = 0; i < kCount; ++i) {
            CAttrMap m;
            m.setString("seq", CString::fromInt(i));
            CErrorTrace* e = from->sendEvent("go", &m, false);
            if (e) {
                ++failed;
                errorTraceFree(e);
            }
        }
    };
    std::thread t1(sender, s1);
    std::thread t2(sender, s2);
    for (int i = 0; i < 200; ++i) {
        // Listeners come and go meanwhile: registered, unregistered, or
        // destroyed with events still posted for them.
        CObject* b = make(ui, "test:listener", "b");
        b->listenObject("s1", "go", "plain");
        loop.runOnePass();
        if (i % 2) b->unlistenObject("s1", "go");
        b->destroy();
    }
    t1.join();
    t2.join();
    loop.runOnePass();
    EXPECT_EQ(failed.load(), 0);

    // Sort a's calls by sender through the "sender" attribute order: the
    // listener records "a hit go <seq>"; per sender the seq must rise.
    std::vector<int> seen;
    for (const std::string& c : calls())
        if (c.rfind("a hit go ", 0) == 0) seen.push_back(std::stoi(c.substr(9)));
    ASSERT_EQ(seen.size(), 2u * kCount);
    // Two interleaved rising runs 0..kCount-1: each value appears twice and
    // a value's second appearance never precedes a smaller value's first of
    // the same run. Count rises per run greedily.
    std::vector<int> next(2, 0);
    for (int v : seen) {
        if (next[0] == v)
            ++next[0];
        else if (next[1] == v)
            ++next[1];
        else
            ADD_FAILURE() << "out of order: " << v;
    }
    EXPECT_EQ(next[0], kCount);
    EXPECT_EQ(next[1], kCount);
}

// A bridge built on one thread serves the main-thread role, not that thread:
// a later send from another thread holding the lock calls the listener at once.
TEST_F(ProductionLoopTest, BridgeServesTheMainThreadRoleNotItsBuilder) {
    CObject* root = nullptr;
    CObject* src = nullptr;
    std::thread builder([&] {
        platform::CMainThreadGuard role;
        CObject* ui = nullptr;
        root = newTree(&ui);
        src = make(root, "core:object", "src");
        make(ui, "test:thread-probe", "probe")->listenObject("src", "go", "go");
    });
    builder.join();
    platform::CMainThreadGuard role;
    EXPECT_EQ(takeAll(src->sendEvent("go", false)), "");
    EXPECT_EQ(CThreadProbe::gos.load(), 1);  // during the send, not posted
    root->destroy();
}

// Events queued for a bridge, one of them being delivered on the loop's
// thread, while the tree is destroyed: the delivery finishes first and
// nothing reaches the destroyed tree afterwards.
TEST_F(ProductionLoopTest, BridgeDestroyedWhileDeliveringNeverReachesTheGoneTree) {
    CThreadProbe::spinMicros = 200;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int round = 0;
    for (; round < 400 && std::chrono::steady_clock::now() < end; ++round) {
        CObject* root = nullptr;
        {
            platform::CMainThreadGuard role;
            CObject* ui = nullptr;
            root = newTree(&ui);
            CObject* src = make(root, "core:object", "src");
            make(ui, "test:thread-probe", "probe")->listenObject("src", "go", "go");
            CThreadProbe::started = false;
            for (int i = 0; i < 8; ++i) {
                CAttrMap a;
                a.setInt("round", round);
                EXPECT_EQ(takeAll(src->sendEvent("go", &a, true)), "");
            }
        }
        // Destroy while the first delivery runs (or before any when the
        // loop is late).
        waitFor([] { return CThreadProbe::started.load(); }, 0.002);
        platform::CMainThreadGuard role;
        CThreadProbe::destroyedRound = round;
        root->destroy();
    }
    EXPECT_TRUE(drain());
    EXPECT_GT(CThreadProbe::gos.load(), 0) << round << " rounds";
    EXPECT_EQ(CThreadProbe::afterDestroy.load(), 0);
    EXPECT_EQ(CThreadProbe::outsideRole.load(), 0);
}

// Calls left queued by a failing send in the main-thread role are made by the
// next send in that role, whichever thread holds it then.
TEST_F(ProductionLoopTest, CallsLeftQueuedInTheRoleRunAtItsNextSend) {
    CObject* root = nullptr;
    CObject* src = nullptr;
    std::vector<CObject*> ls;
    calls().clear();
    CTestListener::failures = 1;
    std::thread first([&] {
        platform::CMainThreadGuard role;
        CObject* ui = nullptr;
        root = newTree(&ui);
        src = make(root, "core:object", "src");
        ls = {make(ui, "test:listener", "a"), make(ui, "test:listener", "b")};
        std::sort(ls.begin(), ls.end());
        ls[0]->listenObject("src", "go", "fail");
        ls[1]->listenObject("src", "go", "hit");
        CAttrMap a;
        a.setString("seq", "1");
        EXPECT_NE(takeAll(src->sendEvent("go", &a, false)), "");
    });
    first.join();
    platform::CMainThreadGuard role;
    CAttrMap a;
    a.setString("seq", "2");
    EXPECT_EQ(takeAll(src->sendEvent("go", &a, false)), "");
    const std::string n0 = utf8(ls[0]->getName()), n1 = utf8(ls[1]->getName());
    EXPECT_EQ(calls(), (Lines{n0 + " fail go 1", n1 + " hit go 1", n0 + " fail go 2", n1 + " hit go 2"}));
    root->destroy();
}

// ---------------------------------------------------------------------------
// The interface bridge on its own: a host that records every set it gets.

namespace {

// Receives a bridge's events: notes "k=v ..." of each set; can fail, post
// again or destroy the bridge from inside a delivery.
class CRecordingHost : public CObjectEventBridgeHandler {
public:
    CErrorTrace* onEvent(CAttrMap* attrs) override {
        std::string line;
        for (const auto& n : *attrs) line += (line.empty() ? "" : " ") + utf8(n.key) + "=" + utf8(n.value.getString());
        seen.push_back(line);
        if (repost) {
            CAttrMap again;
            again.setString("seq", "again");
            EXPECT_EQ(repost->postEvent(again), nullptr);
            repost = nullptr;
        }
        if (victim) {
            delete victim;
            victim = nullptr;
        }
        if (attrs->getInt("fail") == 1) return QEL_ERROR("handler failed");
        return nullptr;
    }

    Lines seen;
    CUIEventBridge* repost = nullptr;
    CUIEventBridge* victim = nullptr;
};

CAttrMap event(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CAttrMap a;
    for (const auto& e : entries) a.setText(e.first, e.second);
    return a;
}

}  // namespace

class UIBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::mainThreadLock();
        previousLoop = platform::setMainLoop(&loop);
        host = new CRecordingHost();
        bridge = new CUIEventBridge(host);
    }
    void TearDown() override {
        delete bridge;
        loop.runOnePass();
        delete host;
        platform::setMainLoop(previousLoop);
        platform::mainThreadUnlock();
    }
    void post(CUIEventBridge* b, const CAttrMap& a) { EXPECT_EQ(b->postEvent(a), nullptr); }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
    CRecordingHost* host = nullptr;
    CUIEventBridge* bridge = nullptr;
};

TEST_F(UIBridgeTest, EventsPostedFromAWorkerRunOneLoopCallEachInOrderWithTheirOwnSets) {
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            auto* a = new CAttrMap(event({{"seq", std::to_string(i).c_str()}}));
            if (i == 1) a->setText("path", "/a/path/long/enough/to/leave/the/inline/room/of/a/string");
            post(bridge, *a);
            delete a;  // the poster frees its set at once
        }
    });
    worker.join();
    EXPECT_TRUE(host->seen.empty());
    EXPECT_EQ(bridge->queuedCount(), 3);
    EXPECT_EQ(loop.runOnePass(), 3);
    EXPECT_EQ(host->seen,
              (Lines{"seq=0", "path=/a/path/long/enough/to/leave/the/inline/room/of/a/string seq=1", "seq=2"}));
    EXPECT_EQ(bridge->queuedCount(), 0);
}

TEST_F(UIBridgeTest, AReusedRecordCarriesOnlyTheNewSet) {
    // Same names (values assigned in place), other names, fewer, more.
    const std::vector<CAttrMap> sets = {
        event({{"a", "1"}, {"b", "a text longer than the inline room of a string"}}),
        event({{"a", "2"}, {"b", "short"}}),
        event({{"a", "3"}, {"c", "x"}}),
        event({{"c", "y"}}),
        event({{"a", "4"}, {"b", "5"}, {"c", "6"}}),
        CAttrMap(),
    };
    for (const CAttrMap& s : sets) {
        post(bridge, s);
        loop.runOnePass();
    }
    EXPECT_EQ(host->seen, (Lines{"a=1 b=a text longer than the inline room of a string", "a=2 b=short", "a=3 c=x",
                                 "c=y", "a=4 b=5 c=6", ""}));
}

TEST_F(UIBridgeTest, BridgeDestroyedBeforeTheLoopTurnsRunsNothing) {
    post(bridge, event({{"seq", "1"}}));
    post(bridge, event({{"seq", "2"}}));
    delete bridge;
    bridge = nullptr;
    EXPECT_EQ(loop.runOnePass(), 2);  // both calls run and find nothing
    EXPECT_TRUE(host->seen.empty());
}

TEST_F(UIBridgeTest, EachBridgeDeliversOnlyItsOwnEvents) {
    CRecordingHost* otherHost = new CRecordingHost();
    CUIEventBridge* other = new CUIEventBridge(otherHost);
    post(bridge, event({{"to", "first"}}));
    post(other, event({{"to", "second"}}));
    post(bridge, event({{"to", "first-again"}}));
    delete other;  // drops its own event only
    loop.runOnePass();
    EXPECT_EQ(host->seen, (Lines{"to=first", "to=first-again"}));
    EXPECT_TRUE(otherHost->seen.empty());
    delete otherHost;
}

TEST_F(UIBridgeTest, HandlerErrorIsLoggedWithTheBridgeLocationAndTheNextEventRuns) {
    CLogCapture log;
    post(bridge, event({{"fail", "1"}, {"seq", "1"}}));
    post(bridge, event({{"seq", "2"}}));
    EXPECT_EQ(loop.runOnePass(), 2);
    EXPECT_EQ(host->seen, (Lines{"fail=1 seq=1", "seq=2"}));
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "handler failed");
    EXPECT_EQ(log.lines[1].rfind("tests/Core/CEventBridge_test.cpp( ", 0), 0u) << log.lines[1];
    EXPECT_EQ(log.lines[2].rfind("Sources/UI/CUIEventBridge( ", 0), 0u) << log.lines[2];
}

TEST_F(UIBridgeTest, AnIdThatIsNotPendingRunsNothing) {
    post(bridge, event({{"seq", "1"}}));
    for (int32_t id : {0, -1}) EXPECT_EQ(bridge->runPostedEvents(id), nullptr);  // never given
    EXPECT_TRUE(host->seen.empty());
    EXPECT_EQ(bridge->queuedCount(), 1);
    loop.runOnePass();
    EXPECT_EQ(host->seen, (Lines{"seq=1"}));
}

TEST_F(UIBridgeTest, RunningByHandRunsWhatWasPendingAndLeavesTheLoopNothing) {
    host->repost = bridge;  // the first delivery posts one more
    post(bridge, event({{"seq", "1"}}));
    post(bridge, event({{"seq", "2"}}));
    bridge->runPostedEvents();
    EXPECT_EQ(host->seen, (Lines{"seq=1", "seq=2"}));
    EXPECT_EQ(bridge->queuedCount(), 1);  // posted during the call: waits
    EXPECT_EQ(loop.runOnePass(), 3);
    EXPECT_EQ(host->seen, (Lines{"seq=1", "seq=2", "seq=again"}));
}

TEST_F(UIBridgeTest, HandlerDestroyingItsBridgeDropsTheRest) {
    for (bool byHand : {false, true}) {
        SCOPED_TRACE(byHand ? "by hand" : "by the loop");
        host->seen.clear();
        host->victim = bridge;
        post(bridge, event({{"seq", "1"}}));
        post(bridge, event({{"seq", "2"}}));
        if (byHand)
            bridge->runPostedEvents();
        else
            loop.runOnePass();
        loop.runOnePass();
        EXPECT_EQ(host->seen, (Lines{"seq=1"}));
        bridge = new CUIEventBridge(host);
    }
}

TEST_F(UIBridgeTest, DestroyingABridgeEmptiesTheIdleWorkers) {
    struct CNoJob : CWorkerThread {
        CErrorTrace* run() override { return nullptr; }
    };
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 2; ++i) ASSERT_EQ(pool.acquireThread(new CNoJob()), nullptr);
        pool.startAll();
        EXPECT_EQ(pool.wait(), nullptr);
    }
    ASSERT_GE(CWorkerThreadPool::idleCount(), 2);
    delete bridge;
    bridge = nullptr;
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 0);
}

TEST_F(UIBridgeTest, SteadyPostingAllocatesNothing) {
    const CAttrMap set = event({{"event-name", "value-changed"},
                                {"listener", "ui.editor.main-panel.value-display"},
                                {"listener-proc", "on-value-changed"},
                                {"value", "0.25"}});
    constexpr int kBurst = 12;
    for (int round = 0; round < 3; ++round) {  // warm-up: records, their texts and the loop's queue
        for (int i = 0; i < kBurst; ++i) post(bridge, set);
        loop.runOnePass();
    }
    const int64_t start = alloccount::threadCount();
    for (int i = 0; i < kBurst; ++i) post(bridge, set);
    EXPECT_EQ(alloccount::threadCount() - start, 0);
    loop.runOnePass();  // the test host keeps copies of what it sees
    EXPECT_EQ(host->seen.size(), 4u * kBurst);
}

TEST_F(EventTreeTest, DetachAllOfTheBridgeObjectDropsItsQueuedEvents) {
    CObject* a = make(ui, "test:listener", "a");
    a->listenObject("src", "go", "hit");
    EXPECT_EQ(takeAll(send(src, "go", "1", true)), "");
    auto* bridge = static_cast<CUIEventBridge*>(ui->getEventBridge());
    ASSERT_EQ(bridge->queuedCount(), 1);
    ui->detachAll();
    EXPECT_EQ(bridge->queuedCount(), 0);
    loop.runOnePass();
    EXPECT_TRUE(calls().empty());
    // The bridge itself still works.
    CAttrMap ev;
    ev.setString("listener", "ui.a");
    ev.setInt("listener-id", a->getObjectNumber());
    ev.setString("listener-proc", "hit");
    ev.setString("seq", "2");
    ASSERT_EQ(bridge->postEvent(ev), nullptr);
    loop.runOnePass();
    EXPECT_EQ(calls(), (Lines{"a hit  2"}));
}
