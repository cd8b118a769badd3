// The host kit's log module and the registration of the kit.
#include "support/child_process.h"

#include "imobj_hostkit/hostkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>


namespace {

// The context is the vector given to SetSink. The text is copied by its length, so the vector
// keeps its own lines. There is no lock here: the threaded test below depends on the log calling
// its sink for one report at a time.
void Collect(void* context, const char* line, size_t length) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
}

// A line is built as category, tag, file:line and text. One line end closing the text is not
// doubled, while a line end inside it becomes a backslash and an n, so a report cannot spill onto
// a second line. Null strings print as (null), and a negative line number prints as it is.
TEST(KitLog, OneLinePerReport) {
    struct Row {
        const char* why;
        const char* tag;
        const char* text;
        const char* category;
        const char* file;
        int line;
        const char* expected;
    };
    const Row rows[] = {
        {"an internal check", "IFs", "p == NULL", "im", "imobj/_imobj", 520,
         "im IFs imobj/_imobj:520: p == NULL\n"},
        {"a notice ending in a line end", "INFO", "free unknown memory 0x10\n", "im",
         "imos/imalloc", 7, "im INFO imos/imalloc:7: free unknown memory 0x10\n"},
        {"control bytes inside stay on one line", "IFs", "a\nb\tc\x01", "im", "f", 1,
         "im IFs f:1: a\\nb\\tc\\x01\n"},
        {"null arguments", nullptr, nullptr, nullptr, nullptr, -3,
         "(null) (null) (null):-3: (null)\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CImKitLog::FormatLine(r.tag, r.text, r.category, r.file, r.line), r.expected)
            << r.why;
}

TEST(KitLog, ReportsReachTheSinkAndAreCountedPerCategory) {
    ImKitScope kit;
    auto* log = static_cast<CImKitLog*>(ImKit_Installed(IMMODULE_LOG));
    ASSERT_NE(log, nullptr);
    std::vector<std::string> lines;
    log->SetSink(Collect, &lines);
    // Neither this call nor the next names the log: the installed module receives both under the
    // category im, which gives im its count of 2.
    IMOS_ReportCheck("x > 0", "imtest/check", 12);
    IMOS_ReportInfo("note\n", "imtest/info", 3);
    log->Report("T", "other", "app", 1, 1, "main.cpp", 9);
    // Write puts "- " before the text and adds the line end but leaves the counts alone: four
    // lines reach the sink while Total stays at 3.
    log->Write("free text");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "im IFs imtest/check:12: x > 0\n");
    EXPECT_EQ(lines[1], "im INFO imtest/info:3: note\n");
    EXPECT_EQ(lines[3], "- free text\n");
    EXPECT_EQ(log->Count("im"), 2);
    EXPECT_EQ(log->Count("app"), 1);
    EXPECT_EQ(log->Count("none"), 0);
    EXPECT_EQ(log->Total(), 3) << "free text is not a report";
    log->ResetCounts();
    EXPECT_EQ(log->Total(), 0);
    // The vector is declared after the kit and so is destroyed first. Clearing the sink keeps the
    // log from holding a pointer to a dead vector while the kit shuts down.
    log->SetSink(nullptr, nullptr);
}

TEST(KitLog, DefaultSinkIsStandardError) {
    ImKitScope kit;
    ::testing::internal::CaptureStderr();
    IMOS_ReportCheck("on stderr", "imtest/err", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "im IFs imtest/err:1: on stderr\n");
}

TEST(KitLog, ReportsFromManyThreadsAreAllCounted) {
    ImKitScope kit;
    auto* log = static_cast<CImKitLog*>(ImKit_Installed(IMMODULE_LOG));
    ASSERT_NE(log, nullptr);
    std::vector<std::string> lines;
    log->SetSink(Collect, &lines);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i)
                IMOS_ReportCheck("threaded", "imtest/threads", i);
        });
    // The joins come before the checks because lines is read without a lock. Four threads with 250
    // reports each give the 1000 expected in both the count and the vector.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(log->Count("im"), 1000);
    EXPECT_EQ(lines.size(), 1000u);
    log->SetSink(nullptr, nullptr);
}

