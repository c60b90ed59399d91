// platform::Thread: the ids by which a driver tells its own thread from the host's threads (a
// Close on the thread itself must not wait for itself).
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

struct Probe {
    std::atomic<platform::ThreadId> seen{platform::ThreadId()};
    platform::ManualResetEvent started;
    platform::ManualResetEvent release;
};

void RecordOwnId(void* probe) {
    auto* p = static_cast<Probe*>(probe);
    p->seen = platform::CurrentThreadId();
    p->started.Set();
    p->release.Wait();
}

TEST(Thread, ItsIdIsTheOneItSeesItselfUntilJoinedOrDetached) {
    // The detached thread may still be leaving its wait when the process ends: its probe is never
    // destroyed.
    static Probe* const detachedProbe = new Probe;
    for (const bool join : {true, false}) {
        SCOPED_TRACE(join ? "joined" : "detached");
        Probe joinedProbe;
        Probe& probe = join ? joinedProbe : *detachedProbe;
        platform::Thread thread;
        EXPECT_FALSE(thread.Joinable());
        EXPECT_EQ(thread.Id(), platform::ThreadId());

        ASSERT_TRUE(platform::StartThread(thread, &RecordOwnId, &probe));
        EXPECT_FALSE(platform::StartThread(thread, &RecordOwnId, &probe)) << "it holds a thread already";
        probe.started.Wait();
        EXPECT_TRUE(thread.Joinable());
        EXPECT_EQ(thread.Id(), probe.seen.load());
        EXPECT_NE(thread.Id(), platform::ThreadId());
        EXPECT_NE(thread.Id(), platform::CurrentThreadId());

        probe.release.Set();
        if (join) {
            thread.Join();
        } else {
            thread.Detach();
        }
        EXPECT_FALSE(thread.Joinable());
        EXPECT_EQ(thread.Id(), platform::ThreadId());
    }
}

}  // namespace
