/*
 * Exercises cooperative threads that take turns under one recursive baton: nesting, exclusion,
 * hand-over order, stopping, disposal, ids and error codes. Worker functions get a pointer to a
 * struct on the test's stack, so a test disposes of its threads before that struct goes out of
 * scope. Tests that start workers hold the baton themselves and let the workers run by yielding,
 * which is what makes reading their plain fields between yields sound.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/thread_helpers.h"

namespace {

// Logs its tag under the baton and yields, `rounds` times.
struct Logger {
    std::vector<int>* log;
    int tag;
    int rounds;
};

void LogAndYield(void* param)
{
    auto* self = static_cast<Logger*>(param);
    for (int i = 0; i < self->rounds; ++i) {
        self->log->push_back(self->tag);
        YieldToAnyThread();
    }
}

// Counts and yields until told to stop.
struct Spinner {
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    u32 rounds = 0; // touched under the baton only
};

void SpinUntilStopped(void* param)
{
    auto* self = static_cast<Spinner*>(param);
    while (!self->stop.load()) {
        ++self->rounds;
        YieldToAnyThread();
    }
    self->returned.store(true);
}

// A new thread does not run until it is set ready, so making one takes both calls.
ThreadID Start(ThreadEntryProc entry, void* param)
{
    ThreadID id = kNoThreadID;
    EXPECT_EQ(NewThread(entry, param, 0, &id), 0);
    EXPECT_EQ(SetThreadState(id, kReadyThreadState), 0);
    return id;
}

} // namespace

TEST(Baton, IsRecursiveAndKeepsItsDepthAcrossAYield)
{
    EXPECT_FALSE(BatonHeld());
    BatonRelease(); // not held: nothing happens
    {
        StBaton outer;
        {
            StBaton inner;
            // The yield happens at depth two and must restore both levels: the baton is still held
            // after the inner scope has released one.
            EXPECT_EQ(YieldToAnyThread(), 0);
            EXPECT_TRUE(BatonHeld());
        }
        EXPECT_TRUE(BatonHeld());
    }
    EXPECT_FALSE(BatonHeld());
}

TEST(Baton, OneHolderAtATimeAmongPreemptiveThreads)
{
    const int overlaps = CountOverlaps(
        2000,
        [] {
            BatonAcquire();
            BatonAcquire();
        },
        [] {
            BatonRelease();
            BatonRelease();
        });
    EXPECT_EQ(overlaps, 0);
    EXPECT_FALSE(BatonHeld());
}

TEST(Baton, YieldHandsOverInArrivalOrder)
{
    constexpr int kRounds = 50;
    std::vector<int> log;
    Logger a{&log, 1, kRounds};
    Logger b{&log, 2, kRounds};
    StBaton hold;
    const ThreadID ta = Start(LogAndYield, &a);
    const ThreadID tb = Start(LogAndYield, &b);
    // The log has no lock of its own; its size is read here while this thread holds the baton.
    ASSERT_TRUE(YieldUntil([&] { return log.size() == 2u * kRounds; }));
    EXPECT_EQ(DisposeThread(ta), 0);
    EXPECT_EQ(DisposeThread(tb), 0);

    // Once both threads have logged, every yield hands over to the other one, until one
    // of them has used up its rounds.
    size_t first = 1;
    while (first < log.size() && log[first] == log[0])
        ++first;
    ASSERT_LT(first, log.size());
    // Indexed by tag, so slot 0 stays unused and 3 - tag is the other thread's slot.
    int seen[3] = {0, 0, 0};
    for (size_t i = 0; i < first; ++i)
        ++seen[log[i]];
    for (size_t i = first; i < log.size(); ++i) {
        // A log of 1 1 1 2 1 2 ... gives first = 3. Thread 1 then reaches 50 entries when thread 2
        // has 47, and the closing repeats of 2 pass because seen[1] is already 50.
        if (log[i] == log[i - 1]) {
            EXPECT_EQ(seen[3 - log[i]], kRounds) << "same thread twice in a row at " << i;
        }
        ++seen[log[i]];
    }
}

TEST(Threads, MadeStoppedAndDisposedBeforeStartingNeverRuns)
{
    Spinner spinner;
    ThreadID id = kNoThreadID;
    ASSERT_EQ(NewThread(SpinUntilStopped, &spinner, 64 * 1024, &id), 0);
    EXPECT_NE(id, kNoThreadID);
    EXPECT_EQ(DisposeThread(id), 0);
    EXPECT_FALSE(spinner.returned.load());
    EXPECT_EQ(spinner.rounds, 0u);
    EXPECT_EQ(SetThreadState(id, kReadyThreadState), threadNotFoundErr); // the id is gone
}

TEST(Threads, StoppedThreadGetsNoTurnUntilReady)
{
    Spinner spinner;
    StBaton hold;
    const ThreadID id = Start(SpinUntilStopped, &spinner);
    ASSERT_TRUE(YieldUntil([&] { return spinner.rounds > 0; }));

    ASSERT_EQ(SetThreadState(id, kStoppedThreadState), 0);
    const u32 rounds = spinner.rounds;
    for (int i = 0; i < 20; ++i)
        YieldToAnyThread();
    // Twenty yields without a single new round show that the stopped thread was passed over.
    EXPECT_EQ(spinner.rounds, rounds);

    ASSERT_EQ(SetThreadState(id, kReadyThreadState), 0);
    ASSERT_TRUE(YieldUntil([&] { return spinner.rounds > rounds; }));

    // Disposing of a stopped, running thread lets it run to its end.
    ASSERT_EQ(SetThreadState(id, kStoppedThreadState), 0);
    // The loop ends only on this flag, so it must be set before the disposal that waits for the
    // thread to return.
    spinner.stop.store(true);
    EXPECT_EQ(DisposeThread(id), 0);
    EXPECT_TRUE(spinner.returned.load());
    EXPECT_TRUE(BatonHeld());
}

namespace {

struct IdProbe {
    ThreadID seen = kNoThreadID;
};

void ReportOwnId(void* param)
{
    GetCurrentThread(&static_cast<IdProbe*>(param)->seen);
}

} // namespace

TEST(Threads, EveryThreadHasItsOwnStableId)
{
    ThreadID mine = kNoThreadID;
    ThreadID again = kNoThreadID;
    ASSERT_EQ(GetCurrentThread(&mine), 0);
    ASSERT_EQ(GetCurrentThread(&again), 0);
    EXPECT_NE(mine, kNoThreadID);
    EXPECT_EQ(mine, again);

    ThreadID other = kNoThreadID;
    // A thread not made by NewThread gets an id too; join makes its write to `other` visible here.
    std::thread([&] { GetCurrentThread(&other); }).join();
    EXPECT_NE(other, kNoThreadID);
    EXPECT_NE(other, mine);

    IdProbe probe;
    StBaton hold;
    const ThreadID made = Start(ReportOwnId, &probe);
    ASSERT_TRUE(YieldUntil([&] { return probe.seen != kNoThreadID; }));
    EXPECT_EQ(DisposeThread(made), 0);
    EXPECT_EQ(probe.seen, made);
}

TEST(Threads, BadRequestsGetThreadManagerCodes)
{
    ThreadID id = kNoThreadID;
    EXPECT_EQ(NewThread(nullptr, nullptr, 0, &id), threadProtocolErr);
    EXPECT_EQ(GetCurrentThread(nullptr), threadProtocolErr);
    EXPECT_EQ(SetThreadState(0xFFFFFFF0u, kReadyThreadState), threadNotFoundErr);
    EXPECT_EQ(DisposeThread(0xFFFFFFF0u), threadNotFoundErr);
}
