/*
 * Tests that the mutex and the critical section exclude other threads, nest for their owner and
 * come free only after the last unlock, and that a semaphore counts its units. The shared cases
 * run through pairs of lock and unlock functions, so one test body serves both kinds of lock.
 * Contending tasks hold the lock across a yield to give the others a chance to break in, and a
 * shared tally records any overlap. Mutex ownership is probed from separate standard threads,
 * because the owner could always lock again.
 */
#include "foundation/fbl_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/fbl_thread.h"
#include "tests/support/thread_helpers.h"

namespace {

// Who is inside the locked section, and how often two were.
struct Tally {
    std::atomic<int> inside{0};
    int overlaps = 0;
};

// Takes a lock through the given calls, holds it across yields and counts its turns.
class ContendingTask : public FBL_Task {
public:
    ContendingTask(std::function<void()> lock, std::function<void()> unlock, int rounds, Tally& tally)
        : FBL_Task("contend"), mLock(std::move(lock)), mUnlock(std::move(unlock)), mRounds(rounds), mTally(tally)
    {
    }
    void Run() override
    {
        // One round is lock, enter, yield, count, leave, unlock, yield. The task must leave the
        // tally before it unlocks, or the next holder would find inside at 1 and report an overlap
        // that never happened.
        for (int i = 0; i < mRounds; ++i) {
            mLock();
            // fetch_add returns the value before the addition, so anything but 0 means another
            // task is inside already.
            if (mTally.inside.fetch_add(1) != 0)
                ++mTally.overlaps;
            FBL_Yield(); // the other thread gets its turn while this one holds the lock
            ++turns;
            mTally.inside.fetch_sub(1);
            mUnlock();
            FBL_Yield();
        }
    }
    int turns = 0;

private:
    std::function<void()> mLock, mUnlock;
    int mRounds;
    Tally& mTally;
};

struct LockKind {
    const char* name;
    std::function<void()> lock, unlock;
};

// The same cases for a mutex (waiting for ever) and a critical section.
std::vector<LockKind> Kinds(FBL_Mutex& mutex, FBL_Critical& critical)
{
    // The functions capture both locks by reference, so the locks must outlive the returned list.
    return {
        {"mutex", [&] { EXPECT_TRUE(mutex.Lock(kFBL_WaitForever)); }, [&] { mutex.Unlock(); }},
        {"critical", [&] { critical.Lock(); }, [&] { critical.Unlock(); }},
    };
}

class LockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FBL_Thread::InitStaticMembers(); }
    FBL_Mutex mMutex;
    FBL_Critical mCritical;
};

// Whether another thread could take the mutex at once.
bool FreeForOthers(FBL_Mutex& mutex)
{
    // The attempt needs a thread of its own, since a recursive lock on the owning thread would
    // succeed. A successful attempt is undone at once, and the join makes the plain bool readable
    // afterwards.
    bool taken = false;
    std::thread([&] {
        taken = mutex.Lock(0);
        if (taken)
            mutex.Unlock();
    }).join();
    return taken;
}

} // namespace

TEST_F(LockTest, TwoThreadsContendWithoutDeadlock)
{
    for (const LockKind& kind : Kinds(mMutex, mCritical)) {
        SCOPED_TRACE(kind.name);
        Tally tally;
        // The tasks are declared before the threads that point to them, so they are destroyed
        // after those threads.
        ContendingTask a(kind.lock, kind.unlock, 50, tally);
        ContendingTask b(kind.lock, kind.unlock, 50, tally);
        StBaton hold;
        FBL_Thread ta(&a, false);
        FBL_Thread tb(&b, false);
        ta.Resume();
        tb.Resume();
        ASSERT_TRUE(YieldUntil([&] {
            return a.GetState() == FBL_Task::kFinished && b.GetState() == FBL_Task::kFinished;
        }));
        EXPECT_EQ(a.turns + b.turns, 100);
        EXPECT_EQ(tally.overlaps, 0);
    }
}

