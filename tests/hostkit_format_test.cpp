// The host kit's string formatter: every directive, the library's own format texts, and format
// texts from the host that ask too much.
#include "support/asan.h"
#include "support/child_process.h"
#include "support/quiet_alloc.h"

#include "imobj_hostkit/hostkit.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

// The pointers refer to elements of values, which is this function's own copy, so they stay valid
// until the formatter has returned its text.
std::string Format(const char* format, std::vector<CImObj> values) {
    std::vector<const CImObj*> pointers;
    for (const CImObj& v : values)
        pointers.push_back(&v);
    return ImKit_FormatValues(format, pointers.data(), static_cast<int>(pointers.size()));
}

// The length is taken from the value, so a 0 byte inside the text would not cut it short. A value
// that is not a string reads "<null>", the mark the memory tests look for after a failed
// allocation.
std::string Text(CImObj v) {
    return v.IsStrType() ? std::string(v.GetStr().m_data, static_cast<size_t>(v.GetStrLen()))
                         : "<null>";
}

struct FormatCase {
    const char* why;
    const char* format;
    std::vector<CImObj> values;
    std::string expected;
};

TEST(KitFormatter, EveryDirective) {
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF12u));
    // The case table keeps just a pointer to this text, so it must stay alive until the loop below
    // has run.
    const std::string manyFlags = "%" + std::string(300, '0') + "3d";
    // Some results follow from arithmetic. 4294967298 is 2^32 + 2, so its low 32 bits read 2 under
    // %d, and -1 under %u reads 2^32 - 1. In "%0-+5d" the minus flag overrides the zero flag,
    // which gives "+1" and three spaces on the right.
    const std::vector<FormatCase> cases = {
        {"string", "[%s]", {CImObj("abc")}, "[abc]"},
        {"signed", "%d", {CImObj(-42)}, "-42"},
        {"unsigned reading of -1", "%u", {CImObj(-1)}, "4294967295"},
        {"char", "%c%c", {CImObj('o'), CImObj('k')}, "ok"},
        {"hex", "%x", {CImObj(255)}, "ff"},
        {"the library writes 0x itself", "0x%x", {CImObj(4096u)}, "0x1000"},
        {"address: lowercase, no prefix", "%p", {CImObj(address)}, "abcdef12"},
        {"float", "%f", {CImObj(1.5f)}, "1.500000"},
        {"64-bit signed", "%lld", {CImObj(-5000000000LL)}, "-5000000000"},
        {"64-bit unsigned", "%llu", {CImObj(18446744073709551615ULL)}, "18446744073709551615"},
        {"I64 signed", "%I64d", {CImObj(-5000000000LL)}, "-5000000000"},
        {"I64 unsigned", "%I64u", {CImObj(5000000000ULL)}, "5000000000"},
        {"long unsigned: full value", "%lu", {CImObj(7u)}, "7"},
        {"percent takes no value", "%d%%", {CImObj(50)}, "50%"},
        {"width and flags",
         "[%5d|%-4s|%04x]",
         {CImObj(7), CImObj("ab"), CImObj(10)},
         "[    7|ab  |000a]"},
        {"precision cuts a string", "%.2s", {CImObj("abcdef")}, "ab"},
        {"a number under %s shows its text", "%s", {CImObj(12)}, "12"},
        {"the value's 64 bits under %d read 32", "%d", {CImObj(4294967298LL)}, "2"},
        {"flags in any order", "[%0-+5d]", {CImObj(1)}, "[+1   ]"},
        {"a flag repeated reads once", "[%-----3d]", {CImObj(1)}, "[1  ]"},
        {"a long run of flags", manyFlags.c_str(), {CImObj(1)}, "001"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c.format, c.values), c.expected) << c.why;
}

