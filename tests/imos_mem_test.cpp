// The tracked allocator, its failure lines and failure hook, the object memory pool, the leak
// report at exit and the library's private operator new.
#include "imos/imos_mem.h"

#include "imobj/imobj.h"
#include "imos/imos_path.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_time.h"
#include "imos/imos_str.h"
#include "support/asan.h"
#include "support/child_checks.h"
#include "support/platform.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// Name of the environment variable through which a test tells its child process where to write the
// leak file. The parent owns the directory and reads the file after the child has ended.
const char kDirVar[] = "IMOBJ_TEST_DIR";

// Payloads are expected on 16-byte boundaries, whichever kind of block they come from.
bool IsAligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the "\r\n" line ends as they are, and the tests compare them byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The leak files ("leak(...).log") in dir.
std::vector<std::string> LeakFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (name.rfind("leak(", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// Uses the same %p format as the child processes, so that a pointer they printed and one computed
// here compare as text.
std::string PointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Points the log directory (and so the leak file) at a fresh temporary directory for one scope.
class ScopedLogDir {
public:
    // The directory exists by now, since members are built before the constructor body runs. The
    // path is handed over with a closing slash.
    ScopedLogDir() { IMOS_SetLogDir((m_dir.path() + "/").c_str()); }
    // The setting is reset before m_dir is destroyed, so the library does not keep pointing at a
    // directory that is gone.
    ~ScopedLogDir() { IMOS_SetLogDir(nullptr); }
    ScopedLogDir(const ScopedLogDir&) = delete;
    ScopedLogDir& operator=(const ScopedLogDir&) = delete;

    // The whole leak file of the day; empty when none was written.
    std::string LeakText() const {
        // One file is expected per day, so the first one found is the whole log.
        const std::vector<std::string> files = LeakFiles(m_dir.path());
        return files.empty() ? std::string() : ReadFile(files.front());
    }
    const std::string& path() const { return m_dir.path(); }

private:
    imtest::TempDir m_dir;
};

// Collects what reaches the debug output.
class ScopedDebugText {
public:
    ScopedDebugText() {
        // The text is shared by all instances, so each scope starts by dropping what an earlier
        // one collected. For the same reason two scopes must not overlap.
        Text().clear();
        IMOS_SetDebugSink(&Sink);
    }
    ~ScopedDebugText() { IMOS_SetDebugSink(nullptr); }
    ScopedDebugText(const ScopedDebugText&) = delete;
    ScopedDebugText& operator=(const ScopedDebugText&) = delete;

    std::string Narrow() const {
        std::lock_guard<std::mutex> guard(Mutex());
        std::string out;
        // Cutting each wide character down to one byte is enough for the ASCII lines compared
        // here.
        for (wchar_t c : Text())
            out += static_cast<char>(c);
        return out;
    }

private:
    // The sink is a plain function without a context argument, so the text and its mutex are
    // static and not members of the instance.
    static std::wstring& Text() {
        static std::wstring text;
        return text;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static void Sink(const wchar_t* piece, int len) {
        // Pieces may arrive from different threads; the same mutex guards reading in Narrow.
        std::lock_guard<std::mutex> guard(Mutex());
        Text().append(piece, static_cast<size_t>(len));
    }
};

// Holds GetTick at a fixed value, so that no trim runs in the middle of a pool test.
class ScopedFrozenTick {
public:
    ScopedFrozenTick() {
        // The real tick is read before the source is replaced, so frozen time begins at the
        // present and does not jump back behind times the pool has already noted.
        Now() = imTime().GetTick();
        IMOS_SetTickSource(&Read);
    }
    ~ScopedFrozenTick() { IMOS_SetTickSource(nullptr); }
    ScopedFrozenTick(const ScopedFrozenTick&) = delete;
    ScopedFrozenTick& operator=(const ScopedFrozenTick&) = delete;

private:
    // Static because the tick source, too, is a function without a context argument.
    static uint64_t& Now() {
        static uint64_t now = 0;
        return now;
    }
    static uint64_t Read() { return Now(); }
};

// ---- blocks -------------------------------------------------------------------------------

TEST(ImAlloc, BlocksAreAlignedWritableAndFreed) {
    // The sizes include the edges around one 16-byte unit (15 and 16) and go up to one mebibyte.
    const unsigned sizes[] = {1, 15, 16, 24, 255, 4096, 1u << 20};
    const unsigned flags[] = {0, 1, IM_TRACK_MARKER};
    for (unsigned flag : flags) {
        for (unsigned size : sizes) {
            const int tracked = IMOS_TrackedCount();
            void* p = IM_AllocMemory(size, "imos_mem_test", 1, flag);
            ASSERT_NE(p, nullptr) << "size " << size << " flags " << flag;
            EXPECT_TRUE(IsAligned16(p)) << "size " << size;
            // Writes every byte that was asked for, so a block that is too short would damage its
            // neighbour or trip a memory checker.
            std::memset(p, 0xA5, size);
            EXPECT_EQ(IMOS_TrackedCount(), tracked + (flag == IM_TRACK_MARKER ? 1 : 0))
                << "only the tracking marker lists a block; flags " << flag;
            IM_FreeMemory(p);
            EXPECT_EQ(IMOS_TrackedCount(), tracked) << "freeing takes a tracked block off the list";
        }
    }
}

TEST(ImAlloc, ZeroSizeGivesNull) {
    // A request for 0 bytes writes a failure line, which should land in a temporary directory.
    ScopedLogDir logDir;
    EXPECT_EQ(IM_AllocMemory(0, nullptr, 0, 0), nullptr);
    EXPECT_EQ(IM_AllocMemory(0, "f", 1, IM_TRACK_MARKER), nullptr);
}

TEST(ImAlloc, FreeingNullDoesNothing) {
    imtest::ScopedLog log;
    IM_FreeMemory(nullptr);
    ImObj_MemFree(nullptr);
    EXPECT_TRUE(log->Reports().empty());
}

TEST(ImAlloc, ForeignPointersAreReportedAndNotFreed) {
    imtest::ScopedLog log;
    // The two valid blocks stay allocated through all the cases, so that damage from a wrong free
    // would show when they are used and freed at the end.
    char* plain = static_cast<char*>(IM_AllocMemory(64, nullptr, 0, 0));
    char* tracked = static_cast<char*>(IM_AllocMemory(64, "f", 1, IM_TRACK_MARKER));
    alignas(16) char local[64] = {};
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(tracked, nullptr);
    const int listed = IMOS_TrackedCount();

    // All three pointers lie on 16-byte boundaries, so alignment alone cannot give them away; the
    // allocator has to judge by what stands in front of them.
    struct Case {
        void* p;
        const char* why;
    } cases[] = {
        {plain + 32, "inside a plain block"},
        {tracked + 16, "inside a tracked block"},
        {local + 32, "a stack buffer whose bytes in front are zero"},
    };
    for (const Case& c : cases) {
        // Reports of the case before are dropped, so that exactly one report belongs to this
        // pointer.
        log->Clear();
        IM_FreeMemory(c.p);
        char expected[64];
        std::snprintf(expected, sizeof expected, "free unknown memory 0x%llx\n",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.p)));
        const std::vector<imtest::LogReport> reports = log->Reports();
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].tag, "INFO") << c.why;
        EXPECT_EQ(reports[0].text, expected) << c.why;
        EXPECT_EQ(reports[0].file, "imos/imlog_i") << c.why;
        EXPECT_EQ(reports[0].line, 25) << c.why;
    }
    EXPECT_EQ(IMOS_TrackedCount(), listed) << "nothing was taken off the list";
    std::memset(plain, 1, 64);  // both blocks are still intact and usable
    std::memset(tracked, 1, 64);
    IM_FreeMemory(plain);
    IM_FreeMemory(tracked);
    EXPECT_EQ(IMOS_TrackedCount(), listed - 1);
}