TEST_F(LockTest, RecursiveForItsOwnerAndFreeOnlyAfterTheLastUnlock)
{
    for (const LockKind& kind : Kinds(mMutex, mCritical)) {
        SCOPED_TRACE(kind.name);
        Tally tally;
        ContendingTask other(kind.lock, kind.unlock, 1, tally);
        StBaton hold;
        kind.lock();
        kind.lock(); // a second lock on the same thread must not wait
        FBL_Thread thread(&other, false);
        thread.Resume();
        // The first pass checks with two locks held, the second with one left. Just one unlock
        // must not let the other task in, so turns is still 0 both times.
        for (int unlocks = 0; unlocks < 2; ++unlocks) {
            for (int i = 0; i < 20; ++i)
                FBL_Yield(); // the other thread tries and yields back
            EXPECT_EQ(other.turns, 0);
            kind.unlock();
        }
        ASSERT_TRUE(YieldUntil([&] { return other.GetState() == FBL_Task::kFinished; }));
        EXPECT_EQ(other.turns, 1);
    }
}

TEST_F(LockTest, ExcludesPreemptiveThreadsWithoutTheBaton)
{
    const int overlaps = CountOverlaps(
        2000,
        [&] {
            // Locking twice also tests the nesting count under contention: a first unlock that
            // released the mutex would let another thread overlap.
            EXPECT_TRUE(mMutex.Lock(kFBL_WaitForever));
            EXPECT_TRUE(mMutex.Lock(kFBL_WaitForever));
        },
        [&] {
            mMutex.Unlock();
            mMutex.Unlock();
        });
    EXPECT_EQ(overlaps, 0);
    EXPECT_TRUE(FreeForOthers(mMutex));
}

TEST_F(LockTest, MutexTimeoutAndForeignUnlock)
{
    ASSERT_TRUE(mMutex.Lock(kFBL_WaitForever));
    // Starts as true so that the check below passes only if the timed lock really returned false.
    bool taken = true;
    std::thread([&] {
        taken = mMutex.Lock(5); // gives up once the time is out
        mMutex.Unlock();        // not the owner: changes nothing
    }).join();
    EXPECT_FALSE(taken);
    // Still held here, which shows that neither the timeout nor the foreign unlock altered the
    // owner's lock.
    EXPECT_FALSE(FreeForOthers(mMutex));
    mMutex.Unlock();
    EXPECT_TRUE(FreeForOthers(mMutex));
}

TEST_F(LockTest, StCriticalHoldsForItsScope)
{
    Tally tally;
    ContendingTask other([&] { mCritical.Lock(); }, [&] { mCritical.Unlock(); }, 1, tally);
    StBaton hold;
    FBL_Thread thread(&other, false);
    {
        // Two guards on one lock need it to be recursive; both release it at the closing brace,
        // and only then can the other task finish.
        FBL_StCritical outer(mCritical);
        FBL_StCritical inner(mCritical);
        thread.Resume();
        for (int i = 0; i < 20; ++i)
            FBL_Yield();
        EXPECT_EQ(other.turns, 0);
    }
    ASSERT_TRUE(YieldUntil([&] { return other.GetState() == FBL_Task::kFinished; }));
    EXPECT_EQ(other.turns, 1);
}

TEST_F(LockTest, SemaphoreCountsItsUnits)
{
    std::unique_ptr<FBL_SemaphoreNative> one(FBL_CreateSemaphore(1));
    EXPECT_TRUE(one->Lock(0));
    // Unlike the mutex, a semaphore has no owner: the same thread is refused once the single unit
    // is taken.
    EXPECT_FALSE(one->Lock(0)); // at once
    EXPECT_FALSE(one->Lock(5)); // after the timeout
    one->Unlock();
    // Waiting without limit is fine only because the unit was just given back; otherwise the test
    // would hang.
    EXPECT_TRUE(one->Lock(kFBL_WaitForever));

    std::unique_ptr<FBL_SemaphoreNative> two(FBL_CreateSemaphore(2));
    EXPECT_TRUE(two->Lock(0));
    EXPECT_TRUE(two->Lock(0));
    EXPECT_FALSE(two->Lock(0));
}