TEST(KitFormatter, FormatsFromTheHostThatAskTooMuch) {
    // A directive that is refused is printed as written and uses up no value, so the next one
    // still gets it. Running out of values is different: the directive is honoured and reads null,
    // which shows as 0 under %d, %u and %p and as nothing under %s.
    const std::vector<FormatCase> cases = {
        {"unknown conversion stands as written", "a%qb", {CImObj(1)}, "a%qb"},
        {"unknown with width", "%5q", {}, "%5q"},
        {"a lone percent at the end", "100%", {}, "100%"},
        {"star widths are not read", "%*d", {CImObj(3), CImObj(4)}, "%*d"},
        {"huge width", "%99999999999d", {CImObj(1)}, "%99999999999d"},
        {"huge precision", "%.5000f", {CImObj(1.0f)}, "%.5000f"},
        {"more directives than values read null", "%d-%s-%u-%p", {CImObj(1)}, "1--0-0"},
        {"more values than directives", "%d", {CImObj(1), CImObj(2), CImObj(3)}, "1"},
        {"unknown takes no value", "%q%d", {CImObj(9)}, "%q9"},
        {"a 0 char prints nothing", "[%c]", {CImObj(0)}, "[]"},
        {"long width is still bounded and honoured",
         "%4096d",
         {CImObj(1)},
         std::string(4095, ' ') + "1"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c.format, c.values), c.expected) << c.why;
    EXPECT_EQ(ImKit_FormatValues(nullptr, nullptr, 0), "");
    // The count says five values but there is no array to read them from. Both directives then
    // read null, so %d gives 0 and %s gives nothing.
    EXPECT_EQ(ImKit_FormatValues("%d|%s", nullptr, 5), "0|") << "null values read null";
}

