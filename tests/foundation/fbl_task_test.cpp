/*
 * Runs tasks directly on the calling thread, with no task thread involved, to check how they
 * report progress, change state and decide when a yield is due. A task passes its percent and name
 * to an attached progresser, which it may own, and the progresser can ask for a stop while the
 * task is running. The yield checks work on two static counters shared by the whole process, so
 * the fixture saves and restores them around each test.
 */
#include "foundation/fbl_task.h"

#include <gtest/gtest.h>

#include "platform/ticks.h"
#include "tests/support/task_fixtures.h"

namespace {

// Puts the process-wide yield counters back after each test.
class TaskTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        FBL_Task::sMaxTicks = mMaxTicks;
        FBL_Task::sLastYieldTick = mLastYieldTick;
    }

private:
    // The test framework builds a new fixture for each test, so these initializers capture the
    // counters before the test body changes them.
    u32 mMaxTicks = FBL_Task::sMaxTicks;
    u32 mLastYieldTick = FBL_Task::sLastYieldTick;
};

} // namespace

TEST_F(TaskTest, StartsEmpty)
{
    SteppedTask task(1);
    EXPECT_EQ(task.GetState(), FBL_Task::kNotStarted);
    EXPECT_EQ(task.GetPercent(), 0);
    EXPECT_EQ(task.GetError(), 0u);
    EXPECT_EQ(task.GetThread(), nullptr);
    EXPECT_EQ(task.GetProgresser(), nullptr);
    EXPECT_STREQ(task.GetName().c_str(), "stepped");
    EXPECT_EQ(FBL_Task::sMaxTicks, 8u);
}

TEST_F(TaskTest, ProgressSequences)
{
    struct Case {
        const char* what;
        u32 steps;
        u16 stopAt;  // the progresser asks for a stop when it receives this percent
        u32 failAt;
        std::vector<u16> expected;
        FBL_Task::State endState;
    } const cases[] = {
        {"ends", 100, 0, 0, PercentsUpTo(100, {100, 200}), FBL_Task::kFinished},
        {"stopped midway", 100, 30, 0, PercentsUpTo(30), FBL_Task::kFinished},
        {"throws midway", 100, 0, 51, PercentsUpTo(50), FBL_Task::kRunning},
    };
    // On a direct call the exception reaches the caller and the state stays kRunning; a task that
    // stops on request still ends as kFinished.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedTask task(c.steps, c.failAt);
        auto* progresser = new RecordingProgresser;
        task.SetProgresser(progresser, true);
        // The stop request is made from inside Run, during the report of 30 percent. The task
        // notices it before the next step, so 30 is the last percent recorded.
        progresser->onPercent = [&](u16 p) {
            if (p == c.stopAt) task.SetState(FBL_Task::kStopRequested);
        };
        if (c.failAt != 0) {
            EXPECT_THROW(task.Run(), xFBL_FieldIsUnique);
        } else {
            task.Run();
        }
        // The recording is read while the task is still alive, because the task owns the
        // progresser and deletes it.
        EXPECT_EQ(progresser->percents, c.expected);
        EXPECT_EQ(task.GetState(), c.endState);
    }
}

TEST_F(TaskTest, PercentNeverPassesOneHundred)
{
    struct Overrun : FBL_Task {
        Overrun() : FBL_Task("overrun") {}
        void Run() override
        {
            // The 50 steps past 100 must neither raise the percent nor send further reports.
            for (int i = 0; i < 150; ++i)
                StepPercent();
        }
    } task;
    RecordingProgresser progresser;
    task.SetProgresser(&progresser, false);
    task.Run();
    EXPECT_EQ(task.GetPercent(), 100);
    EXPECT_EQ(progresser.percents, PercentsUpTo(100));
}

TEST_F(TaskTest, ProgresserOwnership)
{
    int deleted = 0;
    {
        SteppedTask task(1);
        auto* first = new RecordingProgresser(&deleted);
        task.SetProgresser(first, true);
        // Deleting the old progresser without comparing pointers would free the very one being
        // set.
        task.SetProgresser(first, true); // setting it again keeps it
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(task.GetProgresser(), first);

        RecordingProgresser kept(&deleted);
        task.SetProgresser(&kept, false); // replaces and deletes the owned one
        EXPECT_EQ(deleted, 1);
        task.SetProgresser(new RecordingProgresser(&deleted), true); // the unowned one stays
        EXPECT_EQ(deleted, 1);

        task.SetProgresser(nullptr, true); // releases the owned one, owns nothing
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(task.GetProgresser(), nullptr);

        task.SetProgresser(new RecordingProgresser(&deleted), true);
    } // the task deletes its owned progresser, then `kept` goes
    EXPECT_EQ(deleted, 4);
}

TEST_F(TaskTest, SetNameTellsTheProgresser)
{
    SteppedTask task(1);
    RecordingProgresser progresser;
    task.SetName("before"); // no progresser yet
    task.SetProgresser(&progresser, false);
    task.SetName("Indexing: Name");
    // A null name is stored as an empty one, and the progresser is still told. The name set before
    // it was attached is not passed on later.
    task.SetName(nullptr);
    EXPECT_STREQ(task.GetName().c_str(), "");
    EXPECT_EQ(progresser.names, (std::vector<std::string>{"Indexing: Name", ""}));
}

TEST_F(TaskTest, YieldIsDueAfterMoreThanMaxTicksEvenAcrossTheWrap)
{
    struct Case {
        u32 last;
        u32 now;
        bool due;
    } const cases[] = {
        {1000, 1000, false},
        {1000, 1008, false}, // 8 ticks: not more than sMaxTicks
        {1000, 1009, true},
        {0xFFFFFFFBu, 3, false}, // 8 ticks across the wrap
        {0xFFFFFFFBu, 4, true},  // 9 ticks across the wrap
        {0xFFFFFFF0u, 3, true},
        {5, 0xFFFFFFF0u, true},  // a last tick "ahead" is far behind
    };
    FBL_Task::sMaxTicks = 8;
    for (const Case& c : cases) {
        FBL_Task::sLastYieldTick = c.last;
        // The distance is now - last in unsigned arithmetic: 3 - 0xFFFFFFFB wraps to 8, which is
        // not yet due, while 4 gives 9. From 5 to 0xFFFFFFF0 the distance is huge, so a yield is
        // due.
        EXPECT_EQ(FBL_Task::IsYieldDue(c.now), c.due) << c.last << " -> " << c.now;
    }
}

TEST_F(TaskTest, TickYieldNotesTheTickOnlyWhenItYields)
{
    FBL_Task::sMaxTicks = 8;
    // Nine ticks back is the smallest distance above sMaxTicks, so the first call must yield even
    // if the clock does not move meanwhile.
    const u32 stale = TickCount() - 9;
    FBL_Task::sLastYieldTick = stale;
    FBL_TickYield();
    const u32 noted = FBL_Task::sLastYieldTick;
    EXPECT_GE(noted - stale, 9u);

    FBL_TickYield();
    FBL_TickYield();
    // A second yield only if more than 8 ticks went by meanwhile.
    const u32 after = FBL_Task::sLastYieldTick;
    if (after != noted) {
        EXPECT_GT(after - noted, 8u);
    }
}