// A sink that reports back: every line whose text ends in "!" is reported once more from inside
// the sink, and the counts are read there too.
struct EchoingSink {
    // Must be set before the sink is installed, as Receive calls through it without a null check.
    CImKitLog* log = nullptr;
    std::vector<std::string> lines;
    std::vector<long> totalsSeen;

    static void Receive(void* context, const char* line, size_t length) {
        auto* self = static_cast<EchoingSink*>(context);
        self->lines.emplace_back(line, length);
        // Reading the total from inside the sink would hang if the log held a plain lock that
        // Total needs too. The report being delivered is already counted at this point, its echo
        // is not.
        self->totalsSeen.push_back(self->log->Total());
        // The line closes with a line end, so the last character of the text is two from the end;
        // the length test keeps that index from wrapping below zero. The echoed line has "!" in
        // the same place, so it would echo without end if nested reports came back to this sink.
        if (length >= 2 && line[length - 2] == '!')
            self->log->Report("ECHO", self->lines.back().c_str(), "echo", 0, 0, "sink", 1);
    }
};

// In a process of its own, which RunChild kills at its deadline: a sink that calls the log back
// must not hang it.
IMTEST_CHILD(KitLogSinkReportsBack) {
    CCoreInit runtime;
    auto* log = ImKit_InstallLog();
    if (!log)
        return 10;
    EchoingSink sink;
    sink.log = log;
    log->SetSink(&EchoingSink::Receive, &sink);
    log->Report("T", "first!", "app", 0, 0, "main", 1);
    log->Write("free text!");
    log->Report("T", "second", "app", 0, 0, "main", 2);
    const std::vector<std::string> expected = {"app T main:1: first!\n", "- free text!\n",
                                               "app T main:2: second\n"};
    if (sink.lines != expected)
        return 1;  // nested reports do not reach the sink
    // Step by step: "first!" makes the total 1 and its echo makes it 2; "free text!" adds nothing,
    // so the sink sees 2 again, and its echo makes 3; "second" makes 4.
    if (sink.totalsSeen != std::vector<long>{1, 2, 4})
        return 2;  // the sink reads the counts: free text is not one, the echoes are
    if (log->Count("echo") != 2 || log->Count("app") != 2)
        return 3;
    log->SetSink(nullptr, nullptr);
    return 0;
}

TEST(KitLog, ASinkThatReportsBackEndsAndItsReportsGoToStandardError) {
    const imtest::ChildResult child = imtest::RunChild("KitLogSinkReportsBack");
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("echo ECHO sink:1: app T main:1: first!\n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("echo ECHO sink:1: - free text!\n"), std::string::npos)
        << child.output;
}

TEST(KitLog, ThreadsReportingThroughASinkThatReportsBackKeepTheirLinesWholeAndInOrder) {
    ImKitScope kit;
    auto* log = static_cast<CImKitLog*>(ImKit_Installed(IMMODULE_LOG));
    ASSERT_NE(log, nullptr);
    EchoingSink sink;
    sink.log = log;
    log->SetSink(&EchoingSink::Receive, &sink);
    // With these numbers i is a multiple of 50 six times per thread (0, 50, 100, 150, 200, 250),
    // so 1200 reports bring 24 echoes.
    const int threads = 4, reports = 300, echoEvery = 50;
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([log, t] {
            for (int i = 0; i < reports; ++i) {
                const std::string text =
                    std::to_string(t) + " " + std::to_string(i) + (i % echoEvery == 0 ? "!" : "");
                log->Report("T", text.c_str(), "app", 0, 0, "thread", t);
            }
        });
    for (std::thread& t : running)
        t.join();
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    log->SetSink(nullptr, nullptr);
    ASSERT_EQ(sink.lines.size(), static_cast<size_t>(threads * reports));
    // next[t] is the number expected in the next line of thread t. Lines of different threads may
    // mix freely, but within one thread they must run 0, 1, 2 and on without a gap.
    std::vector<int> next(threads, 0);
    for (const std::string& line : sink.lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "app T thread:%*d: %d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "thread " << t << "'s lines in order";
        // sscanf stops after the second number and would miss a lost "!" or a tail from another
        // thread, so the whole line is rebuilt and compared.
        EXPECT_EQ(line, "app T thread:" + std::to_string(t) + ": " + std::to_string(t) + " " +
                            std::to_string(i) + (i % echoEvery == 0 ? "!" : "") + "\n");
    }
    const int echoes = threads * (reports / echoEvery);
    int echoLines = 0;
    for (size_t at = echoed.find("echo ECHO"); at != std::string::npos;
         at = echoed.find("echo ECHO", at + 1))
        ++echoLines;
    EXPECT_EQ(echoLines, echoes);
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), '\n'), echoes) << "whole lines only";
    EXPECT_EQ(log->Count("app"), threads * reports);
    EXPECT_EQ(log->Count("echo"), echoes);
}