TEST(KitFormatter, AnyNumberOfValues) {
    std::vector<CImObj> values;
    std::string format, expected;
    for (int i = 0; i < 300; ++i) {
        values.push_back(CImObj(i));
        format += "%d,";
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(Format(format.c_str(), values), expected);
}

TEST(KitFormatter, LibraryFormatTextsWithOneValue) {
    ImKitScope kit;
    // The one value goes to %p, which leaves none for %d; that reads null and prints 0.
    EXPECT_EQ(Text(ImObj_FormatText("<buf(0x%p) count = %d>\n", {CImObj(5)})),
              "<buf(0x5) count = 0>\n");
    EXPECT_EQ(Text(ImObj_FormatText("%s", {CImObj("")})), "");
    // This is -(2^41), or -2199023255552, which needs more than 32 bits; a formatter that read an
    // int here would lose the upper part.
    CImObj big(-(2LL << 40));
    EXPECT_EQ(Text(ImObj_FormatText("<Int64 '%lld'>", {big})), "<Int64 '-2199023255552'>");
}

TEST(KitFormatter, SeveralValuesComeAsASet) {
    ImKitScope kit;
    int x = 0;
    // The address of x differs from run to run, so the expected text gets its digits from Format,
    // whose %p output is checked against a fixed address in EveryDirective.
    EXPECT_EQ(Text(ImObj_FormatText("<str(0x%p) '%s'>\n",
                                    {CImObj(static_cast<void*>(&x)), CImObj("hi")})),
              "<str(0x" + Format("%p", {CImObj(static_cast<void*>(&x))}) + ") 'hi'>\n");
    std::vector<CImObj> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(CImObj(i));
    std::string format;
    for (int i = 0; i < 20; ++i)
        format += "%d ";
    CImObj line = ImObj_FormatText(
        format.c_str(), {many[0],  many[1],  many[2],  many[3],  many[4],  many[5],  many[6],
                         many[7],  many[8],  many[9],  many[10], many[11], many[12], many[13],
                         many[14], many[15], many[16], many[17], many[18], many[19]});
    EXPECT_EQ(Text(line), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ")
        << "values past the sixteenth are kept";
}

TEST(KitFormatter, FormatOneAndFormatTo) {
    // Installed by hand rather than through ImKitScope, so the test has to pair it with
    // ImKit_Uninstall at the end, where an answer of 1 is expected.
    CImKitFormatter* formatter = ImKit_InstallFormatter();
    ASSERT_NE(formatter, nullptr);
    EXPECT_EQ(Text(formatter->FormatOne("v=%d", CImObj(3))), "v=3");
    CImObj writer = ImKit_NewBufWrite(0);
    // FormatTo both returns the text and hands it to its target. The result is checked here and
    // the writer's own content on the next line.
    EXPECT_EQ(Text(formatter->FormatTo(writer, "%s!", CImObj("a"))), "a!");
    EXPECT_EQ(Text(CImObT<IImBufWrite>(writer)->MakeStr(0)), "a!");
    CImKitTreeSink* sink = nullptr;
    // The call fills sink with a plain pointer to the object behind out. The test reads through
    // that pointer, so out has to stay in scope for as long as sink is used.
    CImObj out = ImKit_NewTreeSink(&sink);
    formatter->FormatTo(out, "%d\n", CImObj(8));
    EXPECT_EQ(sink->Text(), "8\n");
    EXPECT_EQ(ImKit_Uninstall(), 1);
}

TEST(KitFormatter, DirectivesAtTheFieldBoundGiveTheirWholeText) {
    struct Row {
        const char* why;
        const char* format;
        CImObj value;
        double asDouble;  // what printf gets for a float conversion
        long long asInteger;
    };
    const Row floats[] = {
        {"the longest: every digit of the largest float", "%4096.4096f", CImObj(-FLT_MAX),
         -static_cast<double>(FLT_MAX), 0},
        {"exponent form", "%+#4096.4096e", CImObj(FLT_MAX), static_cast<double>(FLT_MAX), 0},
        {"hex float", "%.4096a", CImObj(-FLT_MIN), -static_cast<double>(FLT_MIN), 0},
        {"shortest form keeping zeros", "%#.4096g", CImObj(FLT_MAX), static_cast<double>(FLT_MAX),
         0},
    };
    for (const Row& r : floats) {
        // The longest text is the first row's: a sign, the 39 digits of FLT_MAX before the point,
        // the point and 4096 decimals make 4137 characters, which fit with room to spare.
        char expected[8192];
        // The C library prints the same directive as the reference. Widening a float to double is
        // exact, so both sides start from the same number and must agree in each digit.
        std::snprintf(expected, sizeof expected, r.format, r.asDouble);
        EXPECT_EQ(Format(r.format, {r.value}), expected) << r.why;
    }
    // The text can be longer than the width and precision bound of 4096. INT_MIN has ten digits,
    // the precision pads them with zeros to 4096, and the sign makes 4097 characters. In the octal
    // row the 22 digits of -1 are padded the same way, and the leading zeros already serve as the
    // prefix.
    const Row integers[] = {
        {"precision of digits with a sign", "%+.4096d", CImObj(INT_MIN), 0, INT_MIN},
        {"octal of every bit with a prefix", "%#4096.4096llo", CImObj(-1LL), 0, -1LL},
    };
    for (const Row& r : integers) {
        char expected[8192];
        std::snprintf(expected, sizeof expected, r.format, r.asInteger);
        EXPECT_EQ(Format(r.format, {r.value}), expected) << r.why;
    }
}

// Where FormatTo hands its text: made before any allocation is failed, emptied before each call.
struct FormatOutputs {
    // The longest row of the memory test writes three fields of 4096 bytes, 12288 in all, against
    // the 65536 asked for here.
    CImObT<CImKitBufWrite> writer{ImKit_NewBufWrite(1 << 16)};  // room enough: Write never grows
    // Must stay declared before sinkHandle. Members are initialised in order of declaration, and
    // sinkHandle's initialiser fills this pointer; the other way round, the nullptr here would
    // wipe it out again.
    CImKitTreeSink* sink = nullptr;
    CImObj sinkHandle = ImKit_NewTreeSink(&sink);
};

// The text FormatTo returned, when out received exactly that text (nothing for a null result).
std::string Handed(const std::string& result, const std::string& received) {
    // A null result must have handed nothing on, so a target that received part of a line before
    // the failure counts as an error. The "handed on" text matches neither the expected text nor
    // "<null>", which makes FailEachAllocation report it.
    const std::string expected = result == "<null>" ? "" : result;
    return received == expected ? result : "handed on: [" + received + "]";
}

// One way into the formatter; the result as text, "<null>" for a null handle.
struct FormatCall {
    const char* why;
    // FormatOne has false here, and the memory test skips it for rows with more than one value.
    bool setArgs;  // takes several values as a set
    std::function<std::string(CImKitFormatter&, FormatOutputs&, const char* format, CImObj args)>
        call;
};

const std::vector<FormatCall>& FormatCalls() {
    static const std::vector<FormatCall> calls = {
        {"Format", true,
         [](CImKitFormatter& f, FormatOutputs&, const char* format, CImObj args) {
             return Text(f.Format(format, args));
         }},
        {"FormatOne", false,
         [](CImKitFormatter& f, FormatOutputs&, const char* format, CImObj args) {
             return Text(f.FormatOne(format, args));
         }},
        {"FormatTo a buffer writer", true,
         [](CImKitFormatter& f, FormatOutputs& out, const char* format, CImObj args) {
             // One writer serves all the runs of a row, so text left from the previous run would
             // otherwise stand in front of this one and fail the comparison in Handed.
             out.writer->Reset();
             const std::string text = Text(f.FormatTo(out.writer, format, args));
             return Handed(text, std::string(reinterpret_cast<const char*>(out.writer->Data()),
                                             static_cast<size_t>(out.writer->GetLength())));
         }},
        {"FormatTo a print sink", true,
         [](CImKitFormatter& f, FormatOutputs& out, const char* format, CImObj args) {
             out.sink->Clear();
             const std::string text = Text(f.FormatTo(out.sinkHandle, format, args));
             return Handed(text, out.sink->Text());
         }},
    };
    return calls;
}

// text, or its start and length when it is long.
std::string Shown(const std::string& text) {
    // Some rows expect more than 12000 characters, mostly spaces; shortening both sides keeps a
    // failure message readable. Two long texts that differ only after the first 40 characters look
    // the same here if their lengths match.
    return text.size() <= 80 ? text
                             : text.substr(0, 40) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Fails the first, second, ... allocation of run until it gives its text; each failed run must
// give exactly "<null>" and leave no block behind. The number of runs that failed. One run comes
// first, so that what the library sets up on first use (class ids, prototypes) is not counted.
int FailEachAllocation(const std::string& why, const std::string& expected,
                       const std::function<std::string()>& run) {
    EXPECT_EQ(Shown(run()), Shown(expected)) << why;
    int failures = 0;
    // n is the number of allocations that succeed before one is refused. A run that makes three
    // allocations fails for n = 0, 1 and 2, gives its text at n = 3 and so returns 3. The bound of
    // 1000 ends the loop if the text never comes.
    for (int n = 0; n < 1000; ++n) {
        // The run returns a std::string and drops its handles before it ends, so a higher count
        // afterwards means that a block was left behind.
        const long long before = IMOS_LiveBlockCount();
        IMOS_FailAllocAfter(n);
        const std::string result = run();
        // Switched off before the checks, so that the refusal cannot hit an allocation outside the
        // run.
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(IMOS_LiveBlockCount(), before) << why << ": leak when allocation " << n << " fails";
        // Getting the whole text means that allocation n was never reached, so larger values of n
        // would test nothing new. The leak check above has still been made for this run.
        if (result == expected)
            break;
        EXPECT_EQ(Shown(result), "<null>") << why << ": allocation " << n << " failed";
        ++failures;
    }
    return failures;
}

TEST(KitFormatter, RunningOutOfMemoryGivesANullResultAndLeaksNothing) {
    imtest::QuietAllocFailures quiet;
    CImKitFormatter* formatter = ImKit_InstallFormatter();
    ASSERT_NE(formatter, nullptr);
    struct Row {
        const char* why;
        const char* format;
        std::vector<CImObj> values;  // more than one: passed as a set
        std::string expected;
    };
    CImObj longText(std::string(300, 't').c_str());
    const std::vector<Row> rows = {
        {"a number under %s needs its text", "[%s]", {CImObj(12)}, "[12]"},
        {"a short line in one piece", "<%d %s %u>", {CImObj(-3), CImObj("abc"), CImObj(7u)},
         "<-3 abc 7>"},
        {"a line past the inline room", "%s|%s", {longText, CImObj(2.5f)},
         std::string(300, 't') + "|2.5"},
        {"several growth steps", "%4096d%4096d%4096d", {CImObj(1), CImObj(2), CImObj(3)},
         std::string(4095, ' ') + "1" + std::string(4095, ' ') + "2" + std::string(4095, ' ') +
             "3"},
    };
    for (const Row& r : rows) {
        const int count = static_cast<int>(r.values.size());
        // A single value is passed as it is, while several go into a set under the integer keys 0,
        // 1, 2 and so on, the order in which the directives take them. The loop below does nothing
        // for a single value.
        CImObj args = count == 1 ? r.values[0] : ImObj_CoreLib().NewSet(count);
        for (size_t i = 0; r.values.size() > 1 && i < r.values.size(); ++i)
            args.AttrSet(CImObj(static_cast<int>(i)), r.values[i]);
        FormatOutputs outputs;
        for (const FormatCall& c : FormatCalls()) {
            if (r.values.size() > 1 && !c.setArgs)
                continue;
            const std::string why = std::string(r.why) + ", " + c.why;
            // A count of zero would mean that the refusal never reached this entry, and the test
            // would pass without having tried anything.
            EXPECT_GT(FailEachAllocation(
                          why, r.expected,
                          [&] { return c.call(*formatter, outputs, r.format, args); }),
                      0)
                << why << ": the string value at least is a block";
        }
        std::vector<const CImObj*> pointers;
        for (const CImObj& v : r.values)
            pointers.push_back(&v);
        // Only text past the inline room, or a value's text, takes a block of the library here.
        FailEachAllocation(std::string(r.why) + ", ImKit_FormatValues", r.expected, [&] {
            std::string text = ImKit_FormatValues(r.format, pointers.data(),
                                                  static_cast<int>(pointers.size()));
            // ImKit_FormatValues returns a std::string and has no null handle to give, so its
            // empty text stands for failure here. This works because no row expects an empty text.
            return text.empty() ? "<null>" : text;
        });
    }
    EXPECT_EQ(ImKit_Uninstall(), 1);
}

TEST(KitFormatter, AFormatThatRepeatsWideDirectivesGivesItsWholeText) {
    // 6 bytes of format ask for 4096 bytes of text: some 680 times the format's own length.
    const int repeats = 10000;
    std::string format;
    for (int i = 0; i < repeats; ++i)
        format += "%4096d";
    std::vector<CImObj> values;
    for (int i = 0; i < repeats; ++i)
        values.push_back(CImObj(i % 10));
    CImKitFormatter* formatter = ImKit_InstallFormatter();
    ASSERT_NE(formatter, nullptr);
    CImObj set = ImObj_CoreLib().NewSet(repeats);
    for (int i = 0; i < repeats; ++i)
        set.AttrSet(CImObj(i), values[static_cast<size_t>(i)]);
    CImObj text;
    EXPECT_NO_THROW(text = formatter->Format(format.c_str(), set));
    // Comes before the assertions on the text, because a failed ASSERT leaves the test at once and
    // the formatter would stay installed for the tests that follow.
    EXPECT_EQ(ImKit_Uninstall(), 1);
    ASSERT_TRUE(text.IsStrType()) << "this much memory is there";
    // 10000 fields of 4096 characters make 40960000, well within an int.
    ASSERT_EQ(text.GetStrLen(), repeats * 4096);
    const char* s = text.GetStr().m_data;
    int wrong = 0;
    // Field i starts at i * 4096 and ends with the digit i % 10: field 23 starts at 94208 and
    // holds 4095 spaces and a 3. Counting the wrong fields gives one failure message instead of
    // thousands.
    for (int i = 0; i < repeats; ++i)
        wrong += std::string(s + i * 4096, 4096) != std::string(4095, ' ') + char('0' + i % 10);
    EXPECT_EQ(wrong, 0);
}

// Whether the sanitizers keep the heap: they end the process when it refuses a request.
#if IMTEST_ASAN || defined(__SANITIZE_THREAD__)
#define IMTEST_OWN_HEAP 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define IMTEST_OWN_HEAP 0
#endif
#endif
#ifndef IMTEST_OWN_HEAP
// A compiler that knows __has_feature but runs without the thread sanitizer enters the branch
// above and defines nothing there, so the default has to come after all the branches.
#define IMTEST_OWN_HEAP 1
#endif

#if defined(__linux__)
// Lets the process map only headroom more bytes from now on.
bool LimitAddressSpace(long long headroom) {
    // The first number in statm is the size of the whole address space in pages. RLIMIT_AS bounds
    // that total and not its growth, so the present size has to be part of the limit.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    long long pages = 0;
    const bool read = statm && std::fscanf(statm, "%lld", &pages) == 1;
    if (statm)
        std::fclose(statm);
    rlimit limit;
    // With 50000 pages in use and 8388608 bytes of headroom the limit is 204800000 + 8388608 =
    // 213188608. The hard limit is lowered too, and an ordinary process cannot raise it again, so
    // this belongs in a child process.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages * 4096 + headroom);
    // If the size could not be read, no limit is set: pages would still be 0 and the limit would
    // lie below what is already mapped.
    return read && setrlimit(RLIMIT_AS, &limit) == 0;
}

// In a process of its own, as its heap runs out for good: every entry that builds text on the
// host's heap or the library's gives its neutral result when the heap refuses, and throws not.
IMTEST_CHILD(KitTextWhenTheHeapRunsOut) {
    CCoreInit runtime;
    imtest::QuietAllocFailures quiet;
    CImKitFormatter* formatter = ImKit_InstallFormatter();
    // Each result below needs far more than these 8 MB. The formatted text takes 32 MB, the hex
    // dump of 8388608 bytes takes 25165823 characters, and the 48 MB of hex digits stand for 24 MB
    // of bytes.
    const long long headroom = 8 << 20;
    // The large inputs are built before the limit is set; after it there would be no room for
    // them.
    const std::string hexText(48 << 20, 'a');
    const std::vector<unsigned char> bytes(8 << 20, 0x5a);
    std::string format;
    for (int i = 0; i < 8192; ++i)  // 32 MB of text
        format += "%4096d";
    // The exit code tells the parent what went wrong: 10 means the limit could not be set, 1 to 4
    // name the call that did not give its neutral result, and 20 means that an exception came out.
    if (!LimitAddressSpace(headroom))
        return 10;
    try {
        // The formatter has one value for 8192 directives, and the others read null. That does not
        // matter, since each of them still asks for its 4096 characters.
        if (!formatter->Format(format.c_str(), CImObj(1)).IsNull())
            return 1;
        if (!ImKit_FormatValues(format.c_str(), nullptr, 0).empty())
            return 2;
        if (!ImKit_ToHex(bytes.data(), static_cast<int>(bytes.size())).empty())
            return 3;
        std::string out;
        // Both signs of failure are needed: the answer must be false, and out must not be left
        // holding part of the bytes.
        if (ImKit_FromHex(hexText.data(), hexText.size(), out) || !out.empty())
            return 4;
    } catch (...) {
        return 20;
    }
    return 0;
}
#endif

TEST(KitFormatter, TheHostHeapRunningOutIsAResultNotAnException) {
#if !defined(__linux__)
    GTEST_SKIP() << "limits the address space through Linux's /proc";
#else
    if (!IMTEST_OWN_HEAP)
        GTEST_SKIP() << "the sanitizer's heap ends the process when it refuses";
    const imtest::ChildResult child = imtest::RunChild("KitTextWhenTheHeapRunsOut");
    EXPECT_EQ(child.exitCode, 0) << child.output;
#endif
}

}  // namespace

namespace {

TEST(KitHex, BytesToTextAndBack) {
    EXPECT_EQ(ImKit_ToHex("\xde\xad\x00\x0f", 4), "de ad 00 0f");
    EXPECT_EQ(ImKit_ToHex("a", 0), "");
    EXPECT_EQ(ImKit_ToHex(nullptr, 4), "");
    struct Row {
        const char* why;
        const char* text;
        bool ok;
        std::string bytes;
    };
    // The first row gives its length of 4 because the bytes contain a 0; built from the plain
    // literal, the expected string would stop after two bytes.
    const Row rows[] = {
        {"pairs with spaces", "de ad 00 0f", true, std::string("\xde\xad\x00\x0f", 4)},
        {"upper case, no spaces, a prefix", "0xDEAD", true, "\xde\xad"},
        {"whitespace anywhere", " d e\n\ta d ", true, "\xde\xad"},
        {"odd number of digits", "dea", false, ""},
        {"another character", "de:ad", false, ""},
        {"no digit at all", "  ", false, ""},
        {"the prefix alone", "0x", false, ""},
    };
    for (const Row& r : rows) {
        // A marker instead of an empty string shows that a refused text leaves the caller's string
        // as it was, even when valid digits come first, as in "de:ad".
        std::string bytes = "untouched";
        EXPECT_EQ(ImKit_FromHex(r.text, std::strlen(r.text), bytes), r.ok) << r.why;
        EXPECT_EQ(bytes, r.ok ? r.bytes : "untouched") << r.why;
    }
    std::string bytes;
    EXPECT_FALSE(ImKit_FromHex(nullptr, 4, bytes));
}

}  // namespace

namespace {

// An argument source over a list of values.
class OneArg : public IImFetch {
public:
    // Holds a single value. Fetch gives it for whatever index is asked, and IsEnd turns to 1 after
    // the first fetch, so the tests make a new source for each call.
    explicit OneArg(CImObj v) : m_value(v) {}
    CImObj Fetch(int) override {
        m_done = true;
        return m_value;
    }
    int IsEnd() override { return m_done ? 1 : 0; }

private:
    CImObj m_value;
    bool m_done = false;
};

TEST(KitHex, TheModuleDumpsBuffersAndReadsHexText) {
    ImKitScope kit;
    IImHex2Str& hex = ImObj_GetModule<IImHex2Str>();
    ASSERT_EQ(hex.IsNull(), 0);
    OneArg text(CImObj("0x01 ff"));
    // The first argument of Call picks the direction: 2 reads hex text into a buffer, and 1 dumps
    // a buffer as text. The buffer made here is fed back below; the text returns without its "0x"
    // prefix, which the reader skips and the dump does not write.
    CImObT<IImBuf> bytes(hex.Call(2, text));
    ASSERT_EQ(bytes->GetSize(), 2);
    EXPECT_EQ(bytes->GetAt(0), 0x01);
    EXPECT_EQ(bytes->GetAt(1), 0xff);
    OneArg buffer(bytes);
    EXPECT_EQ(Text(hex.Call(1, buffer)), "01 ff");
    OneArg bad(CImObj("0g"));
    EXPECT_TRUE(hex.Call(2, bad).IsNull());
    EXPECT_TRUE(hex.ToHex(nullptr, 3).IsNull());
}

TEST(KitHex, TheTextLengthIsCheckedBeforeItIsMultiplied) {
    // n bytes take two digits each and n - 1 spaces between them, 3n - 1 characters in all. The
    // largest row follows from this: 3 * 715827882 - 1 = 2147483645, and one byte more would give
    // 2147483648, just past INT_MAX. The answer is then -1, which differs from the 0 for no bytes.
    const struct {
        const char* why;
        int count;
        int length;
    } rows[] = {
        {"no bytes", 0, 0},
        {"a negative count", -5, 0},
        {"one byte: two digits, no space", 1, 2},
        {"two bytes and a space", 2, 5},
        {"the most that fits a string", IMKIT_HEX_MAX_BYTES, 2147483645},
        {"one more byte passes INT_MAX", IMKIT_HEX_MAX_BYTES + 1, -1},
        {"three times the count would overflow an int", INT_MAX, -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ImKit_HexTextLength(r.count), r.length) << r.why;
}

// A host buffer that claims more bytes than it has: a dump that trusted the size would read far
// past its four bytes.
class ClaimingBuffer : public IImBuf {
public:
    IMOBJ_DECLARE_CLASS(ClaimingBuffer, IImBuf, "IMTEST")
    explicit ClaimingBuffer(int claimed = 0) : m_claimed(claimed) {}
    IMOBJEXT _GetExtType() override { return IMOBJEXT_BUF; }
    int GetSize() override { return m_claimed; }
    unsigned char* GetData() override { return m_bytes; }

private:
    int m_claimed;
    unsigned char m_bytes[4] = {1, 2, 3, 4};
};

TEST(KitHex, BytesWhoseTextCannotFitGiveNoTextAndAreNotRead) {
    ImKitScope kit;
    IImHex2Str& hex = ImObj_GetModule<IImHex2Str>();
    // The smallest count that must be refused and the largest an int can hold.
    const int sizes[] = {IMKIT_HEX_MAX_BYTES + 1, INT_MAX};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        CImObj buffer;
        buffer.SetPtr(new CImObTReleaser<ClaimingBuffer>(size), 0);
        OneArg arg(buffer);
        EXPECT_TRUE(hex.Call(1, arg).IsNull()) << "through the module's call";
        // Four real bytes behind a huge count: the refusal has to come from the size alone, before
        // the data is touched.
        unsigned char four[4] = {1, 2, 3, 4};
        EXPECT_TRUE(hex.ToHex(four, size).IsNull());
        EXPECT_EQ(ImKit_ToHex(four, size), "");
    }
    // The same class with a true size is the counterpart to the loop above. It shows that the null
    // results there come from the size and not from the module turning this kind of buffer away.
    CImObj honest;
    honest.SetPtr(new CImObTReleaser<ClaimingBuffer>(4), 0);
    OneArg arg(honest);
    EXPECT_EQ(Text(hex.Call(1, arg)), "01 02 03 04") << "a size that fits is dumped";
}

TEST(KitHex, ABufferPrintsItsFirst64BytesThroughTheModule) {
    ImKitScope kit;
    unsigned char block[100];
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    // The buffer is larger than the printed part, so the tree has to show the full count of 100
    // and yet stop after byte 63. Each byte holds its own index, so a dump that started at the
    // wrong place would not match.
    CImObj big = ImObj_CoreLib().NewBuf(100, block);
    std::string tree = ImKit_TreeText(big);
    std::string dump = ImKit_ToHex(block, 64);
    EXPECT_EQ(tree, "<buf(0x" + Format("%p", {big}) + ") count = 100>\n  " + dump + "\n")
        << "a buffer prints its first 64 bytes";
}

}  // namespace