// Pointers whose bytes in front are not the library's to read: memory of the host's own heap,
// and a pointer just past the start of a plain block given to the pool's free, which looks 32
// bytes in front of it. Each is one report and nothing else (under ASan: no read outside them).
TEST(ImAlloc, FreeingHostMemoryIsReportedWithoutReadingInFrontOfIt) {
    imtest::ScopedLog log;
    char* host = static_cast<char*>(std::malloc(64));
    char* plain = static_cast<char*>(IM_AllocMemory(64, nullptr, 0, 0));
    ASSERT_NE(host, nullptr);
    ASSERT_NE(plain, nullptr);
    struct Case {
        const char* why;
        void* p;
        void (*free)(void*);
    } cases[] = {
        {"malloc'd memory to IM_FreeMemory", host, IM_FreeMemory},
        {"malloc'd memory to ImObj_MemFree", host, ImObj_MemFree},
        {"8 bytes into a plain block to ImObj_MemFree", plain + 8, ImObj_MemFree},
    };
    const long long live = IMOS_LiveBlockCount();
    for (const Case& c : cases) {
        log->Clear();
        c.free(c.p);
        char expected[64];
        std::snprintf(expected, sizeof expected, "free unknown memory 0x%llx\n",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c.p)));
        const std::vector<imtest::LogReport> reports = log->Reports();
        ASSERT_EQ(reports.size(), 1u) << c.why;
        EXPECT_EQ(reports[0].text, expected) << c.why;
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), live) << "nothing was freed";
    std::memset(host, 1, 64);  // both are still whole and usable
    std::memset(plain, 1, 64);
    std::free(host);
    IM_FreeMemory(plain);
}

TEST(ImAlloc, UpdateLeavesPlainAndForeignBlocksAlone) {
    imtest::ScopedLog log;
    void* plain = IM_AllocMemory(8, nullptr, 0, 0);
    const int listed = IMOS_TrackedCount();
    // Update changes the file and line of a tracked block only. Writing them into a plain block,
    // which is not on the list, must not happen.
    IM_UpdateMemory(plain, "x", 3);
    IM_UpdateMemory(nullptr, "x", 3);
    EXPECT_EQ(IMOS_TrackedCount(), listed) << "a plain block does not become tracked";
    IM_FreeMemory(plain);
    EXPECT_TRUE(log->Reports().empty()) << "the plain block is still a valid block";
}

// ---- failure lines ------------------------------------------------------------------------

// One allocator failure: what to call and the line it must write.
struct FailureCase {
    const char* why;
    void* (*call)();
    const char* expected;  // every numbered line, in order
};

void* PlainZero() { return IM_AllocMemory(0, nullptr, 0, 0); }
void* TrackedZero() { return IM_AllocMemory(0, "f", 1, IM_TRACK_MARKER); }
void* PoolNegative() { return ImObj_MemAlloc(-1, "f"); }
// Arms the hook and makes the request in one function, so that no other allocation can come
// between and use up the failure.
void* PlainRefused() {
    IMOS_FailAllocAfter(0);
    return IM_AllocMemory(32, nullptr, 0, 0);
}
void* TrackedRefused() {
    IMOS_FailAllocAfter(0);
    return IM_AllocMemory(32, "f", 1, IM_TRACK_MARKER);
}
// The refusal comes before the pool is looked at: the caller puts a free 24-byte block into the
// pool first, and this request must still fail.
void* PoolRefused() {
    IMOS_FailAllocAfter(0);
    return ImObj_MemAlloc(24, "f");
}

TEST(ImAllocFailure, EachFailureWritesItsNumberedLine) {
    const FailureCase cases[] = {
        {"plain block of size 0", &PlainZero, "[307]nSize <= 0\r\n"},
        {"tracked block of size 0", &TrackedZero, "[353]nSize <= 0\r\n"},
        {"pool block of negative size", &PoolNegative, "[307]nSize <= 0\r\n"},
        {"heap refuses a plain unit", &PlainRefused, "[335]pTag == NULL\r\n"},
        {"heap refuses a tracked unit", &TrackedRefused,
         "[321]pUnit == NULL\r\n[364]pRet == NULL || pUnit == NULL\r\n"},
        {"heap refuses a pool block, even when the pool holds one", &PoolRefused,
         "[321]pUnit == NULL\r\n[364]pRet == NULL || pUnit == NULL\r\n"},
    };
    ImObj_MemFree(ImObj_MemAlloc(24, "warm"));  // the pool now holds a 24-byte block
    for (const FailureCase& c : cases) {
        ScopedLogDir logDir;
        ScopedDebugText debug;
        const int listed = IMOS_TrackedCount();
        EXPECT_EQ(c.call(), nullptr) << c.why;
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(logDir.LeakText(), c.expected) << c.why;
        EXPECT_EQ(debug.Narrow(), c.expected)
            << c.why << ": the same text reaches the debug output";
        EXPECT_EQ(IMOS_TrackedCount(), listed) << c.why;
    }
}

TEST(ImAllocFailure, LinesAppendToTheLeakFileOfTheDay) {
    ScopedLogDir logDir;
    ImDateTime today;
    imTime().GetNow(today);
    EXPECT_EQ(PlainZero(), nullptr);
    EXPECT_EQ(TrackedZero(), nullptr);
    const std::vector<std::string> files = LeakFiles(logDir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = std::filesystem::path(files[0]).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(leak\(\d{4}-[1-9]\d?-[1-9]\d?\)\.log)")))
        << name;
    EXPECT_EQ(name.substr(0, 10), "leak(" + std::to_string(today.wYear) + "-") << name;
    EXPECT_EQ(ReadFile(files[0]), "[307]nSize <= 0\r\n[353]nSize <= 0\r\n");
}

TEST(ImAllocFailure, MissingLogDirectoryIsCreatedOneLevelDeep) {
    imtest::TempDir dir;
    // The temporary directory exists but "logs" inside it does not, so exactly one level has to be
    // made.
    const std::string logDir = dir.path() + "/logs/";
    IMOS_SetLogDir(logDir.c_str());
    EXPECT_EQ(PlainZero(), nullptr);
    IMOS_SetLogDir(nullptr);
    EXPECT_EQ(LeakFiles(logDir).size(), 1u);
}

// ---- failure hook -------------------------------------------------------------------------

TEST(ImFailHook, FailsExactlyTheRequestedAllocationOnce) {
    ScopedLogDir logDir;
    // The argument is the number of requests let through before the one that fails. Armed with 2,
    // requests 0 and 1 succeed, request 2 gives null, and 3 to 5 succeed again because the hook
    // fires once.
    for (int n = 0; n < 4; ++n) {
        IMOS_FailAllocAfter(n);
        void* blocks[6];
        for (void*& p : blocks)
            p = IM_AllocMemory(16, nullptr, 0, 0);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(blocks[i] == nullptr, i == n) << "armed with " << n << ", request " << i;
            IM_FreeMemory(blocks[i]);
        }
    }
    IMOS_FailAllocAfter(-1);
}

