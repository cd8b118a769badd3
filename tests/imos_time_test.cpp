// The clock service, the tick, sleeping, thread ids and diagnostic output.
#include "imos/imos_time.h"

#include "imos/imos_testhooks.h"
#include "support/child_process.h"
#include "support/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Internal linkage, still found by argument-dependent lookup (ImDateTime is a global type).
static bool operator==(const ImDateTime& a, const ImDateTime& b) {
    // Compares all seven fields one by one, so padding bytes can't decide the result and a
    // difference in milliseconds alone is enough to fail an EXPECT_EQ.
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// gtest prints both operands of a failed EXPECT_EQ through this; without it a mismatch would be
// shown as raw bytes. Fields are not zero-padded: {2024, 1, 2, 3, 4, 5, 6} prints as 2024-1-2
// 3:4:5.6.
static std::ostream& operator<<(std::ostream& os, const ImDateTime& t) {
    return os << t.wYear << '-' << t.wMonth << '-' << t.wDay << ' ' << t.wHour << ':' << t.wMinute
              << ':' << t.wSecond << '.' << t.wMilliseconds;
}

namespace {

// Sets TZ (a POSIX rule, so no time-zone database is needed) for one scope.
class ScopedTimeZone {
public:
    // The old value has to be copied before TZ is replaced, because the pointer from getenv may go
    // stale once the environment changes.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        imtest::SetEnvironment("TZ", tz);
    }
    // Hands back the saved text, or null when the constructor found no TZ. m_had keeps a TZ that
    // was set to empty text apart from one that was not set at all.
    ~ScopedTimeZone() { imtest::SetEnvironment("TZ", m_had ? m_old.c_str() : nullptr); }
    // A copy would restore TZ a second time, possibly in the middle of another scope.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// A zone name with offset 0 and no daylight rule makes local time equal to UTC, so expected values
// can be written as plain epoch seconds.
const char kUtc[] = "UTC0";
// Central European time: UTC+1, UTC+2 from the last Sunday of March to the last of October.
const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Compares addresses, not contents: both calls must return a reference to the same object.
TEST(ImTime, OneInstance) { EXPECT_EQ(&imTime(), &imTime()); }

// The packed form puts the year at 10^13, the month at 10^11, the day at 10^9, then hour, minute
// and second two digits apart, with three digits for milliseconds. {1, 1, 1, 0, 0, 0, 1} is
// therefore 10^13 + 10^11 + 10^9 + 1 = 10101000000001.
TEST(ImTime, PackedDecimalBothWays) {
    struct Case {
        const char* why;
        ImDateTime time;
        uint64_t packed;
    } const cases[] = {
        {"every field has its own digits", {2024, 1, 2, 3, 4, 5, 6}, 20240102030405006ull},
        {"all zero", {0, 0, 0, 0, 0, 0, 0}, 0},
        {"largest calendar values", {9999, 12, 31, 23, 59, 59, 999}, 99991231235959999ull},
        {"small year keeps its place", {1, 1, 1, 0, 0, 0, 1}, 10101000000001ull},
        {"fields are split by digits, not checked",
         {2024, 13, 99, 99, 99, 99, 999},
         20241399999999999ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imTime().TimeToNum(c.time), c.packed) << c.why;
        // Starts from sevens so that a field NumToTime leaves unwritten is noticed, in the
        // all-zero row too.
        ImDateTime back{7, 7, 7, 7, 7, 7, 7};
        imTime().NumToTime(back, c.packed);
        EXPECT_EQ(back, c.time) << c.why;
    }
}

// Each calendar field is pulled into its own range before the conversion. In {2024, 13, 40} month
// 13 becomes 12 and day 40 becomes 31, which gives 1735603200, midnight of 2024-12-31.
TEST(ImTime, TimeToSecClampsFields) {
    ScopedTimeZone tz(kUtc);
    // The clamped year 1900 or 9999 lies outside the Windows C runtime's range: -1 there.
    const imtest::LocalTimeRange range = imtest::CrtLocalTimeRange();
    // Keeps a row's expected value where the C runtime covers the year and turns it into -1
    // elsewhere. Callers pass the year after clamping: the row for 1800 asks about 1900.
    const auto inRange = [&](int64_t seconds, int year) {
        return year >= range.firstYear && year <= range.lastYear ? seconds : int64_t{-1};
    };
    struct Case {
        const char* why;
        ImDateTime time;
        int64_t seconds;
    } const cases[] = {
        {"the epoch", {1970, 1, 1, 0, 0, 0, 0}, 0},
        {"milliseconds are ignored", {1970, 1, 1, 0, 0, 0, 999}, 0},
        {"a leap day", {2024, 2, 29, 12, 34, 56, 0}, 1709210096},
        {"month 13 and day 40 become December 31", {2024, 13, 40, 0, 0, 0, 0}, 1735603200},
        {"month 0 and day 0 become January 1", {2024, 0, 0, 0, 0, 0, 0}, 1704067200},
        {"year below 1900 becomes 1900", {1800, 1, 1, 0, 0, 0, 0}, inRange(-2208988800ll, 1900)},
        {"year 0 becomes 1900", {0, 1, 1, 0, 0, 0, 0}, inRange(-2208988800ll, 1900)},
        {"year above 9999 becomes 9999",
         {65535, 12, 31, 23, 59, 59, 0},
         inRange(253402300799ll, 9999)},
        {"hour 24, minute 60 and second 61 become 23:59:59",
         {9999, 12, 31, 24, 60, 61, 0},
         inRange(253402300799ll, 9999)},
        {"largest fields everywhere",
         {65535, 65535, 65535, 65535, 65535, 65535, 65535},
         inRange(253402300799ll, 9999)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imTime().TimeToSec(c.time), c.seconds) << c.why;
}

TEST(ImTime, TimeToSecLetsThePlatformDecideDaylightSaving) {
    // Skipping leaves the test body at once, so TZ is not touched on a platform that can't apply
    // the rule.
    if (const char* why = imtest::NoDaylightRulesFromTz())
        GTEST_SKIP() << why;
    ScopedTimeZone tz(kCentralEurope);
    // Noon at UTC+2 is 10:00 UTC and noon at UTC+1 is 11:00 UTC. A conversion that assumed one
    // fixed offset would get one of the two rows wrong by 3600 seconds.
    EXPECT_EQ(imTime().TimeToSec({2021, 7, 1, 12, 0, 0, 0}), 1625133600) << "summer: UTC+2";
    EXPECT_EQ(imTime().TimeToSec({2021, 1, 15, 12, 0, 0, 0}), 1610708400) << "winter: UTC+1";
}

// The count is taken as unsigned: 4294967295 is 2^32 - 1 and gives 2106-02-07 06:28:15, where a
// signed 32-bit reading would give a time before 1970.
TEST(ImTime, SecToTimeIsLocalWithZeroMilliseconds) {
    struct Case {
        const char* why;
        const char* tz;
        uint32_t seconds;
        ImDateTime time;
        bool daylight;  // needs the zone's daylight-saving rule
    } const cases[] = {
        {"the epoch", kUtc, 0, {1970, 1, 1, 0, 0, 0, 0}, false},
        {"a leap day", kUtc, 1709210096, {2024, 2, 29, 12, 34, 56, 0}, false},
        {"largest 32-bit count lies past 2038",
         kUtc,
         4294967295u,
         {2106, 2, 7, 6, 28, 15, 0},
         false},
        {"local summer time", kCentralEurope, 1625133600, {2021, 7, 1, 12, 0, 0, 0}, true},
        {"local winter time", kCentralEurope, 1610708400, {2021, 1, 15, 12, 0, 0, 0}, false},
    };
    // Where TZ cannot carry the rule (imtest::NoDaylightRulesFromTz says why), summer rows are
    // left out.
    const bool rulesFromTz = imtest::NoDaylightRulesFromTz() == nullptr;
    for (const auto& c : cases) {
        // Only the July row carries the daylight flag; the January row needs just the fixed offset
        // and runs everywhere.
        if (c.daylight && !rulesFromTz)
            continue;
        // Built inside the loop so that each row puts TZ back before the next row sets its own
        // zone.
        ScopedTimeZone tz(c.tz);
        // The odd start values, 777 milliseconds among them, show that SecToTime writes the zero
        // milliseconds itself.
        ImDateTime out{7, 7, 7, 7, 7, 7, 777};
        imTime().SecToTime(out, c.seconds);
        EXPECT_EQ(out, c.time) << c.why;
    }
}

TEST(ImTime, PackedAndSecondsCompose) {
    ScopedTimeZone tz(kUtc);
    // SecToNum has no milliseconds to give, so the last three digits are 000. In the other
    // direction NumToSec drops the 789, and the packed month 13 and day 40 end up as December 31.
    EXPECT_EQ(imTime().SecToNum(1709210096), 20240229123456000ull);
    EXPECT_EQ(imTime().NumToSec(20240229123456789ull), 1709210096);
    EXPECT_EQ(imTime().NumToSec(20241340000000000ull), 1735603200) << "clamped like TimeToSec";
}

// The clock readings lie between two readings of the C runtime's clock.
TEST(ImTime, NowIsTheLocalTimeNow) {
    ScopedTimeZone tz(kUtc);
    // std::time reads a coarse clock that may trail the precise one by a tick: allow a second.
    const time_t before = std::time(nullptr) - 1;
    ImDateTime now{};
    imTime().GetNow(now);
    // This is a second, separate clock reading that may differ from the first by some
    // milliseconds, so each is checked against the bounds and not against the other.
    const uint64_t packed = imTime().GetNowNum();
    const time_t after = std::time(nullptr) + 1;

    EXPECT_LT(now.wMilliseconds, 1000);
    const int64_t fromNow = imTime().TimeToSec(now);
    EXPECT_GE(fromNow, before);
    EXPECT_LE(fromNow, after);
    const int64_t fromPacked = imTime().NumToSec(packed);
    EXPECT_GE(fromPacked, before);
    EXPECT_LE(fromPacked, after);
}

// The 64-bit value that FakeTick hands out; the test sets it before each GetTick call, which lets
// it jump past the 32-bit limit without waiting.
uint64_t g_fakeTick = 0;
uint64_t FakeTick() { return g_fakeTick; }

class ScopedTickSource {
public:
    ScopedTickSource() { IMOS_SetTickSource(&FakeTick); }
    // Null takes the fake clock out again. Without this, later tests such as
    // FollowsTheMonotonicClock would go on reading g_fakeTick.
    ~ScopedTickSource() { IMOS_SetTickSource(nullptr); }
    ScopedTickSource(const ScopedTickSource&) = delete;
    ScopedTickSource& operator=(const ScopedTickSource&) = delete;
};

// GetTick keeps the low 32 bits of the clock and replaces a result of 0 with 1. Clock 0x100000000
// is cut to 0 and so gives 1, while 0x100000007 gives 7; clocks 0 and 1 can't be told apart.
TEST(ImTick, WrapsAt32BitsAndIsNeverZero) {
    ScopedTickSource source;
    struct Case {
        const char* why;
        uint64_t clock;
        uint32_t tick;
    } const cases[] = {
        {"tick 0 gives 1", 0, 1},
        {"tick 1 stays", 1, 1},
        {"an ordinary tick", 123456, 123456},
        {"last value before the wrap", 0xFFFFFFFFull, 0xFFFFFFFFu},
        {"the wrap lands on 0, which gives 1", 0x100000000ull, 1},
        {"after the wrap", 0x100000007ull, 7},
        {"only the low 32 bits count", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        g_fakeTick = c.clock;
        EXPECT_EQ(imTime().GetTick(), c.tick) << c.why;
    }
}

// Cut to 32 bits in the same way as the tick, so that the two can be subtracted from each other.
uint32_t SteadyMs() { return static_cast<uint32_t>(imtest::PlatformTickMs()); }

// The tick is the platform's monotonic clock in milliseconds (CLOCK_MONOTONIC on POSIX,
// GetTickCount64 on Windows): it lies between two readings of it.
TEST(ImTick, FollowsTheMonotonicClock) {
    for (int i = 0; i < 3; ++i) {
        const uint32_t before = SteadyMs();
        const uint32_t tick = imTime().GetTick();
        const uint32_t after = SteadyMs();
        // Unsigned differences stay right across a wrap: before 0xFFFFFFFE, tick 3 and after 5
        // give 5 <= 7. A tick earlier than before would turn into a huge difference and fail.
        EXPECT_LE(tick - before, after - before)
            << "tick " << tick << " outside [" << before << ", " << after << "]";
        // Lets the clock move on, so that the three rounds don't all compare the same millisecond.
        IMOS_Sleep(5);
    }
}

TEST(ImSleep, SleepsAtLeastTheTimeGiven) {
    const auto start = std::chrono::steady_clock::now();
    IMOS_Sleep(20);
    // Only the lower bound is checked, since a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // These two calls carry no expectation; the test passes by getting past them. As an unsigned
    // timeout, -1 is the value Windows treats as infinite.
    IMOS_Sleep(0);   // only yields
    IMOS_Sleep(-1);  // negative: only yields, never waits without end
}

TEST(ImThread, IdIsTheKernelThreadId) {
    EXPECT_EQ(IMOS_GetCurThreadId(), imtest::KernelThreadIdOfCaller());
    EXPECT_EQ(IMOS_GetCurThreadId(), IMOS_GetCurThreadId());
    unsigned long other = 0;
    unsigned long otherKernel = 0;
    // The thread fills both variables and is joined at once, so reading them afterwards needs no
    // lock.
    std::thread([&] {
        other = IMOS_GetCurThreadId();
        otherKernel = imtest::KernelThreadIdOfCaller();
    }).join();
    EXPECT_NE(other, 0ul);
    EXPECT_EQ(other, otherKernel);
    // The calling thread is still alive, so its id can't have been reused for the other thread.
    EXPECT_NE(other, IMOS_GetCurThreadId());
}

// ---- Diagnostic output

std::mutex g_pieceMutex;
// Filled by RecordPiece and copied by ScopedSink::Pieces, both under g_pieceMutex, because several
// threads may print at once.
std::vector<std::wstring> g_pieces;
// Stays set until the next ScopedSink is built, so one check after printing covers all pieces of
// that scope.
bool g_unterminated = false;

// len does not count the terminator, so piece[len] is part of the contract and is checked here.
// The text is copied because the tests look at it after the sink has returned.
void RecordPiece(const wchar_t* piece, int len) {
    std::lock_guard<std::mutex> guard(g_pieceMutex);
    if (piece[len] != L'\0')
        g_unterminated = true;
    g_pieces.emplace_back(piece, static_cast<size_t>(len));
}

// Installs the recording sink for one scope.
class ScopedSink {
public:
    explicit ScopedSink(IMOS_DebugSink sink = &RecordPiece) {
        // The record is cleared before the sink goes in, so no piece of the new scope can be lost.
        // This happens without the lock and expects that nobody is printing yet.
        g_pieces.clear();
        g_unterminated = false;
        IMOS_SetDebugSink(sink);
    }
    // Null brings back the default sink. The recorded pieces stay in g_pieces until the next scope
    // clears them.
    ~ScopedSink() { IMOS_SetDebugSink(nullptr); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;
    std::vector<std::wstring> Pieces() const {
        std::lock_guard<std::mutex> guard(g_pieceMutex);
        return g_pieces;
    }
};

TEST(ImOutput, PrintSendsTerminatedPiecesOfAtMost255) {
    // 300 characters of two bytes each make 600 bytes. Counted in characters they split into 255
    // and 45; counted in bytes they would split elsewhere.
    const std::string e300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "\xC3\xA9";
        return s;
    }();
    struct Case {
        const char* why;
        // A separate flag, because a std::string can't stand for a null pointer.
        bool null;
        std::string text;
        std::vector<std::wstring> pieces;
    } const cases[] = {
        {"null prints nothing", true, "", {}},
        {"empty prints nothing", false, "", {}},
        {"short text is one piece", false, "hello", {L"hello"}},
        {"text is converted to wide", false, "\xC3\xA9\xE2\x82\xAC", {std::wstring{0xE9, 0x20AC}}},
        {"invalid UTF-8 becomes U+FFFD", false, "a\xFF", {std::wstring{L'a', 0xFFFD}}},
        {"exactly 255 characters is one piece",
         false,
         std::string(255, 'x'),
         {std::wstring(255, L'x')}},
        {"256 characters are two pieces",
         false,
         std::string(256, 'x'),
         {std::wstring(255, L'x'), L"x"}},
        {"600 characters: 255, 255 and 90",
         false,
         std::string(600, 'y'),
         {std::wstring(255, L'y'), std::wstring(255, L'y'), std::wstring(90, L'y')}},
        {"pieces count characters, not bytes",
         false,
         e300,
         {std::wstring(255, 0xE9), std::wstring(45, 0xE9)}},
    };
    for (const auto& c : cases) {
        // A new sink for each row, so that the pieces of the row before are gone.
        ScopedSink sink;
        CImOutput::Print(c.null ? nullptr : c.text.c_str());
        EXPECT_EQ(sink.Pieces(), c.pieces) << c.why;
        EXPECT_FALSE(g_unterminated) << c.why;
    }
}

TEST(ImOutput, PiecesOfConcurrentMessagesDoNotInterleave) {
    ScopedSink sink;
    constexpr int kThreads = 4;
    constexpr int kMessages = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // 600 equal letters give pieces of 255, 255 and 90, and the letter tells which thread
            // sent them.
            const std::string message(600, static_cast<char>('a' + t));
            for (int i = 0; i < kMessages; ++i)
                CImOutput::Print(message.c_str());
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::wstring> pieces = sink.Pieces();
    // An ASSERT, because the loop below reads pieces[i + 1] and pieces[i + 2] and relies on a
    // count that is a multiple of three: 3 * 4 * 20 = 240.
    ASSERT_EQ(pieces.size(), size_t{3} * kThreads * kMessages);
    for (size_t i = 0; i < pieces.size(); i += 3) {
        const wchar_t letter = pieces[i][0];
        EXPECT_EQ(pieces[i], std::wstring(255, letter)) << "message at piece " << i;
        EXPECT_EQ(pieces[i + 1], std::wstring(255, letter)) << "message at piece " << i;
        EXPECT_EQ(pieces[i + 2], std::wstring(90, letter)) << "message at piece " << i;
    }
}

TEST(ImOutput, TextThatCannotBeConvertedIsDropped) {
    ScopedSink sink;
    // 0 lets no further allocation succeed; -1 switches the failure off again before the results
    // are examined.
    IMOS_FailAllocAfter(0);  // the wide copy of the text
    CImOutput::Print("lost");
    IMOS_FailAllocAfter(-1);
    // The allocator may announce its failure through the same output; the text itself is gone.
    for (const std::wstring& piece : sink.Pieces())
        EXPECT_EQ(piece.find(L"lost"), std::wstring::npos)
            << "printed despite the failed conversion";
}

void ReprintingSink(const wchar_t* piece, int len) {
    RecordPiece(piece, len);
    // Only "outer" triggers the second print; otherwise "inner" would print itself again without
    // end. RecordPiece has already released g_pieceMutex here, which the nested call needs in
    // order to record its own piece.
    if (std::wstring(piece, static_cast<size_t>(len)) == L"outer")
        CImOutput::Print("inner");
}

// The inner Print runs on the same thread while the outer one is still in progress. A lock held
// across the sink call that its own thread could not take again would hang here.
TEST(ImOutput, SinkMayPrintAgain) {
    ScopedSink sink(&ReprintingSink);
    CImOutput::Print("outer");
    EXPECT_EQ(sink.Pieces(), (std::vector<std::wstring>{L"outer", L"inner"}));
}

// Replaces the default sink in the child, so that its copy on standard error doesn't mix with the
// console copy being tested.
void DropPiece(const wchar_t*, int) {}

// Children: the console copy goes to standard output, the default sink to standard error; the
// test harness captures both into one text.
IMTEST_CHILD(ConsoleCopy) {
    IMOS_SetDebugSink(&DropPiece);
    CImOutput::Print("before ");  // console is off after load
    CImOutput::SetConsole(1);
    CImOutput::Print("A\xC3\xA9\xF0\x9F\x98\x80");
    CImOutput::SetConsole(0);
    CImOutput::Print("after");
    return 0;
}

IMTEST_CHILD(DefaultSink) {
    // Setting a sink and then null makes the test go through the way back to the default, not just
    // the state at start.
    IMOS_SetDebugSink(&DropPiece);
    IMOS_SetDebugSink(nullptr);
    CImOutput::Print("x\xE2\x82\xAC");
    // Longer than one piece of 255, so the parent also sees that pieces are written one after the
    // other with nothing between them.
    CImOutput::Print(std::string(300, 'z').c_str());
    return 0;
}

TEST(ImOutput, ConsoleCopyIsUtf8OnStandardOutput) {
    const imtest::ChildResult r = imtest::RunChild("ConsoleCopy");
    EXPECT_EQ(r.exitCode, 0);
    // The four-byte character is a surrogate pair where wchar_t has 16 bits, and must come out as
    // one sequence again.
    EXPECT_EQ(r.output, "A\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ImOutput, DefaultSinkWritesUtf8ToStandardError) {
    const imtest::ChildResult r = imtest::RunChild("DefaultSink");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "x\xE2\x82\xAC" + std::string(300, 'z'));
}

}  // namespace
