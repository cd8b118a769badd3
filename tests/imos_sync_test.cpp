// Locks, the scoped guard and events.
#include "imos/imos_sync.h"

#include "imos/imos_testhooks.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A lock that counts its calls and fails the test if it is released more than taken.
class CountingLock : public CImCSBase {
public:
    // Each Lock raises depth and each Unlock lowers it, so depth is the number of levels still
    // held while locks and unlocks keep the totals. The counters are plain ints, so an instance
    // must stay on one thread.
    void Lock() override {
        ++locks;
        ++depth;
    }
    void Unlock() override {
        ++unlocks;
        // Checked before the decrement, so a surplus release is caught at depth 0. EXPECT does not
        // stop the test, and depth then goes to -1.
        EXPECT_GT(depth, 0) << "released a lock that was not held";
        --depth;
    }
    int locks = 0;
    int unlocks = 0;
    int depth = 0;
};

// The base lock does nothing: a second thread gets "in" while the first one "holds" it.
TEST(CImCSBase, DirectUseNeverBlocks) {
    CImCSBase lock;
    lock.Lock();
    lock.Lock();
    bool entered = false;
    // This thread still holds the lock twice here. A base lock that blocked would leave the guard
    // waiting and the join below would never return. The join also orders the write to entered
    // before the read.
    std::thread other([&] {
        CImAutoLock guard(lock);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
    lock.Unlock();
    lock.Unlock();
}

// Guard scripts: 'L' calls Lock, 'U' calls Unlock; the counts are taken after destruction.
TEST(CImAutoLock, TakesAndReleasesAtMostOnce) {
    // Example for "UL" with lockNow true: construction locks (1), U unlocks (1), L locks again
    // (2), and the destructor unlocks (2), giving 2 and 2.
    struct Case {
        const char* why;
        bool lockNow;
        const char* script;
        int locks;
        int unlocks;
    } const cases[] = {
        {"locks at construction, releases at destruction", true, "", 1, 1},
        {"constructed unlocked and never locked releases nothing", false, "", 0, 0},
        {"late Lock is released at destruction", false, "L", 1, 1},
        {"second Lock is ignored", true, "L", 1, 1},
        {"explicit Unlock is not repeated by the destructor", true, "U", 1, 1},
        {"second Unlock is ignored", true, "UU", 1, 1},
        {"Unlock without Lock does nothing", false, "U", 0, 0},
        {"relocking after Unlock", true, "UL", 2, 2},
        {"relocking after Unlock, released explicitly", true, "ULU", 2, 2},
    };
    for (const auto& c : cases) {
        // A fresh lock for each case starts the counts at zero. The inner block ends the guard's
        // life before the counts are read, so the destructor's release is included.
        CountingLock lock;
        {
            CImAutoLock guard(lock, c.lockNow);
            for (const char* op = c.script; *op; ++op) {
                if (*op == 'L')
                    guard.Lock();
                else
                    guard.Unlock();
            }
        }
        EXPECT_EQ(lock.locks, c.locks) << c.why;
        EXPECT_EQ(lock.unlocks, c.unlocks) << c.why;
    }
}

// The guard sees only a CImCSBase reference. If it did not dispatch virtually it would run the
// base's empty Lock and depth would stay 0. Leaving out the second argument takes the lock at
// construction.
TEST(CImAutoLock, CallsThroughTheLockInterface) {
    CountingLock lock;
    CImCSBase& base = lock;
    {
        CImAutoLock guard(base);
        EXPECT_EQ(lock.depth, 1);
    }
    EXPECT_EQ(lock.depth, 0);
}

// Threads take the lock twice and let go once while others try to get in: a lock that is not
// recursive hangs, and one whose first Unlock releases it lets a second thread inside.
TEST(CImCS, RecursiveAndExclusive) {
    CImCS lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                lock.Lock();
                // fetch_add returns the value before the addition, so anything but 0 means another
                // thread is already between the locks.
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                // Gives back one of two levels, so the lock must still be held. The yield then
                // offers the other threads a chance to enter before inside is checked again.
                lock.Unlock();
                std::this_thread::yield();
                if (inside.load() != 1)
                    overlaps.fetch_add(1);
                // Must come before the last Unlock. Otherwise the next owner could still find
                // inside at 1 and count an overlap that never happened.
                inside.fetch_sub(1);
                lock.Unlock();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(CImCS, GuardedCounterIsExact) {
    CImCS lock;
    // A plain long on purpose of the test: only the guard keeps the separate read and write of an
    // increment together. Without exclusion two threads could read the same value and one
    // increment would be lost, leaving less than 4 * 20000 = 80000.
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CImAutoLock guard(lock);
                counter = counter + 1;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// Event scripts: 'S' Set, 'R' Reset (both must answer 1), '1' / '0' Wait(0) must answer that.
TEST(CImEvent, ResetModesAndInitialState) {
    struct Case {
        const char* why;
        int manualReset;
        int initialState;
        const char* script;
    } const cases[] = {
        {"automatic, initially set: one wait consumes it", 0, 1, "10"},
        {"automatic, initially clear", 0, 0, "0S10"},
        {"automatic: two Sets do not count twice", 0, 0, "SS10"},
        {"automatic: Reset clears a pending Set", 0, 0, "SR0"},
        {"manual, initially set: stays set", 1, 1, "111"},
        {"manual: stays set until Reset", 1, 0, "0S11R0"},
        {"manual: Reset of a clear event", 1, 0, "R0S1"},
        {"non-zero flags other than 1 count as true", 7, 9, "11R0"},
    };
    for (const auto& c : cases) {
        CImEvent ev;
        // The script is meaningless without an event, so a failed Create ends the whole test,
        // including the cases after this one.
        ASSERT_EQ(ev.Create(c.manualReset, c.initialState), 1) << c.why;
        EXPECT_EQ(ev.EnsureInitialized(), 1);
        int step = 0;
        for (const char* op = c.script; *op; ++op, ++step) {
            switch (*op) {
            case 'S': EXPECT_EQ(ev.Set(), 1) << c.why << " step " << step; break;
            case 'R': EXPECT_EQ(ev.Reset(), 1) << c.why << " step " << step; break;
            // The digit is the expected answer. In "SS10" the two Sets leave one signal, the first
            // Wait(0) takes it and answers 1, and the second answers 0.
            default: EXPECT_EQ(ev.Wait(0), *op - '0') << c.why << " step " << step; break;
            }
        }
    }
}

TEST(CImEvent, WithoutAnEventAnswersZeroAndReportsNothing) {
    imtest::ScopedLog log;
    CImEvent never;
    CImEvent destroyed;
    // Created signalled and manual, so a Wait that still reached this event after Destroy would
    // answer 1 instead of 0.
    ASSERT_EQ(destroyed.Create(1, 1), 1);
    destroyed.Destroy();
    for (CImEvent* ev : {&never, &destroyed}) {
        EXPECT_EQ(ev->EnsureInitialized(), 0);
        EXPECT_EQ(ev->Set(), 0);
        EXPECT_EQ(ev->Reset(), 0);
        EXPECT_EQ(ev->Wait(0), 0);
        EXPECT_EQ(ev->Wait(-1), 0);  // nothing to wait for: returns at once
        // Destroy must also accept an object without an event; for destroyed this is the second
        // call.
        ev->Destroy();
    }
    EXPECT_TRUE(log->Reports().empty());
}

TEST(CImEvent, CreateReplacesTheEventHeld) {
    CImEvent ev;
    // The first event is set and the second clear, so the answer of Wait(0) tells which one the
    // object holds.
    ASSERT_EQ(ev.Create(1, 1), 1);
    ASSERT_EQ(ev.Create(1, 0), 1);
    EXPECT_EQ(ev.Wait(0), 0) << "still names the first, signalled event";
}

TEST(CImEvent, CreateFailureIsReportedAndLeavesNoEvent) {
    imtest::ScopedLog log;
    CImEvent ev;
    ASSERT_EQ(ev.Create(1, 1), 1);
    // Makes the next Create fail. The hook is not tied to ev, so it is switched off with -1 before
    // the later Create that has to succeed.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(ev.Create(1, 1), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(ev.EnsureInitialized(), 0) << "the event held before must be let go first";
    EXPECT_EQ(ev.Wait(0), 0);

    const std::vector<imtest::LogReport> reports = log->ReportsWithText("m_hEvent == NULL");
    // An ASSERT because reports[0] is read below and must exist.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tag, "IFs");
    EXPECT_EQ(reports[0].category, "im");
    EXPECT_EQ(reports[0].a, 1);
    EXPECT_EQ(reports[0].b, 1);
    EXPECT_EQ(reports[0].file, "imos/imevent");
    EXPECT_EQ(reports[0].line, 142);

    EXPECT_EQ(ev.Create(0, 1), 1) << "a failed Create leaves the object usable";
    EXPECT_EQ(ev.Wait(0), 1);
}

TEST(CImEvent, TimedWaitTimesOut) {
    CImEvent ev;
    ASSERT_EQ(ev.Create(0, 0), 1);
    // Taken before the wait begins, so the measured span covers all of it. The steady clock is not
    // moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ev.Wait(30), 0);
    // A lower bound only: the wait must not give up early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(CImEvent, WaitWakesWhenAnotherThreadSets) {
    // Covers both the wait without limit (-1) and a finite one long enough that the Set should
    // arrive first.
    for (int timeout : {-1, 60000}) {
        CImEvent ev;
        ASSERT_EQ(ev.Create(0, 0), 1);
        int result = -1;
        std::thread waiter([&] { result = ev.Wait(timeout); });
        // Nothing makes the waiter start first. If Set comes early, the event stays signalled
        // until the wait takes it, so either order gives 1.
        ASSERT_EQ(ev.Set(), 1);
        waiter.join();
        EXPECT_EQ(result, 1) << "timeout " << timeout;
        EXPECT_EQ(ev.Wait(0), 0) << "the automatic event was not cleared by the wait";
    }
}

TEST(CImEvent, ManualSetReleasesEveryWaiter) {
    CImEvent ev;
    ASSERT_EQ(ev.Create(1, 0), 1);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // Each Wait answers 1 when released, so the sum reaches 3 only if all three waiters succeed. A
    // late starter still gets through, as a manual event stays set.
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { released.fetch_add(ev.Wait(-1)); });
    ASSERT_EQ(ev.Set(), 1);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(ev.Wait(0), 1);
}

TEST(CImEvent, AutomaticSetReleasesOneWaiterPerSet) {
    CImEvent ev;
    ASSERT_EQ(ev.Create(0, 0), 1);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] { released.fetch_add(ev.Wait(-1)); });
    for (int expected = 1; expected <= 2; ++expected) {
        ASSERT_EQ(ev.Set(), 1);
        // The first Set must be consumed before the second is made. Two Sets on an event that is
        // still signalled count as one, which would leave the second waiter blocked and its join
        // hanging.
        while (released.load() < expected)
            std::this_thread::yield();
    }
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(ev.Wait(0), 0) << "each Set must be consumed by exactly one wait";
}

// Copies name the same event; each object lets go of it on its own.
TEST(CImEvent, CopiesNameTheSameEvent) {
    CImEvent a;
    // Automatic reset lets the loop below prove sharing: a Set through a copy is taken by
    // a.Wait(0), and the copy then finds nothing left.
    ASSERT_EQ(a.Create(0, 0), 1);

    CImEvent assigned;
    assigned = a;
    CImEvent constructed(a);
    for (CImEvent* copy : {&assigned, &constructed}) {
        ASSERT_EQ(copy->EnsureInitialized(), 1);
        ASSERT_EQ(copy->Set(), 1);
        EXPECT_EQ(a.Wait(0), 1);
        EXPECT_EQ(copy->Wait(0), 0) << "the Set was consumed through the other object";
    }

    // The two copies must keep the event alive after this, so a Set through one still reaches a
    // Wait through the other.
    a.Destroy();
    EXPECT_EQ(a.EnsureInitialized(), 0);
    ASSERT_EQ(assigned.Set(), 1) << "destroying one object closed the event for all";
    EXPECT_EQ(constructed.Wait(0), 1);
}

TEST(CImEvent, AssignmentCases) {
    CImEvent a;
    // Manual reset, so the Wait calls below can check the state repeatedly without using up the
    // signal.
    ASSERT_EQ(a.Create(1, 0), 1);

    CImEvent& alias = a;
    // Here a is the only holder, so an assignment that let go of the old event before taking the
    // new one would lose it.
    a = alias;  // self-assignment keeps the event
    ASSERT_EQ(a.Set(), 1);
    EXPECT_EQ(a.Wait(0), 1);

    CImEvent other;
    // Created clear while a is set, so an answer of 1 after the assignment shows that other now
    // names a's event.
    ASSERT_EQ(other.Create(1, 0), 1);
    other = a;  // drops its own event for a's
    EXPECT_EQ(other.Wait(0), 1);

    CImEvent empty;
    other = empty;
    EXPECT_EQ(other.EnsureInitialized(), 0);
    EXPECT_EQ(a.Wait(0), 1) << "assigning an empty object over a copy closed the event";

    CImEvent chain1, chain2;
    // Runs from right to left, so operator= must return something chain1 can be assigned from. The
    // event is set at this point, and the Reset through a must show in both copies.
    chain1 = chain2 = a;
    ASSERT_EQ(a.Reset(), 1);
    EXPECT_EQ(chain1.Wait(0), 0);
    EXPECT_EQ(chain2.Wait(0), 0);
}

// Copies made and dropped on several threads at once: the count must stay exact (a lost
// decrement leaks, a lost increment closes the event under a live copy).
TEST(CImEvent, CopiesOnSeveralThreads) {
    CImEvent ev;
    ASSERT_EQ(ev.Create(1, 0), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // Each round adds two holders of the event, one by copy construction and one by
                // assignment to an empty object, and drops both at the closing brace. ev holds the
                // event throughout, so it must still work after the 20000 rounds.
                CImEvent copy(ev);
                CImEvent assigned;
                assigned = copy;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(ev.Set(), 1);
    EXPECT_EQ(ev.Wait(0), 1);
}

}  // namespace