TEST(ImFailHook, MinusOneSwitchesItOff) {
    IMOS_FailAllocAfter(0);
    IMOS_FailAllocAfter(-1);
    void* p = IM_AllocMemory(16, nullptr, 0, 0);
    EXPECT_NE(p, nullptr);
    IM_FreeMemory(p);
}

TEST(ImFailHook, PoolHitsCountAsRequests) {
    ScopedLogDir logDir;
    ImObj_MemFree(ImObj_MemAlloc(40, "warm"));
    ImObj_MemFree(ImObj_MemAlloc(40, "warm"));
    IMOS_PoolFlushCache();
    ASSERT_GE(IMOS_PoolCount(40), 1);
    IMOS_FailAllocAfter(1);
    void* first = ImObj_MemAlloc(40, "f");
    void* second = ImObj_MemAlloc(40, "f");
    IMOS_FailAllocAfter(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr) << "the second request fails although the pool could serve it";
    ImObj_MemFree(first);
}

TEST(ImFailHook, HostOperatorNewIsNotTheLibrarys) {
    ScopedLogDir logDir;
    IMOS_FailAllocAfter(0);
    // If this went through the library's operator new, it would use up the armed failure, and the
    // allocation below would succeed.
    int* host = new int(7);  // the host's own operator new: not counted
    void* p = IM_AllocMemory(16, nullptr, 0, 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(p, nullptr) << "the hook was still armed after the host's new";
    delete host;
}

// A fail loop over an operation that allocates several blocks: fail request 1, 2, ... until it
// succeeds; each failure must leave an empty result and no block alive.
TEST(ImFailHook, FailLoopOverPathSimplification) {
    ScopedLogDir logDir;
    const long long live = IMOS_LiveBlockCount();
    char path[] = "/a/./b/../c/d.txt";
    int failures = 0;
    for (int n = 0; n < 16; ++n) {
        IMSTR<char> out;
        IMOS_FailAllocAfter(n);
        IMOS_SimplifyPath(out, IMPTR<char>(path, static_cast<int>(std::strlen(path))));
        IMOS_FailAllocAfter(-1);
        if (out.IsEmpty()) {
            EXPECT_EQ(IMOS_LiveBlockCount(), live) << "failed at request " << n;
            ++failures;
            continue;
        }
        EXPECT_STREQ(out.m_data, "\\a\\c\\d.txt");
        EXPECT_EQ(IMOS_LiveBlockCount(), live + 1) << "only the result's block";
        break;
    }
    EXPECT_GE(failures, 1) << "the operation allocates, so at least its first request can fail";
}

// ---- object memory pool -------------------------------------------------------------------

TEST(ImObjPool, ReturnedBlockIsTakenAgainForTheSameSize) {
    ScopedFrozenTick frozen;
    IMOS_PoolFlushCache();
    void* p = ImObj_MemAlloc(24, "a");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsAligned16(p));
    std::memset(p, 0x5A, 24);
    const int cached = IMOS_PoolCount(24);
    ImObj_MemFree(p);
    IMOS_PoolFlushCache();
    EXPECT_EQ(IMOS_PoolCount(24), cached + 1);
    void* q = ImObj_MemAlloc(24, "b");
    EXPECT_EQ(q, p) << "the most recently returned block comes back first";
    EXPECT_EQ(IMOS_PoolCount(24), cached);
    void* other = ImObj_MemAlloc(25, "c");
    EXPECT_NE(other, p) << "blocks are recycled by exact size";
    ImObj_MemFree(q);
    ImObj_MemFree(other);
}

TEST(ImObjPool, SizesOutsideOneTo256NeverEnterThePool) {
    ScopedFrozenTick frozen;
    const int sizes[] = {0, 257, 1000};
    const unsigned long long bytes = IMOS_PoolBytes();
    for (int size : sizes) {
        const int listed = IMOS_TrackedCount();
        void* p = ImObj_MemAlloc(size, "big");
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(IMOS_TrackedCount(), listed + 1)
            << "a pool block is a tracked block; size " << size;
        ImObj_MemFree(p);
        EXPECT_EQ(IMOS_TrackedCount(), listed) << "freed at once; size " << size;
        EXPECT_EQ(IMOS_PoolCount(size), 0) << size;
    }
    EXPECT_EQ(IMOS_PoolBytes(), bytes);
}

TEST(ImObjPool, BucketKeepsAtMost1024Blocks) {
    ScopedFrozenTick frozen;
    const int kSize = 249;  // a size no other test uses
    std::vector<void*> blocks;
    IMOS_PoolFlushCache();
    while (IMOS_PoolCount(kSize) > 0)  // empty the size first (a repeated run left it full)
        blocks.push_back(ImObj_MemAlloc(kSize, "limit"));
    while (blocks.size() < 1025)
        blocks.push_back(ImObj_MemAlloc(kSize, "limit"));
    const int listed = IMOS_TrackedCount();
    const unsigned long long bytes = IMOS_PoolBytes();
    for (void* p : blocks)
        ImObj_MemFree(p);
    IMOS_PoolFlushCache();
    EXPECT_EQ(IMOS_PoolCount(kSize), 1024);
    EXPECT_EQ(IMOS_TrackedCount(), listed - 1) << "the 1025th block is freed";
    EXPECT_EQ(IMOS_PoolBytes(), bytes + 1024ull * kSize);
}

TEST(ImObjPool, ForeignPointerIsReportedNotPooled) {
    imtest::ScopedLog log;
    ScopedFrozenTick frozen;
    char* p = static_cast<char*>(ImObj_MemAlloc(64, "f"));
    std::memset(p, 0, 64);  // no stale tag inside the payload
    IMOS_PoolFlushCache();
    const int cached = IMOS_PoolCount(64);
    ImObj_MemFree(p + 32);
    IMOS_PoolFlushCache();
    EXPECT_EQ(log->Reports().size(), 1u);
    EXPECT_EQ(IMOS_PoolCount(64), cached);
    ImObj_MemFree(p);
    IMOS_PoolFlushCache();
    EXPECT_EQ(IMOS_PoolCount(64), cached + 1);
}

// A take and a return stay in the thread's cache; the flush hook moves them to the bucket.
TEST(ImObjPool, ReturnsRestInTheThreadCacheUntilFlushed) {
    ScopedFrozenTick frozen;
    const int kSize = 211;  // a size no other test uses
    IMOS_PoolFlushCache();
    const int bucket = IMOS_PoolCount(kSize);
    void* p = ImObj_MemAlloc(kSize, "cache");
    ImObj_MemFree(p);
    EXPECT_EQ(IMOS_PoolCount(kSize), bucket) << "the block rests in this thread's cache";
    EXPECT_EQ(ImObj_MemAlloc(kSize, "cache"), p) << "and is taken from there again";
    ImObj_MemFree(p);
    IMOS_PoolFlushCache();
    EXPECT_EQ(IMOS_PoolCount(kSize), bucket + 1);
}

// A free pool block is poisoned wherever it rests, so a read by its former owner is reported.
void ReadAfterFree(bool toBucket) {
    volatile char* p = static_cast<char*>(ImObj_MemAlloc(40, "poison"));
    p[0] = 1;
    ImObj_MemFree(const_cast<char*>(p));
    if (toBucket)
        IMOS_PoolFlushCache();
    std::printf("read %d\n", p[0]);
}

TEST(ImObjPoolDeathTest, AReadOfAFreedBlockIsAUseAfterPoison) {
    IMTEST_REQUIRE_ASAN();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* why;
        bool toBucket;
    } cases[] = {
        {"resting in the thread's cache", false},
        {"moved on to its bucket", true},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(ReadAfterFree(c.toBucket), "use-after-poison") << c.why;
}

