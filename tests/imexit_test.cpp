// The exit path: the leak report at process exit with the defaults a host has, other threads
// still using the allocator and the pool while the process ends, and the report's order across
// threads that list blocks at the same time. Every case runs in a child process, since what it
// checks happens when that process ends.
#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_mem.h"
#include "imos/imos_path.h"
#include "imos/imos_time.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDirVar[] = "IMOBJ_TEST_DIR";

// Prints the address of a block the child leaks on purpose, for the parent to find in the
// report; flushed before the report at exit writes to the same pipe.
void PrintBlock(const void* p) {
    std::printf("block=%p\n", p);
    std::fflush(stdout);
}

std::string BlockOf(const std::string& output) {
    std::smatch m;
    return std::regex_search(output, m, std::regex("block=(\\S+)\n")) ? m[1].str() : "";
}

bool SanitizerSpoke(const std::string& output) {
    return output.find("Sanitizer") != std::string::npos;
}

// ---- the children's deadline ----------------------------------------------------------------

// A child that never ends (a deadlock at exit, say) is killed at its deadline: the test that
// ran it fails with what the child wrote, and the suite goes on.
IMTEST_CHILD(HangsAfterOneLine) {
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(ImExitChild, OneThatHangsIsKilledAtItsDeadline) {
    const imtest::ChildResult r = imtest::RunChild("HangsAfterOneLine", {}, 1);
    EXPECT_TRUE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.output.rfind("started\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("[child killed: still running after 1 s]"), std::string::npos)
        << r.output;
}

// ---- the report with the defaults ---------------------------------------------------------

// The runtime is still started when the process exits: the core library module is left for the
// report, and nothing has asked for the library's path yet.
IMTEST_CHILD(ExitWithRuntimeStarted) {
    CCoreInit runtime;
    std::exit(0);
}

IMTEST_CHILD(ReturnWithOneTrackedLeak) {
    PrintBlock(IM_AllocMemory(24, "exit-leak.cpp", 3, IM_TRACK_MARKER));
    return 0;
}

TEST(ImExitReport, IsWrittenToTheDefaultLogDirectory) {
    struct Case {
        const char* child;
        const char* entry;  // the report's line for the leaked block, before its address
    } cases[] = {
        {"ExitWithRuntimeStarted", nullptr},  // the module's line: only the report's start
        {"ReturnWithOneTrackedLeak", "exit-leak.cpp(3) len = 24 , ponter = "},
    };
    imtest::DefaultLeakFile leakFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        const imtest::ChildResult r = imtest::RunChild(c.child);
        EXPECT_FALSE(r.timedOut) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string text = leakFile.Take();
        EXPECT_EQ(text.rfind("memory leak:", 0), 0u) << text;
        EXPECT_NE(r.output.find("memory leak:"), std::string::npos) << "and on the debug output";
        if (c.entry) {
            EXPECT_NE(text.find(c.entry + BlockOf(r.output) + "\r\n"), std::string::npos) << text;
        }
    }
}

// A thread prints through the library's output (which serialises printing with a lock) while
// the main thread returns with one leaked block, and its debug sink, inside that lock, allocates
// and frees tracked blocks until the pool has been shut at unload, which happens right before
// the report, and for a while after. The report must not wait for the output lock while it holds
// the leak list's locks, which that thread needs. Afterwards the thread never uses the library
// again, so the unload goes on without it.
namespace printing {

constexpr int kMarkSize = 77;       // a size whose bucket only this child fills
constexpr int kAfterClose = 20000;  // allocations made after the pool was seen shut
std::atomic<bool> g_inSink{false};  // static: the helper outlives the child's frame
thread_local bool t_helper = false;

void Sink(const wchar_t*, int) {
    if (!t_helper)
        return;
    g_inSink.store(true);
    while (IMOS_PoolCount(kMarkSize) > 0)  // the pool is shut at unload, just before the report
        IM_FreeMemory(IM_AllocMemory(32, "sink.cpp", 1, IM_TRACK_MARKER));
    for (int i = 0; i < kAfterClose; ++i)
        IM_FreeMemory(IM_AllocMemory(32, "sink.cpp", 2, IM_TRACK_MARKER));
}

}  // namespace printing

IMTEST_CHILD(ReturnWhileAnotherThreadPrints) {
    using namespace printing;
    IMSTR<char> logDir;
    IMOS_GetLogDir(logDir);  // the path is known from here on: only the other thread can hang it
    IMOS_SetDebugSink(&Sink);
    std::thread([] {
        void* marks[4];
        for (void*& p : marks)
            p = ImObj_MemAlloc(kMarkSize, "mark");
        for (void* p : marks)
            ImObj_MemFree(p);
        IMOS_PoolFlushCache();
        t_helper = true;
        CImOutput::Print("busy\n");  // returns only after the report has begun
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    while (!g_inSink.load())
        std::this_thread::yield();
    PrintBlock(IM_AllocMemory(24, "exit-thread.cpp", 5, IM_TRACK_MARKER));
    return 0;
}

TEST(ImExitReport, EndsWhileAnotherThreadPrintsAndAllocates) {
    imtest::DefaultLeakFile leakFile;
    const imtest::ChildResult r = imtest::RunChild("ReturnWhileAnotherThreadPrints");
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string text = leakFile.Take();
    EXPECT_EQ(text.rfind("memory leak:", 0), 0u) << text;
    EXPECT_NE(text.find("exit-thread.cpp(5) len = 24 , ponter = " + BlockOf(r.output) + "\r\n"),
              std::string::npos)
        << text;
}

// A thread that is still running when the process ends keeps listing and unlisting blocks of
// its own shard while the report reads it: its block that it keeps is listed, the ones it frees
// meanwhile may or may not be, and the report neither waits for it nor reads a freed block.
namespace running {
std::atomic<void*> g_kept{nullptr};  // the helper outlives the child's frame
}

IMTEST_CHILD(ReturnWhileAnotherThreadListsBlocks) {
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    std::thread([] {
        running::g_kept.store(IM_AllocMemory(24, "kept-by-thread.cpp", 9, IM_TRACK_MARKER));
        for (;;)
            IM_FreeMemory(IM_AllocMemory(16, "churn.cpp", 1, IM_TRACK_MARKER));
    }).detach();
    while (!running::g_kept.load())
        std::this_thread::yield();
    PrintBlock(running::g_kept.load());
    return 0;
}

TEST(ImExitReport, ListsTheBlocksOfAThreadStillRunning) {
    imtest::TempDir dir;
    const imtest::ChildResult r =
        imtest::RunChild("ReturnWhileAnotherThreadListsBlocks", {{kDirVar, dir.path()}});
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(SanitizerSpoke(r.output)) << r.output;
    EXPECT_NE(r.output.find("kept-by-thread.cpp(9) len = 24 , ponter = " + BlockOf(r.output) +
                            "\r\n"),
              std::string::npos)
        << r.output;
}

// ---- the pool at exit ---------------------------------------------------------------------

// A helper thread takes and returns pool blocks of many sizes, through its own cache, all the
// time the main thread returns and the library is unloaded: its cache must stay its own.
namespace traffic {
std::atomic<long> g_rounds{0};  // the helper outlives the child's frame
}

IMTEST_CHILD(PoolTrafficWhileMainReturns) {
    using traffic::g_rounds;
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    std::thread([] {
        void* held[8] = {};
        for (long i = 0;; ++i) {
            void*& p = held[i % 8];
            ImObj_MemFree(p);
            p = ImObj_MemAlloc(static_cast<int>(16 + i % 64), "traffic");
            if (p)
                std::memset(p, 0x5A, static_cast<size_t>(16 + i % 64));
            g_rounds.store(i);
        }
    }).detach();
    while (g_rounds.load() < 10000)
        std::this_thread::yield();
    return 0;
}

TEST(ImExitPool, AThreadStillUsingThePoolKeepsItsCache) {
    imtest::TempDir dir;
    const imtest::ChildResult r =
        imtest::RunChild("PoolTrafficWhileMainReturns", {{kDirVar, dir.path()}});
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(SanitizerSpoke(r.output)) << r.output;
}

// ---- the report's order -------------------------------------------------------------------

// Two threads take turns leaking one block each (every turn happens after the one before it),
// while other threads list and unlist blocks as fast as they can. The report must list the
// turns newest first, exactly: the racing listings must never make the order go backwards.
namespace order {

constexpr int kTurns = 4000;
constexpr int kRacers = 4;

void WaitForTurn(const std::atomic<int>& turn, int mine) {
    for (int spins = 0; turn.load(std::memory_order_acquire) != mine; ++spins)
        if (spins % 64 == 63)
            std::this_thread::yield();
}

}  // namespace order

IMTEST_CHILD(TurnsWhileOthersList) {
    using namespace order;
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    std::atomic<bool> done{false};
    std::vector<std::thread> racers;
    for (int t = 0; t < kRacers; ++t)
        racers.emplace_back([&done] {
            while (!done.load(std::memory_order_relaxed))
                IM_FreeMemory(IM_AllocMemory(8, "racer", 0, IM_TRACK_MARKER));
        });
    std::atomic<int> turn{0};
    auto player = [&turn](int first) {
        for (int i = first; i < kTurns; i += 2) {
            WaitForTurn(turn, i);
            IM_AllocMemory(8, "turn", i, IM_TRACK_MARKER);
            turn.store(i + 1, std::memory_order_release);
        }
    };
    std::thread a(player, 0);
    std::thread b(player, 1);
    a.join();
    b.join();
    done.store(true);
    for (std::thread& t : racers)
        t.join();
    return 0;
}

TEST(ImExitReport, TurnsAcrossThreadsAreListedNewestFirst) {
    imtest::TempDir dir;
    const imtest::ChildResult r = imtest::RunChild("TurnsWhileOthersList", {{kDirVar, dir.path()}});
    ASSERT_FALSE(r.timedOut) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<int> turns;
    const std::regex line("turn\\((\\d+)\\) len = 8");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), line), end; it != end; ++it)
        turns.push_back(std::stoi((*it)[1].str()));
    ASSERT_EQ(turns.size(), static_cast<size_t>(order::kTurns));
    int misplaced = 0;
    for (int k = 0; k < order::kTurns; ++k)
        if (turns[static_cast<size_t>(k)] != order::kTurns - 1 - k)
            ++misplaced;
    EXPECT_EQ(misplaced, 0) << "lines out of their turn's place";
}

}  // namespace
