#include "foundation/fbl_thread.h"

#include <gtest/gtest.h>

#include "tests/support/task_fixtures.h"
#include "tests/support/thread_helpers.h"

namespace {

// Runs until asked to stop, yielding after every step.
class EndlessTask : public FBL_Task {
public:
    explicit EndlessTask(int* deletions = nullptr) : FBL_Task("endless"), mDeletions(deletions) {}
    ~EndlessTask() override
    {
        if (mDeletions)
            ++*mDeletions;
    }
    void Run() override
    {
        while (GetState() == kRunning) {
            ++steps;
            FBL_Yield();
        }
    }
    u32 steps = 0;

private:
    int* mDeletions;
};

// The test body is an application thread: it holds the baton, as the public interface
// will on entry, and yields to let the task thread run.
class ThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FBL_Thread::InitStaticMembers(); }
    static void TearDownTestSuite() { FBL_Thread::DestroyStaticMembers(); }
    StBaton mBaton;
};

} // namespace

TEST_F(ThreadTest, TaskRunsOnItsThreadWhileTheCallerYields)
{
    SteppedTask task(100);
    task.yieldEachStep = true;
    RecordingProgresser progresser;
    task.SetProgresser(&progresser, false);
    bool sawProgressMidway = false;
    {
        FBL_Thread thread(&task, false);
        EXPECT_EQ(task.GetThread(), &thread);
        EXPECT_NE(thread.GetNative()->GetThreadID(), FBL_GetCurrentThreadID());
        thread.Resume();
        ASSERT_TRUE(YieldUntil([&] {
            sawProgressMidway |= task.GetPercent() > 0 && task.GetPercent() < 100;
            return task.GetState() == FBL_Task::kFinished;
        }));
    }
    EXPECT_TRUE(sawProgressMidway);
    EXPECT_EQ(task.GetError(), 0u);
    EXPECT_EQ(progresser.percents, PercentsUpTo(100, {100, 200}));
    EXPECT_EQ(task.GetThread(), nullptr); // the thread is gone
}

TEST_F(ThreadTest, FailureEndsTheTaskWithItsCode)
{
    struct Case {
        SteppedTask::Failure failure;
        u32 code;
    } const cases[] = {
        {SteppedTask::Failure::kSystem344, ERR_FIELD_IS_UNIQUE},
        {SteppedTask::Failure::kNoMemory, ERR_NOT_ENOUGH_RAM},
        {SteppedTask::Failure::kForeign, ERR_INTERNAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto* task = new SteppedTask(100, 41, c.failure);
        auto* progresser = new RecordingProgresser;
        task->SetProgresser(progresser, true);
        FBL_Thread thread(task, true);
        thread.Resume();
        ASSERT_TRUE(YieldUntil([&] { return task->GetState() == FBL_Task::kFinished; }));
        // The thread ended first: the task and its error stay until the thread is deleted.
        EXPECT_EQ(thread.GetTask(), task);
        EXPECT_EQ(task->GetError(), c.code);
        EXPECT_EQ(progresser->percents, PercentsUpTo(40));
    }
}

TEST_F(ThreadTest, DeletingTheThreadWhileItsTaskRunsStopsTheTask)
{
    EndlessTask task;
    auto* thread = new FBL_Thread(&task, false);
    thread->Resume();
    ASSERT_TRUE(YieldUntil([&] { return task.steps > 3; }));
    delete thread; // asks for a stop and waits for the thread's end
    EXPECT_EQ(task.GetState(), FBL_Task::kFinished);
    EXPECT_EQ(task.GetThread(), nullptr);
    EXPECT_TRUE(BatonHeld());
}

TEST_F(ThreadTest, DeletingAThreadThatNeverRanLeavesTheTaskUntouched)
{
    for (bool resumed : {false, true}) {
        SCOPED_TRACE(resumed);
        int deleted = 0;
        auto* task = new EndlessTask(&deleted);
        auto* thread = new FBL_Thread(task, true);
        if (resumed)
            thread->Resume(); // holding the baton: the thread cannot have started the task
        EXPECT_EQ(task->GetState(), FBL_Task::kNotStarted);
        delete thread;
        EXPECT_EQ(deleted, 1);
    }
}

TEST_F(ThreadTest, SuspendedThreadMakesNoProgressUntilResumed)
{
    EndlessTask task;
    FBL_Thread thread(&task, false);
    thread.Resume();
    ASSERT_TRUE(YieldUntil([&] { return task.steps > 0; }));
    thread.Suspend();
    const u32 steps = task.steps;
    for (int i = 0; i < 20; ++i)
        FBL_Yield();
    EXPECT_EQ(task.steps, steps);
    thread.Resume();
    ASSERT_TRUE(YieldUntil([&] { return task.steps > steps; }));
    task.SetState(FBL_Task::kStopRequested);
    ASSERT_TRUE(YieldUntil([&] { return task.GetState() == FBL_Task::kFinished; }));
}

TEST_F(ThreadTest, TaskDeletedBeforeItsFinishedThread)
{
    // The application deletes the task it owns first and the thread after it: the thread
    // must not reach back into the freed task.
    auto* task = new SteppedTask(10);
    auto* thread = new FBL_Thread(task, false);
    thread->Resume();
    ASSERT_TRUE(YieldUntil([&] { return task->GetState() == FBL_Task::kFinished; }));
    delete task;
    EXPECT_EQ(thread->GetTask(), nullptr);
    delete thread;

    // A task deleted before its thread got to start it is not run.
    auto* idle = new EndlessTask;
    thread = new FBL_Thread(idle, false);
    thread->Resume(); // holding the baton: the thread cannot have started the task
    delete idle;
    for (int i = 0; i < 20; ++i)
        FBL_Yield();
    delete thread;
}
