// Drives the process's main loop from a host's Linux run loop while one is
// offered, else from the loop's own thread. Offers come from an instance's
// host context (for its whole life) and from an open editor's frame; the
// oldest usable offer drives, and when it is withdrawn the next one, or the
// loop's own thread, takes over. Timers stay in the main loop, so a hand-over
// neither loses nor doubles a tick.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstView.h"
#include "platform/MainLoop.h"

namespace qel {
namespace vst {

class CVstLoopDriver {
public:
    // How often the host's loop runs a pass; the loop's wake-up descriptor
    // brings posted work sooner.
    static constexpr Linux::TimerInterval kTimerMs = 10;

    static CVstLoopDriver& get();

    // Offers `loop` on behalf of `owner` (one offer per owner; a new one
    // replaces the old). False when the loop refuses our timer (a validator's
    // dummy loop), and then nothing is kept.
    bool offer(const void* owner, Linux::IRunLoop* loop);
    // Offers the run loop that `host` (a context or a frame) answers; without
    // one, the owner's earlier offer is withdrawn.
    bool offerFrom(const void* owner, FUnknown* host);
    // Forgets the owner's offer; unknown owners are ignored.
    void withdraw(const void* owner);

    // True while a host run loop drives the main loop.
    bool hostDrives() const;
    // True on the thread that runs the loop's passes now: the host's UI thread
    // while its loop drives, else the loop's own thread.
    bool onDriverThread() const;
    int offerCount() const;

private:
    class CHandler : public CVstUnknown<Linux::ITimerHandler, Linux::IEventHandler> {
    public:
        void onTimer() override;
        void onFDIsSet(Linux::FileDescriptor fd) override;
    };
    // One per watched descriptor of the main loop (a display connection):
    // hosts keep one descriptor per handler.
    class CWatchHandler : public CVstUnknown<Linux::IEventHandler> {
    public:
        explicit CWatchHandler(uint64_t watch) : watch(watch) {}
        void onFDIsSet(Linux::FileDescriptor) override;
        const uint64_t watch;  // the main loop's watch id
    };
    struct Offer {
        const void* owner;
        Linux::IRunLoop* loop;
    };

    CVstLoopDriver() = default;
    ~CVstLoopDriver() = default;

    // The main-thread lock is held.
    bool activate(Linux::IRunLoop* loop);
    void deactivate();
    void activateNext();
    // A pass for the host's timer, for the loop's wake-up descriptor found
    // readable, or for a watched descriptor found readable.
    enum class Pass { timer, wake, watch };
    void runPass(Pass pass);
    // Registers the main loop's watches with the driving host loop and drops
    // those that are gone. Runs on every change of the watch list, before the
    // change returns to its caller, so that the host lets go of a descriptor
    // before its owner closes it.
    static void onWatchesChanged(void* self);
    void syncWatches();
    void dropWatches();

    CHandler m_handler;  // keeps its first reference for good
    CHandler m_probe;    // tests a waiting offer's loop, never left registered
    std::vector<Offer> m_offers;
    Linux::IRunLoop* m_active = nullptr;  // the loop of m_offers.front() while it drives
    bool m_eventHandlerRegistered = false;
    std::vector<CWatchHandler*> m_watches;                   // registered with m_active, one reference each
    std::vector<platform::CMainLoop::CWatchInfo> m_current;  // scratch of syncWatches
    bool m_watchesRefused = false;                           // the driving loop took no descriptor of ours
    platform::CMainLoop* m_loop = nullptr;                   // the main loop taken over
    bool m_loopHadThread = false;
    std::thread::id m_hostThread;
};

}  // namespace vst
}  // namespace qel