// A thread that ends gives its cache back to the buckets: the blocks are neither lost (the
// tracked count stays) nor left behind in a cache nobody owns (the bucket holds them).
TEST(ImObjPool, AThreadThatEndsGivesItsCacheToTheBuckets) {
    ScopedFrozenTick frozen;
    const int kSize = 212;  // a size no other test uses
    IMOS_PoolFlushCache();
    const int bucket = IMOS_PoolCount(kSize);
    const long long live = IMOS_LiveBlockCount();
    std::thread worker([] {
        void* blocks[5];
        for (void*& p : blocks)
            p = ImObj_MemAlloc(kSize, "ending");
        for (void* p : blocks)
            ImObj_MemFree(p);
    });
    worker.join();
    EXPECT_EQ(IMOS_PoolCount(kSize), bucket + 5);
    EXPECT_EQ(IMOS_LiveBlockCount(), live) << "blocks freed on an ended thread are not live";
}

CImObj& StringHolder() {
    static CImObj holder;
    return holder;
}

// The live-block count: every kind of block counts while its owner holds it, free pool blocks
// never do.
TEST(ImLiveCount, CountsBlocksInTheirOwnersHands) {
    ScopedFrozenTick frozen;
    struct Row {
        const char* why;
        void* (*alloc)();
        void (*free)(void*);
    };
    const Row rows[] = {
        {"plain block", [] { return IM_AllocMemory(16, nullptr, 0, 0); }, IM_FreeMemory},
        {"tracked block", [] { return IM_AllocMemory(16, "t.cpp", 1, IM_TRACK_MARKER); },
         IM_FreeMemory},
        {"new pool block", [] { return ImObj_MemAlloc(213, "live"); }, ImObj_MemFree},
        {"pool block from the cache", [] { return ImObj_MemAlloc(213, "live"); }, ImObj_MemFree},
        {"pool block too large for the pool", [] { return ImObj_MemAlloc(300, "live"); },
         ImObj_MemFree},
        {"string object",
         [] {
             StringHolder() = CImObj("counted text");
             return static_cast<void*>(&StringHolder());
         },
         [](void*) { StringHolder().Clear(); }},
    };
    for (const Row& row : rows) {
        const long long live = IMOS_LiveBlockCount();
        void* p = row.alloc();
        ASSERT_NE(p, nullptr) << row.why;
        EXPECT_EQ(IMOS_LiveBlockCount(), live + 1) << row.why;
        row.free(p);
        EXPECT_EQ(IMOS_LiveBlockCount(), live) << row.why;
    }
}

TEST(ImLiveCount, UnknownPointersAndDoubleFreesChangeNothing) {
    imtest::ScopedLog log;
    const long long live = IMOS_LiveBlockCount();
    char* p = static_cast<char*>(IM_AllocMemory(64, nullptr, 0, 0));
    std::memset(p, 0, 64);
    IM_FreeMemory(p + 32);
    EXPECT_EQ(IMOS_LiveBlockCount(), live + 1);
    IM_FreeMemory(p);
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
    EXPECT_EQ(log->Reports().size(), 1u);
}

// Trims in a fresh process with a clock the test drives: the pool's history is known exactly.
namespace trim {

// The clock of the trim test; time passes only when the test assigns a new value.
uint64_t g_now = 0;
uint64_t Now() { return g_now; }

struct Held {
    std::vector<void*> blocks;
    ~Held() {
        for (void* p : blocks)
            ImObj_MemFree(p);
    }
    // Frees n blocks and moves them from this thread's cache to the bucket.
    void GiveBack(int n) {
        for (int i = 0; i < n; ++i) {
            ImObj_MemFree(blocks.back());
            blocks.pop_back();
        }
        IMOS_PoolFlushCache();
    }
    void Take(int n, int size) {
        for (int i = 0; i < n; ++i)
            blocks.push_back(ImObj_MemAlloc(size, "trim"));
    }
};

// Every return to a bucket reads the clock and so checks for a trim; the flush makes the freed
// block such a return.
void TriggerWithFreshSize(int size) {
    ImObj_MemFree(ImObj_MemAlloc(size, "trigger"));
    IMOS_PoolFlushCache();
}

}  // namespace trim

IMTEST_CHILD(PoolTrimRules) {
    using namespace trim;
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    IMOS_SetTickSource(&Now);
    const int kSize = 100;
    auto bucket = [] { return IMOS_PoolCount(kSize); };
    Held held;
    // Taken while the bucket is empty, so these are 12 separate blocks. The steps below give back
    // 9, 2 and 1 of them, which leaves none in use.
    held.Take(12, kSize);

    g_now = 1000;
    TriggerWithFreshSize(200);  // the first trim check ever only notes the time
    g_now = 1010;
    held.GiveBack(9);
    CHILD_CHECK(bucket() == 9);

    // The last return to this bucket was at 1010. Rounding up, 5 of the 9 blocks go and 4 stay,
    // and that count becomes the mark from which later growth is measured.
    g_now = 3100;  // idle for 2090 ms: (9 + 1) / 2 go
    TriggerWithFreshSize(201);
    CHILD_CHECK(bucket() == 4);

    g_now = 3200;  // a burst: grows from its low mark 4 to 6
    held.GiveBack(2);
    // This check comes 2050 ms after the one at 3100. Growth is 6 - 4 = 2 and the threshold (6 +
    // 2) / 3 is 2 as well, so reaching it is enough to keep all blocks.
    g_now = 5150;  // busy (1950 ms) and grown by at least (6 + 2) / 3: keeps everything
    TriggerWithFreshSize(202);
    CHILD_CHECK(bucket() == 6);

    g_now = 5200;  // grows by 1 only, less than (7 + 2) / 3
    held.GiveBack(1);
    // The mark was 6 after the last check, so growth is 1 and stays below (7 + 2) / 3 = 3. Those 3
    // blocks go, which leaves 4. One more millisecond would have counted as idle.
    g_now = 7200;  // exactly 2000 ms since the last return still counts as busy
    TriggerWithFreshSize(203);
    CHILD_CHECK(bucket() == 4);

    g_now = 7300;  // busy but unchanged: the count stays at its low mark
    held.Take(1, kSize);
    CHILD_CHECK(bucket() == 3);
    held.GiveBack(1);
    CHILD_CHECK(bucket() == 4);
    g_now = 9000;  // only 1800 ms since the last trim: nothing happens
    TriggerWithFreshSize(204);
    CHILD_CHECK(bucket() == 4);
    // Now 2100 ms have passed since the last trim at 7200, and exactly 2000 since the last return
    // at 7300. (4 + 2) / 3 = 2 blocks go.
    g_now = 9300;  // at its low mark and busy (2000 ms): (4 + 2) / 3 go
    TriggerWithFreshSize(205);
    CHILD_CHECK(bucket() == 2);

    // The last return is still the one at 7300. The idle rule rounds up, (2 + 1) / 2 = 1, so one
    // block goes and one stays.
    g_now = 11400;  // idle for 4100 ms: (2 + 1) / 2 go
    TriggerWithFreshSize(206);
    CHILD_CHECK(bucket() == 1);
    IMOS_SetTickSource(nullptr);
    return 0;
}