// A module of the host's own, for checking that the kit leaves foreign modules alone.
class HostFormatter : public IImStrFormat {
public:
    // The registry calls this when it lets the module go. The object lives on the test's stack, so
    // it records the call and must not free itself.
    void Delete() override { deleted = true; }
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    bool deleted = false;
};

TEST(KitInstall, InstallsFreeIdsAndRemovesOnlyItsOwn) {
    HostFormatter host;
    g_moduleMgr->SetModule(IMMODULE_STRFORMAT, &host);
    // Install skips an id that is in use and returns how many modules it added: four here, five
    // when the ids are all empty, as in KitAfterFreeze.
    EXPECT_EQ(ImKit_Install(), 4) << "the formatter id is taken";
    EXPECT_NE(ImKit_Installed(IMMODULE_LOG), nullptr);
    EXPECT_NE(ImKit_Installed(IMMODULE_MKSET), nullptr);
    EXPECT_NE(ImKit_Installed(IMMODULE_MEMPROC), nullptr);
    EXPECT_EQ(ImKit_Installed(IMMODULE_STRFORMAT), nullptr);
    EXPECT_EQ(ImObj_QueryModule(IMMODULE_STRFORMAT), &host);
    EXPECT_EQ(ImKit_Install(), 0) << "a second install changes nothing";
    EXPECT_EQ(ImKit_InstallLog(), nullptr);
    EXPECT_EQ(ImKit_Uninstall(), 4);
    EXPECT_EQ(ImObj_QueryModule(IMMODULE_STRFORMAT), &host);
    EXPECT_EQ(ImObj_QueryModule(IMMODULE_LOG), nullptr);
    EXPECT_EQ(&ImObj_GetModule<IImMemProc>(), &IImMemProc::GetDefault());
    // The module has to leave the registry before host goes out of scope, or the registry would
    // keep a pointer to a dead object.
    g_moduleMgr->SetModule(IMMODULE_STRFORMAT, nullptr);
    EXPECT_TRUE(host.deleted);
    EXPECT_EQ(ImKit_Uninstall(), 0);
}

// There is no ImKitScope here, so the test itself must call Uninstall at the end. It also finds
// modules that were added one by one: three in this case.
TEST(KitInstall, EachModuleRegistersAlone) {
    CImKitFormatter* formatter = ImKit_InstallFormatter();
    ASSERT_NE(formatter, nullptr);
    EXPECT_EQ(ImObj_QueryModule(IMMODULE_STRFORMAT), static_cast<IImStrFormat*>(formatter));
    EXPECT_EQ(ImKit_Installed(IMMODULE_LOG), nullptr);
    EXPECT_NE(ImKit_InstallSetMaker(), nullptr);
    EXPECT_NE(ImKit_InstallMemProc(), nullptr);
    EXPECT_EQ(ImObj_GetModule<IImMemProc>().GetFlags(), 1);
    EXPECT_EQ(ImKit_Uninstall(), 3);
}

// In a process of its own, as freezing the registry is for good.
IMTEST_CHILD(KitAfterFreeze) {
    CCoreInit runtime;
    g_moduleMgr->Freeze();
    if (ImKit_Install() != 5)  // empty ids still take a module after Freeze
        return 1;
    if (ImKit_Uninstall() != 0 || !ImKit_Installed(IMMODULE_LOG))
        return 2;  // but nothing can be removed
    return 0;      // the CCoreInit destructor unloads them
}

TEST(KitInstall, AFrozenRegistryKeepsTheKit) {
    EXPECT_EQ(imtest::RunChild("KitAfterFreeze").exitCode, 0);
}

}  // namespace