TEST(ImObjPool, TrimFollowsIdleBusyAndGrowthRules) {
    imtest::TempDir dir;
    // A child process is needed because the very first trim check behaves differently from later
    // ones, and in this process it may long have happened.
    const imtest::ChildResult r = imtest::RunChild("PoolTrimRules", {{kDirVar, dir.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(LeakFiles(dir.path()).empty()) << "every pool block is freed by exit";
}

IMTEST_CHILD(PoolShutdown) {
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    CCoreInit* init = new CCoreInit();
    void* blocks[3];
    for (void*& p : blocks)
        p = ImObj_MemAlloc(24, "shut");
    for (void* p : blocks)
        ImObj_MemFree(p);
    IMOS_PoolFlushCache();
    CHILD_CHECK(IMOS_PoolCount(24) >= 3);
    const int listed = IMOS_TrackedCount();
    delete init;
    CHILD_CHECK(IMOS_PoolBytes() == 0);
    CHILD_CHECK(IMOS_TrackedCount() <= listed - 3);
    const int afterShutdown = IMOS_TrackedCount();
    void* late = ImObj_MemAlloc(24, "late");
    CHILD_CHECK(late != nullptr);
    CHILD_CHECK(IMOS_TrackedCount() == afterShutdown + 1);
    ImObj_MemFree(late);
    CHILD_CHECK(IMOS_TrackedCount() == afterShutdown);
    CHILD_CHECK(IMOS_PoolCount(24) == 0);
    return 0;
}

TEST(ImObjPool, AfterShutdownFreesGoStraightToTheAllocator) {
    imtest::TempDir dir;
    const imtest::ChildResult r = imtest::RunChild("PoolShutdown", {{kDirVar, dir.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Every pool block a thread frees ends in the pool or the allocator, whichever threads share
// its bucket.
int CachedBlocks() {
    int total = 0;
    // Covers every size the pool accepts, so the sum is the number of all free pool blocks.
    for (int size = 1; size <= 256; ++size)
        total += IMOS_PoolCount(size);
    return total;
}

TEST(ImObjPool, BlocksFreedOnManyThreadsEndInThePoolOrTheAllocator) {
    ScopedFrozenTick frozen;
    // Both counts are taken as a starting point because earlier tests may have left free blocks in
    // the pool.
    const int listed = IMOS_TrackedCount();
    const int cached = CachedBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<void*> live;
            for (int i = 0; i < 2000; ++i) {
                // The sizes run from 1 to 64: for i = 10 and t = 3 it is 1 + 73 % 64 = 10. Each
                // thread starts one size further on, so the threads keep meeting in the same
                // buckets.
                live.push_back(ImObj_MemAlloc(1 + (i * 7 + t) % 64, "thread"));
                // Every third round frees the oldest block, so allocations and frees mix while the
                // list grows. The 667 frees leave 1333 blocks per thread for the loop at the end.
                if (i % 3 == 0) {
                    ImObj_MemFree(live.front());
                    live.erase(live.begin());
                }
            }
            for (void* p : live)
                ImObj_MemFree(p);
        });
    }
    for (std::thread& th : threads)
        th.join();
    // A block in the pool is still a tracked block. With all threads done, the increase on the
    // list and the increase in the pool must be the same number.
    EXPECT_EQ(IMOS_TrackedCount() - listed, CachedBlocks() - cached)
        << "every tracked block still alive is a free block in the pool";
}

// Threads taking and returning one size at once: the bucket lock must hand each block to one
// thread at a time and lose none. Each thread fills the payload with its own byte and checks it
// before the block goes back; a block handed out twice shows another thread's byte (or a double
// free under the sanitizers), and a lost or duplicated link breaks the count balance.
TEST(ImObjPool, OneBucketSharedByManyThreadsHandsEachBlockOutOnce) {
    ScopedFrozenTick frozen;
    const int kSize = 73;  // a size no other test uses
    const int listed = IMOS_TrackedCount();
    const int cached = IMOS_PoolCount(kSize);
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches, &failures] {
            // Threads 0 to 3 write 0x41 to 0x44, so a wrong byte shows that another thread has
            // written to the block.
            const unsigned char mark = static_cast<unsigned char>(0x41 + t);
            void* held[4] = {};
            for (int i = 0; i < 20000; ++i) {
                // A slot comes round every fourth round, so a block filled at i = 1 is checked and
                // returned at i = 5. In between, the other threads have time to write into it if
                // they got it too.
                void*& p = held[i % 4];
                if (p) {
                    const unsigned char* bytes = static_cast<const unsigned char*>(p);
                    for (int k = 0; k < kSize; ++k)
                        if (bytes[k] != mark) {
                            mismatches.fetch_add(1);
                            break;
                        }
                    ImObj_MemFree(p);
                }
                p = ImObj_MemAlloc(kSize, "shared");
                if (!p) {
                    // The slot now holds null, so the check is skipped when it comes round again,
                    // and freeing null at the end does nothing.
                    failures.fetch_add(1);
                    continue;
                }
                std::memset(p, mark, kSize);
                // Gives the other threads a turn while this one still holds filled blocks, which
                // makes a double hand-out more likely to show.
                std::this_thread::yield();
            }
            for (void* p : held)
                ImObj_MemFree(p);
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0) << "allocations failed";
    EXPECT_EQ(mismatches.load(), 0) << "a block was in the hands of two threads at once";
    EXPECT_LE(IMOS_PoolCount(kSize), 1024);
    // At most 4 blocks per thread are in use at once, 16 in all, so this test alone comes nowhere
    // near the limit of the bucket.
    EXPECT_EQ(IMOS_TrackedCount() - listed, IMOS_PoolCount(kSize) - cached)
        << "every block made on the way is a free block of the bucket";
}

namespace stages {
std::mutex g_mutex;
std::condition_variable g_cv;
int g_stage = 0;
// Waits for the stage or any later one, so a thread that arrives late does not miss its signal.
// The condition is tested under the mutex, which also covers spurious wake-ups.
void WaitFor(int stage) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, [stage] { return g_stage >= stage; });
}
// The stage is changed under the mutex, so the change cannot slip in between a waiter's test and
// its sleep.
void Advance(int stage) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_stage = stage;
    g_cv.notify_all();
}
}  // namespace stages

// Shut-down frees the blocks in the buckets; a thread still alive frees the blocks resting in its
// own cache at its next pool call, and its later frees go straight to the allocator.
IMTEST_CHILD(ShutdownWithLiveThread) {
    using namespace stages;
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    const int before = IMOS_TrackedCount();
    CCoreInit* init = new CCoreInit();
    std::thread worker([] {
        ImObj_MemFree(ImObj_MemAlloc(48, "worker"));  // cached in the bucket
        Advance(1);
        WaitFor(2);
        ImObj_MemFree(ImObj_MemAlloc(48, "worker"));  // after shut-down: straight back
        Advance(3);
    });
    WaitFor(1);
    CHILD_CHECK(IMOS_TrackedCount() >= before + 1);
    delete init;
    CHILD_CHECK(IMOS_TrackedCount() == before + 1);  // still in the worker's cache
    Advance(2);
    WaitFor(3);
    CHILD_CHECK(IMOS_TrackedCount() == before);
    worker.join();
    CHILD_CHECK(IMOS_TrackedCount() == before);
    return 0;
}

TEST(ImObjPool, ShutdownFreesWhatLiveThreadsGaveBack) {
    imtest::TempDir dir;
    const imtest::ChildResult r =
        imtest::RunChild("ShutdownWithLiveThread", {{kDirVar, dir.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(LeakFiles(dir.path()).empty());
}

// Shut-down in the middle of other threads' takes and returns: every block still ends freed
// exactly once, by the pool or by its thread, and nothing is reported as a leak.
IMTEST_CHILD(ShutdownDuringTraffic) {
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    const int before = IMOS_TrackedCount();
    CCoreInit* init = new CCoreInit();
    std::atomic<bool> closed{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &closed, &running] {
            running.fetch_add(1);
            void* held[8] = {};
            for (int i = 0; i < 20000 || !closed.load(); ++i) {
                void*& p = held[i % 8];
                ImObj_MemFree(p);
                p = ImObj_MemAlloc(16 + (i + t) % 48, "traffic");
                if (closed.load() && i > 20000 + 1000)
                    break;
            }
            for (void* p : held)
                ImObj_MemFree(p);
        });
    }
    while (running.load() < 4)
        std::this_thread::yield();
    delete init;
    closed.store(true);
    for (std::thread& th : threads)
        th.join();
    CHILD_CHECK(IMOS_TrackedCount() == before);
    CHILD_CHECK(IMOS_PoolBytes() == 0);
    return 0;
}

TEST(ImObjPool, ShutdownDuringOtherThreadsTrafficFreesEveryBlockOnce) {
    imtest::TempDir dir;
    const imtest::ChildResult r =
        imtest::RunChild("ShutdownDuringTraffic", {{kDirVar, dir.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(LeakFiles(dir.path()).empty());
}

// ---- leak report at exit ------------------------------------------------------------------

// With the defaults a host has: no log directory set, so the report goes to log/ next to the
// library.
IMTEST_CHILD(OneTrackedLeak) {
    void* p = IM_AllocMemory(16, "leaky.cpp", 7, IM_TRACK_MARKER);
    std::printf("block=%p\n", p);
    std::fflush(stdout);  // before the report at exit writes to the same pipe
    return 0;
}

TEST(ImLeakReport, OneTrackedLeakGivesTwoLines) {
    imtest::DefaultLeakFile leakFile;
    const imtest::ChildResult r = imtest::RunChild("OneTrackedLeak");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("block=(\\S+)\n"))) << r.output;
    const std::string block = m[1];

    const std::string text = leakFile.Take();
    std::smatch lines;
    ASSERT_TRUE(
        std::regex_match(text, lines, std::regex("memory leak:1 ,time = (\\d{17})\r\n(.*\r\n)")))
        << text;
    EXPECT_EQ(lines[2].str(), "leaky.cpp(7) len = 16 , ponter = " + block + "\r\n");
    ImDateTime when;
    imTime().NumToTime(when, std::stoull(lines[1].str()));
    EXPECT_GE(when.wYear, 2000);
    EXPECT_NE(r.output.find("memory leak:1 ,time = "), std::string::npos)
        << "also on the debug output";
}

namespace leaks {
void* g_keepPlain = nullptr;  // reachable, so not a leak for the sanitizer either
}

IMTEST_CHILD(SeveralLeaks) {
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    leaks::g_keepPlain = IM_AllocMemory(32, "plain.cpp", 1, 0);
    // The block is not tracked, so neither its first file name nor this one may turn up in the
    // report.
    IM_UpdateMemory(leaks::g_keepPlain, "updated-plain.cpp", 2);
    void* first = IM_AllocMemory(8, "first.cpp", 11, IM_TRACK_MARKER);
    void* noFile = IM_AllocMemory(9, nullptr, 12, IM_TRACK_MARKER);
    void* emptyFile = IM_AllocMemory(10, "", 13, IM_TRACK_MARKER);
    void* updated = IM_AllocMemory(11, "before.cpp", 14, IM_TRACK_MARKER);
    IM_UpdateMemory(updated, "after.cpp", 99);
    void* freed = IM_AllocMemory(12, "freed.cpp", 15, IM_TRACK_MARKER);
    IM_FreeMemory(freed);
    // The last block made, so it comes first in the list. It counts as the fifth leak; the plain
    // and the freed block do not count.
    void* pooled = ImObj_MemAlloc(24, "pool.cpp");
    std::printf("%p %p %p %p %p\n", first, noFile, emptyFile, updated, pooled);
    std::fflush(stdout);  // before the report at exit writes to the same pipe
    return 0;
}

TEST(ImLeakReport, ListsTrackedBlocksNewestFirst) {
    imtest::TempDir dir;
    const imtest::ChildResult r = imtest::RunChild("SeveralLeaks", {{kDirVar, dir.path()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream pointers(r.output);
    std::string first, noFile, emptyFile, updated, pooled;
    pointers >> first >> noFile >> emptyFile >> updated >> pooled;
    void* pooledPayload = nullptr;
    std::sscanf(pooled.c_str(), "%p", &pooledPayload);
    // A pool block is listed as its tracked unit: the 16-byte pool header, then the payload.
    const std::string poolUnit = PointerText(static_cast<char*>(pooledPayload) - 16);

    const std::vector<std::string> files = LeakFiles(dir.path());
    ASSERT_EQ(files.size(), 1u) << r.output;
    const std::string text = ReadFile(files[0]);
    const std::string header = "memory leak:5 ,time = ";
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
    const std::string entries = text.substr(text.find("\r\n") + 2);
    EXPECT_EQ(entries, "pool.cpp(0) len = 40 , ponter = " + poolUnit +
                           "\r\n"
                           "after.cpp(99) len = 11 , ponter = " +
                           updated +
                           "\r\n"
                           "len = 10 , ponter = " +
                           emptyFile +
                           "\r\n"
                           "len = 9 , ponter = " +
                           noFile +
                           "\r\n"
                           "first.cpp(11) len = 8 , ponter = " +
                           first + "\r\n");
}

// Tracked blocks of several threads are listed in shards of their own and merged, newest first,
// in the report.
IMTEST_CHILD(LeaksOfSeveralThreads) {
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    void* blocks[4] = {};
    blocks[0] = IM_AllocMemory(8, "main-first.cpp", 1, IM_TRACK_MARKER);
    std::thread([&] { blocks[1] = IM_AllocMemory(8, "thread-a.cpp", 2, IM_TRACK_MARKER); }).join();
    std::thread([&] { blocks[2] = IM_AllocMemory(8, "thread-b.cpp", 3, IM_TRACK_MARKER); }).join();
    blocks[3] = IM_AllocMemory(8, "main-last.cpp", 4, IM_TRACK_MARKER);
    void* freedOnAnother = IM_AllocMemory(8, "freed.cpp", 5, IM_TRACK_MARKER);
    std::thread([&] { IM_FreeMemory(freedOnAnother); }).join();
    CHILD_CHECK(blocks[1] && blocks[2]);
    return 0;
}

TEST(ImLeakReport, MergesTheThreadsNewestFirst) {
    imtest::TempDir dir;
    const imtest::ChildResult r =
        imtest::RunChild("LeaksOfSeveralThreads", {{kDirVar, dir.path()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> files = LeakFiles(dir.path());
    ASSERT_EQ(files.size(), 1u) << r.output;
    const std::string text = ReadFile(files[0]);
    EXPECT_EQ(text.compare(0, 16, "memory leak:4 ,t"), 0) << text;
    const size_t last = text.find("main-last.cpp(4)");
    const size_t b = text.find("thread-b.cpp(3)");
    const size_t a = text.find("thread-a.cpp(2)");
    const size_t first = text.find("main-first.cpp(1)");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_TRUE(last < b && b < a && a < first) << text;
    EXPECT_EQ(text.find("freed.cpp"), std::string::npos) << "freed on another thread: unlisted";
}

// With the defaults a host has, as above.
IMTEST_CHILD(CoreInitOnly) {
    CCoreInit* init = new CCoreInit();
    delete init;
    return 0;
}

TEST(ImLeakReport, StartingAndStoppingTheRuntimeLeavesNoLeak) {
    imtest::DefaultLeakFile leakFile;
    const imtest::ChildResult r = imtest::RunChild("CoreInitOnly");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(leakFile.Take(), "");
}

// Each thread lists its tracked blocks in a shard of its own. A thread that ends hands its shard
// over with every block it still lists; the blocks may be freed on any thread afterwards, and a
// record freed on another thread is reused by the shard's next owner. Sizes past one chunk of
// records (1,024).
TEST(ImLeakList, BlocksOutliveTheThreadThatListedThem) {
    constexpr int kBlocks = 3000;
    const int before = IMOS_TrackedCount();
    std::vector<void*> first(kBlocks);
    std::thread([&] {
        for (void*& p : first)
            p = IM_AllocMemory(8, "first-owner", 1, IM_TRACK_MARKER);
    }).join();
    ASSERT_EQ(IMOS_TrackedCount(), before + kBlocks) << "an ended thread's blocks stay listed";
    std::vector<void*> second(kBlocks);
    std::thread([&] {
        for (int i = 0; i < kBlocks; i += 2)
            IM_FreeMemory(first[static_cast<size_t>(i)]);
        for (void*& p : second)
            p = IM_AllocMemory(8, "second-owner", 2, IM_TRACK_MARKER);
    }).join();
    EXPECT_EQ(IMOS_TrackedCount(), before + kBlocks + kBlocks / 2);
    for (int i = 1; i < kBlocks; i += 2)
        IM_FreeMemory(first[static_cast<size_t>(i)]);
    std::thread([&] {
        for (void* p : second)
            IM_FreeMemory(p);
    }).join();
    EXPECT_EQ(IMOS_TrackedCount(), before);
}

// Blocks listed by threads that run at once and freed by threads that did not list them: every
// free unlists exactly its own block.
TEST(ImLeakList, RemoteFreesWhileOwnersListUnlistEachBlockOnce) {
    constexpr int kThreads = 4;
    constexpr int kBlocks = 2000;
    const int before = IMOS_TrackedCount();
    std::vector<std::vector<void*>> made(kThreads, std::vector<void*>(kBlocks));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (void*& p : made[static_cast<size_t>(t)])
                p = IM_AllocMemory(16, "owner", t, IM_TRACK_MARKER);
        });
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            // Frees the blocks of the next thread while listing and freeing blocks of its own.
            for (void* p : made[static_cast<size_t>((t + 1) % kThreads)]) {
                IM_FreeMemory(p);
                IM_FreeMemory(IM_AllocMemory(16, "churn", t, IM_TRACK_MARKER));
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(IMOS_TrackedCount(), before);
}

// ---- pool units carved from runs ----------------------------------------------------------

// Pool units past the cache and bucket limits live in runs of 63 units each. Sizes no other test
// uses, so that each starts with an empty bucket; more blocks than the cache and the bucket keep
// (1,024 + 32), so that most frees reach the runs.
constexpr int kRunBlocks = 1500;

std::vector<void*> AllocPooled(int size, int n, const char* file) {
    std::vector<void*> blocks(static_cast<size_t>(n));
    for (void*& p : blocks)
        p = ImObj_MemAlloc(size, file);
    return blocks;
}

// Units carved on threads that end (with a run half carved) stay counted until freed, on any
// thread, and then count no more: the blocks the pool kept are the only ones left.
TEST(ImPoolRun, UnitsOutliveTheirThreadAndAreFreedOnAnyThread) {
    ScopedFrozenTick frozen;
    struct Row {
        const char* why;
        int size;
        bool freeOnOwner;  // else the blocks are freed on the main thread after the owner ended
    };
    const Row rows[] = {
        {"freed by their owner", 214, true},
        {"freed after their owner ended", 215, false},
    };
    for (const Row& row : rows) {
        IMOS_PoolFlushCache();
        ASSERT_EQ(IMOS_PoolCount(row.size), 0) << row.why;
        const int tracked = IMOS_TrackedCount();
        const long long live = IMOS_LiveBlockCount();
        std::vector<void*> blocks;
        std::thread([&] {
            blocks = AllocPooled(row.size, kRunBlocks, "run");
            for (void* p : blocks)
                std::memset(p, 0x5a, static_cast<size_t>(row.size));
            if (row.freeOnOwner)
                for (void* p : blocks)
                    ImObj_MemFree(p);
        }).join();
        if (!row.freeOnOwner) {
            EXPECT_EQ(IMOS_TrackedCount(), tracked + kRunBlocks) << row.why;
            EXPECT_EQ(IMOS_LiveBlockCount(), live + kRunBlocks) << row.why;
            for (void* p : blocks)
                ImObj_MemFree(p);
            IMOS_PoolFlushCache();
        }
        const int kept = IMOS_PoolCount(row.size);
        EXPECT_EQ(kept, 1024) << row.why << ": the bucket keeps its limit, the rest went back";
        EXPECT_EQ(IMOS_TrackedCount(), tracked + kept) << row.why;
        EXPECT_EQ(IMOS_LiveBlockCount(), live) << row.why;
    }
}

// Threads that carve units and free the units of other threads at the same time: every unit is
// freed exactly once, whichever thread's free completes its run.
TEST(ImPoolRun, RemoteFreesWhileOwnersCarveFreeEachUnitOnce) {
    ScopedFrozenTick frozen;
    constexpr int kThreads = 4;
    constexpr int kSize = 216;
    const int tracked = IMOS_TrackedCount();
    const long long live = IMOS_LiveBlockCount();
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&made, t] { made[static_cast<size_t>(t)] = AllocPooled(kSize, kRunBlocks, "owner"); });
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (void* p : made[static_cast<size_t>((t + 1) % kThreads)]) {
                ImObj_MemFree(p);
                ImObj_MemFree(ImObj_MemAlloc(kSize, "churn"));
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(IMOS_TrackedCount(), tracked + IMOS_PoolCount(kSize));
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
}

// A unit freed past the pool's limits goes back to its run: a second free of it is reported as
// unknown memory and changes no count.
TEST(ImPoolRun, ASecondFreeOfAUnitBackInItsRunIsUnknown) {
    ScopedFrozenTick frozen;
    constexpr int kSize = 217;
    std::vector<void*> blocks = AllocPooled(kSize, kRunBlocks, "twice");
    for (void* p : blocks)
        ImObj_MemFree(p);
    imtest::ScopedLog log;
    const int tracked = IMOS_TrackedCount();
    const long long live = IMOS_LiveBlockCount();
    ImObj_MemFree(blocks.back());  // the last free found the cache and the bucket full
    EXPECT_EQ(log->Reports().size(), 1u);
    EXPECT_EQ(IMOS_TrackedCount(), tracked);
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
}

// The failure hook counts each new pool unit as one request, whether it makes a new run (a
// size this thread never carved) or carves the next unit of the current one.
TEST(ImPoolRun, EachNewUnitIsOneRequestForTheFailureHook) {
    ScopedFrozenTick frozen;
    const struct {
        const char* why;
        int size;
        int carvedBefore;
    } cases[] = {
        {"the unit that makes a run", 220, 0},
        {"a unit of the current run", 221, 1},
        {"the first unit of the next run", 222, 63},
    };
    for (const auto& c : cases) {
        std::vector<void*> blocks = AllocPooled(c.size, c.carvedBefore, "before");
        ScopedLogDir logDir;
        IMOS_FailAllocAfter(1);
        void* first = ImObj_MemAlloc(c.size, "hook");
        void* refused = ImObj_MemAlloc(c.size, "hook");
        void* after = ImObj_MemAlloc(c.size, "hook");
        IMOS_FailAllocAfter(-1);
        EXPECT_NE(first, nullptr) << c.why;
        EXPECT_EQ(refused, nullptr) << c.why;
        EXPECT_NE(after, nullptr) << c.why << ": the hook fired once";
        EXPECT_EQ(logDir.LeakText(), "[321]pUnit == NULL\r\n[364]pRet == NULL || pUnit == NULL\r\n")
            << c.why;
        blocks.push_back(first);
        blocks.push_back(after);
        for (void* p : blocks)
            ImObj_MemFree(p);
    }
}

void ReadAfterReturnToRun() {
    std::vector<void*> blocks = AllocPooled(218, kRunBlocks, "poison");
    for (void* p : blocks)
        ImObj_MemFree(p);
    std::printf("read %d\n", static_cast<volatile char*>(blocks.back())[0]);
}

TEST(ImPoolRunDeathTest, AReadOfAUnitBackInItsRunIsAUseAfterPoison) {
    IMTEST_REQUIRE_ASAN();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ReadAfterReturnToRun(), "use-after-poison");
}

// Leaked pool units of several runs, between tracked blocks: each listed under its file, newest
// first over both.
IMTEST_CHILD(LeaksOfManyRuns) {
    IMOS_SetLogDir((std::string(std::getenv(kDirVar)) + "/").c_str());
    for (int i = 0; i < 200; ++i) {
        void* p = i % 50 == 0 ? IM_AllocMemory(24, "tracked.cpp", i, IM_TRACK_MARKER)
                              : ImObj_MemAlloc(219, "unit.cpp");
        std::printf("%p\n", p);
    }
    std::fflush(stdout);
    return 0;
}

TEST(ImLeakReport, ListsTheUnitsOfEveryRunNewestFirst) {
    imtest::TempDir dir;
    const imtest::ChildResult r = imtest::RunChild("LeaksOfManyRuns", {{kDirVar, dir.path()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream pointers(r.output);
    std::string expected;
    std::string pointer;
    for (int i = 0; i < 200 && pointers >> pointer; ++i) {  // the report's own lines follow
        void* p = nullptr;
        std::sscanf(pointer.c_str(), "%p", &p);
        const std::string line =
            i % 50 == 0
                ? "tracked.cpp(" + std::to_string(i) + ") len = 24 , ponter = " + pointer
                : "unit.cpp(0) len = 235 , ponter = " + PointerText(static_cast<char*>(p) - 16);
        expected = line + "\r\n" + expected;
    }
    const std::vector<std::string> files = LeakFiles(dir.path());
    ASSERT_EQ(files.size(), 1u) << r.output;
    const std::string text = ReadFile(files[0]);
    EXPECT_EQ(text.compare(0, 17, "memory leak:200 ,"), 0) << text;
    EXPECT_EQ(text.substr(text.find("\r\n") + 2), expected);
}

// ---- the library's operator new -----------------------------------------------------------

TEST(ImNew, OperatorsAreNotExported) {
    ASSERT_TRUE(imtest::ModuleExports(IM_GetNullStr(), "_Z13IM_GetNullStrv"))
        << "the library's own exports are found";
    // Itanium names of every form; Z stands for size_t's code.
    const char* forms[] = {
        "_ZnwZ",
        "_ZnaZ",
        "_ZnwZRKSt9nothrow_t",
        "_ZnaZRKSt9nothrow_t",
        "_ZnwZSt11align_val_t",
        "_ZnaZSt11align_val_t",
        "_ZnwZSt11align_val_tRKSt9nothrow_t",
        "_ZnaZSt11align_val_tRKSt9nothrow_t",
        "_ZdlPv",
        "_ZdaPv",
        "_ZdlPvZ",
        "_ZdaPvZ",
        "_ZdlPvRKSt9nothrow_t",
        "_ZdaPvRKSt9nothrow_t",
        "_ZdlPvSt11align_val_t",
        "_ZdaPvSt11align_val_t",
        "_ZdlPvZSt11align_val_t",
        "_ZdaPvZSt11align_val_t",
        "_ZdlPvSt11align_val_tRKSt9nothrow_t",
        "_ZdaPvSt11align_val_tRKSt9nothrow_t",
    };
    // The code of size_t itself: unsigned long (m) on LP64, unsigned int (j) on ILP32, unsigned
    // long long (y) on 64-bit Windows.
    const char sizeCode = typeid(size_t).name()[0];
    for (const char* form : forms) {
        std::string name = form;
        for (char& c : name)
            if (c == 'Z' && &c != &name[1])
                c = sizeCode;
        EXPECT_FALSE(imtest::ModuleExports(IM_GetNullStr(), name.c_str()))
            << name << " is exported by the library";
    }
}

// A host that makes a library object with new and destroys it with delete: the deleting
// destructor of these classes is the library's, so both sides must use the same allocator (the
// tracked one, whose live count shows it).
TEST(ImNew, HostNewAndDeleteOfLibraryClassesMeetTheSameAllocator) {
    imtest::ScopedLog log;
    const struct {
        const char* why;
        void* (*make)();
        void (*destroy)(void*);
    } rows[] = {
        {"value handle", [] { return static_cast<void*>(new CImObj(5)); },
         [](void* p) { delete static_cast<CImObj*>(p); }},
        {"value handle, nothrow", [] { return static_cast<void*>(new (std::nothrow) CImObj("x")); },
         [](void* p) { delete static_cast<CImObj*>(p); }},
        {"typed handle base", [] { return static_cast<void*>(new CImObTBase()); },
         [](void* p) { delete static_cast<CImObj*>(static_cast<CImObTBase*>(p)); }},
        {"lock, through its base", [] { return static_cast<void*>(new CImCS()); },
         [](void* p) { delete static_cast<CImCSBase*>(static_cast<CImCS*>(p)); }},
    };
    for (const auto& row : rows) {
        const long long live = IMOS_LiveBlockCount();
        void* p = row.make();
        ASSERT_NE(p, nullptr) << row.why;
        EXPECT_GE(IMOS_LiveBlockCount(), live + 1) << row.why << ": from the tracked allocator";
        row.destroy(p);
        EXPECT_EQ(IMOS_LiveBlockCount(), live) << row.why << ": freed where it came from";
    }
    EXPECT_TRUE(log->Reports().empty()) << log->Reports().front().text;
}

class alignas(64) WideHostObject : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(WideHostObject, CImExtent, "IMTEST")
    unsigned char bytes[64] = {};
};

// A host class that asks for more than the heap's alignment gets it from CImObTReleaser's
// operator new, and its last Release frees the block it came from.
TEST(ImNew, OverAlignedHostObjectsAreAlignedAndFreed) {
    const long long live = IMOS_LiveBlockCount();
    std::vector<CImObTReleaser<WideHostObject>*> objects;
    for (int i = 0; i < 8; ++i)
        objects.push_back(new CImObTReleaser<WideHostObject>());
    for (auto* p : objects) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << static_cast<void*>(p);
        p->bytes[63] = 1;
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), live + 8);
    for (auto* p : objects)
        p->Release();
    EXPECT_EQ(IMOS_LiveBlockCount(), live);
}

}  // namespace
