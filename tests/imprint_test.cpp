// The printing protocol (formatted lines, indentation, the container pattern) and the
// extension object's text and print.
#include "support/counting_object.h"
#include "support/host_modules.h"
#include "support/quiet_alloc.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"
#include "imobj/immember_i.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

using imtest::RecordingSink;

std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(FormattedLine, OneValueIsPassedAsItIsSeveralAsASet) {
    // Keep this object alive while lines are formatted: without the host modules the same calls
    // yield empty text, as the next test shows.
    imtest::ScopedHostModules modules;
    EXPECT_EQ(std::string(static_cast<const char*>(ImObj_FormatText("n=%d", {CImObj(5)}))), "n=5");
    CImObj two = ImObj_FormatText("%s:%u", {CImObj("a"), CImObj(7u)});
    EXPECT_STREQ(static_cast<const char*>(two), "a:7");
}

TEST(FormattedLine, EveryValueReachesTheSetMaker) {
    imtest::ScopedHostModules modules;
    std::string format, expected;
    for (int i = 0; i < 20; ++i) {
        format += "%d.";
        expected += std::to_string(i) + ".";
    }
    CImObj v[20];
    for (int i = 0; i < 20; ++i)
        v[i] = CImObj(i);
    CImObj line = ImObj_FormatText(
        format.c_str(), {v[0],  v[1],  v[2],  v[3],  v[4],  v[5],  v[6],  v[7],  v[8],  v[9],
                         v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19]});
    EXPECT_EQ(std::string(static_cast<const char*>(line)), expected);
}

TEST(FormattedLine, WithoutAFormatterTheLineIsEmpty) {
    RecordingSink* sink = nullptr;
    // NewSink returns the handle to print to and fills the raw pointer through which the recorded
    // calls are read back. The tests keep the handle in scope for as long as they read through
    // that pointer.
    CImObj out = imtest::NewSink(&sink);
    ImObj_PrintLine(out, "x=%d\n", {CImObj(1)});
    // A missing formatter does not suppress the call. The sink still receives one text call, and
    // its text is wholly empty: even the literal "x=" and the newline of the format are gone.
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].kind, "text");
    EXPECT_EQ(sink->calls[0].text, "");
}

TEST(FormattedLine, ModuleRegisteredLaterIsUsedAtTheNextLine) {
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    // This line is printed before any module is registered and the next one inside the scope, both
    // to the same sink. The failed first lookup must not be remembered, or the second text would
    // be empty too.
    ImObj_PrintLine(out, "v=%d", {CImObj(3)});
    {
        imtest::ScopedHostModules modules;
        ImObj_PrintLine(out, "v=%d", {CImObj(3)});
    }
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[0].text, "");
    EXPECT_EQ(sink->calls[1].text, "v=3");
}

TEST(FormattedLine, OutputThatIsNotASinkPrintsNothing) {
    imtest::ScopedHostModules modules;
    CImObj notASink("just a string");
    ImObj_PrintLine(notASink, "v=%d", {CImObj(3)});  // goes to the sink prototype
    // An integer handle holds no object at all, unlike the string above. Depth 2 makes the call go
    // through the indent step as well as the text step. There is nothing to compare afterwards;
    // the test passes by getting through both calls.
    ImObj_PrintIndentText(CImObj(5), CImObj("t"), 2);
    SUCCEED();
}

// Host modules that throw where the kit's would run out of memory.
class ThrowingFormatter : public IImStrFormat {
public:
    CImObj Format(const char*, CImObj) override { throw std::bad_alloc(); }
    void Delete() override {}
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
};

class ThrowingSetMaker : public IImMkSet {
public:
    CImObj MakeSet(const CImObj* const*, int) override { throw std::bad_alloc(); }
    void Delete() override {}
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
};

std::vector<CImObj> Numbers(int count) {
    std::vector<CImObj> items;
    for (int i = 0; i < count; ++i)
        items.push_back(CImObj(i));
    return items;
}

TEST(FormattedLine, AModuleThatThrowsGivesANullLineAndPrintingGoesOn) {
    ThrowingFormatter formatter;
    ThrowingSetMaker setMaker;
    struct Row {
        const char* why;
        unsigned throwingId;
        IImModule* thrower;
        bool oneValueFormats;  // whether a line of one value still has its text
    } rows[] = {
        {"the formatter throws", IMMODULE_STRFORMAT, &formatter, false},
        {"the set maker throws", IMMODULE_MKSET, &setMaker, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        if (r.throwingId == IMMODULE_STRFORMAT)
            ImKit_InstallSetMaker();
        else
            ImKit_InstallFormatter();
        g_moduleMgr->SetModule(r.throwingId, r.thrower);
        ASSERT_EQ(ImObj_QueryModule(r.throwingId), r.thrower);
        RecordingSink* sink = nullptr;
        CImObj out = imtest::NewSink(&sink);
        CImObj list = imtest::NewList(Numbers(20));
        CImObjPrintArg arg;
        int printed = 0;
        EXPECT_NO_THROW(printed = static_cast<IImObj*>(list)->_Print(out, arg));
        EXPECT_EQ(printed, 1);
        ASSERT_EQ(sink->calls.size(), 21u) << "the header, then every element";
        EXPECT_EQ(sink->calls[0].kind, "text");
        EXPECT_EQ(sink->calls[0].text, "");
        CImObj line;
        EXPECT_NO_THROW(line = ImObj_FormatText("v=%d", {CImObj(4)}));
        EXPECT_EQ(line.IsStrType() ? std::string(static_cast<const char*>(line)) : "<null>",
                  r.oneValueFormats ? "v=4" : "<null>");
        g_moduleMgr->SetModule(r.throwingId, nullptr);
        EXPECT_EQ(ImKit_Uninstall(), 1);
    }
}

TEST(FormattedLine, APrintThatRunsOutOfMemoryPrintsAnEmptyHeaderAndLeaksNothing) {
    imtest::ScopedHostModules modules;
    CImObj list = imtest::NewList(Numbers(20));
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObjPrintArg arg;
    static_cast<IImObj*>(list)->_Print(out, arg);  // once in full, for the header's text
    ASSERT_EQ(sink->calls.size(), 21u);
    const std::string header = sink->calls[0].text;
    ASSERT_EQ(header, "<list(0x" + Hex(static_cast<IImObj*>(list)) + ") count = 20>\n");
    imtest::QuietAllocFailures quiet;
    int failures = 0;
    for (int n = 0; n < 1000; ++n) {
        sink->calls.clear();
        const long long before = IMOS_LiveBlockCount();
        IMOS_FailAllocAfter(n);
        static_cast<IImObj*>(list)->_Print(out, arg);
        IMOS_FailAllocAfter(-1);
        EXPECT_EQ(IMOS_LiveBlockCount(), before) << "allocation " << n << " failed";
        ASSERT_EQ(sink->calls.size(), 21u) << "every element is printed still";
        if (sink->calls[0].text == header)
            break;
        EXPECT_EQ(sink->calls[0].text, "") << "a header is whole or empty; allocation " << n;
        ++failures;
    }
    EXPECT_GT(failures, 0) << "the argument set and the line are blocks";
}

TEST(IndentedText, IndentsOnlyFromDepthOne) {
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    // Depth 0 yields the text call alone, while depth 2 yields an indent call followed by the
    // text, so the two lines make 1 + 2 = 3 recorded calls.
    ImObj_PrintIndentText(out, CImObj("a"), 0);
    ImObj_PrintIndentText(out, CImObj("b"), 2);
    ASSERT_EQ(sink->calls.size(), 3u);
    EXPECT_EQ(sink->calls[0].text, "a");
    EXPECT_EQ(sink->calls[1].kind, "indent");
    EXPECT_EQ(sink->calls[1].depth, 2);
    EXPECT_EQ(sink->calls[2].text, "b");
}

// A container of three named children, printed with the shared pattern.
class Trio : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Trio, CImExtent, "IMTEST")
    int _Print(CImObj out, CImObjPrintArg& arg) override {
        return ImObj_PrintContainer(*this, out, arg, "imtest/trio", 12, "<trio(0x%p) count = %d>\n",
                                    {CImObj(static_cast<void*>(this)), CImObj(3)},
                                    [](CImPrintChildren& print) {
                                        print("one", CImObj(1));
                                        print("two", CImObj(2));
                                        print("three", CImObj(3));
                                    });
    }
};

TEST(ContainerPattern, ChildrenGetDepthAndNameWhichAreRestoredAfterwards) {
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj trio;
    trio.SetPtr(new CImObTReleaser<Trio>(), 0);
    CImObjPrintArg arg;
    // A non-default depth and name make restoring distinguishable from resetting: the children
    // must see 4 + 1 = 5, and afterwards the caller's argument must hold 4 and "outer" again.
    arg.depth = 4;
    arg.name = "outer";
    EXPECT_EQ(static_cast<IImObj*>(trio)->_Print(out, arg), 1);
    EXPECT_EQ(arg.depth, 4);
    EXPECT_STREQ(arg.name, "outer");
    // One header line plus three children make four calls.
    ASSERT_EQ(sink->calls.size(), 4u);
    EXPECT_EQ(sink->calls[0].kind, "text");
    EXPECT_EQ(sink->calls[0].text, "");  // no formatter registered
    const char* names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        // Slot 0 is the header, so child i sits at i + 1. For i = 0 that is slot 1, with the name
        // "one" and the value 1.
        EXPECT_EQ(sink->calls[i + 1].kind, "obj");
        EXPECT_EQ(sink->calls[i + 1].depth, 5);
        EXPECT_EQ(sink->calls[i + 1].name, names[i]);
        EXPECT_EQ(sink->calls[i + 1].value.GetInt(), i + 1);
    }
}

TEST(ContainerPattern, NullContainerIsReportedAndPrintsNothing) {
    imtest::ScopedLog log;
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj trio;
    trio.SetPtr(new CImObTReleaser<Trio>(), 0);
    // Uninit makes the container null, but the handle still leads to the object, so _Print can be
    // called on it below.
    trio.Uninit();
    CImObjPrintArg arg;
    // The return value is 1 here just as for a successful print, so a caller can't detect a null
    // container from it. Only the logged report tells the difference.
    EXPECT_EQ(static_cast<IImObj*>(trio)->_Print(out, arg), 1);
    EXPECT_TRUE(sink->calls.empty());
    auto reports = log->ReportsWithText("_IsNull()");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imtest/trio");
    EXPECT_EQ(reports[0].line, 12);
}

TEST(ExtensionText, NameAndAddressThroughTheFormatter) {
    imtest::Counts counts;
    CImObj obj = imtest::NewCounting(&counts);
    EXPECT_EQ(obj.ToStr().GetType(), IMOBJ_NULL);  // no formatter: no text
    imtest::ScopedHostModules modules;
    IImObj* p = obj;
    EXPECT_EQ(std::string(static_cast<const char*>(obj.ToStr())),
              "CountingObject(0x" + Hex(p) + ")");
}

TEST(ExtensionPrint, WithoutMembersPrintsItsTextAndANewline) {
    imtest::ScopedHostModules modules;
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    imtest::Counts counts;
    CImObj obj = imtest::NewCounting(&counts);
    CImObjPrintArg arg;
    EXPECT_EQ(static_cast<IImObj*>(obj)->_Print(out, arg), 1);
    IImObj* p = obj;
    EXPECT_EQ(sink->AllText(), "CountingObject(0x" + Hex(p) + ")\n");
}

// A host object that describes its fields with member descriptors.
class Gauge : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Gauge, CImExtent, "IMTEST")
    CImObj GetMembersMap() override {
        return imtest::NewList({Bind([&](IImMember* m) { m->BindInt(&count, "count"); }),
                                     Bind([&](IImMember* m) { m->BindChar(&mark, "mark"); }),
                                     Bind([&](IImMember* m) { m->BindUint64(&total, "total"); }),
                                     Bind([&](IImMember* m) { m->BindDouble(&ratio, "ratio"); }),
                                     Bind([&](IImMember* m) { m->BindCode4(&count, "skipped"); }),
                                     Bind([&](IImMember* m) { m->BindObj(&child, "child", 1); }),
                                     Bind([&](IImMember* m) { m->BindObj(&child, "hidden", 0); })});
    }
    int count = 42;
    signed char mark = 'x';
    uint64_t total = 1ull << 40;
    double ratio = 0.5;
    CImObj child = CImObj(7);

private:
    template <class F>
    static CImObj Bind(F bind) {
        // The member object is held by m while a temporary typed handle supplies the interface to
        // bind through. The binding is complete before m is returned.
        CImObj m = ImObj_CoreLib().NewMemberObj();
        bind(CImObT<IImMember>(m).GetInterface());
        return m;
    }
};

TEST(ExtensionPrint, MembersPrintOneLineEachAndHandlesGoToTheSink) {
    imtest::ScopedHostModules modules;
    RecordingSink* sink = nullptr;
    CImObj out = imtest::NewSink(&sink);
    CImObj gauge;
    gauge.SetPtr(new CImObTReleaser<Gauge>(), 0);
    CImObjPrintArg arg;
    arg.depth = 2;
    EXPECT_EQ(static_cast<IImObj*>(gauge)->_Print(out, arg), 1);
    IImObj* p = gauge;
    std::vector<std::string> texts;
    std::vector<int> indents;
    imtest::SinkCall* child = nullptr;
    for (imtest::SinkCall& c : sink->calls) {
        if (c.kind == "text")
            texts.push_back(c.text);
        else if (c.kind == "indent")
            indents.push_back(c.depth);
        else
            child = &c;
    }
    const std::vector<std::string> expected = {"Gauge(0x" + Hex(p) + ")",
                                               ":\n",
                                               "int count = 42\n",
                                               "char mark = x\n",
                                               "uint64 total = 1099511627776\n",
                                               "double ratio = 0.500000\n"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(indents, (std::vector<int>{3, 3, 3, 3}));  // depth + 1
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->depth, 3);
    EXPECT_EQ(child->name, "child");
    EXPECT_EQ(child->member, 1);
    EXPECT_EQ(child->value.GetInt(), 7);
}

TEST(ExtensionAttrs, StoredInAMapUntilTheLastGoesAndNeverOnANullObject) {
    imtest::Counts counts;
    CImObj obj = imtest::NewCounting(&counts);
    obj.SetUserObj(CImObj("k"), CImObj());  // a null value on a missing key: nothing happens
    EXPECT_EQ(obj.GetUserObj(CImObj("k")).GetType(), IMOBJ_NULL);
    obj.SetUserObj(CImObj("k"), CImObj(5));
    EXPECT_EQ(obj.GetUserObj(CImObj("k")).GetInt(), 5);
    obj.Uninit();
    EXPECT_EQ(obj.GetUserObj(CImObj("k")).GetType(), IMOBJ_NULL);  // a null object reads nothing
    obj.SetUserObj(CImObj("k"), CImObj(5));                        // and stores nothing
    EXPECT_EQ(obj.GetUserObj(CImObj("k")).GetType(), IMOBJ_NULL);
    EXPECT_EQ(CImObj(3).GetUserObj(CImObj("k")).GetType(), IMOBJ_NULL);
}

TEST(Members, BindersStoreNameAddressAndTypeCode) {
    int count = 3;
    double ratio = 0.5;
    CImObj field;
    struct Case {
        const char* why;
        void (*bind)(IImMember*, void*);
        int code;
    } cases[] = {
        {"int", [](IImMember* m, void* f) { m->BindInt(f, "f"); }, IMMEMBER_INT},
        {"uint", [](IImMember* m, void* f) { m->BindUint(f, "f"); }, IMMEMBER_UINT},
        {"ulong is uint", [](IImMember* m, void* f) { m->BindULong(f, "f"); }, IMMEMBER_UINT},
        {"byte", [](IImMember* m, void* f) { m->BindByte(f, "f"); }, IMMEMBER_BYTE},
        {"code 4", [](IImMember* m, void* f) { m->BindCode4(f, "f"); }, IMMEMBER_CODE4},
        {"char", [](IImMember* m, void* f) { m->BindChar(f, "f"); }, IMMEMBER_CHAR},
        {"short", [](IImMember* m, void* f) { m->BindShort(f, "f"); }, IMMEMBER_SHORT},
        {"ushort", [](IImMember* m, void* f) { m->BindUShort(f, "f"); }, IMMEMBER_USHORT},
        {"int64", [](IImMember* m, void* f) { m->BindInt64(f, "f"); }, IMMEMBER_INT64},
        {"uint64", [](IImMember* m, void* f) { m->BindUint64(f, "f"); }, IMMEMBER_UINT64},
        {"float", [](IImMember* m, void* f) { m->BindFloat(f, "f"); }, IMMEMBER_FLOAT},
        {"double", [](IImMember* m, void* f) { m->BindDouble(f, "f"); }, IMMEMBER_DOUBLE},
        {"ptr", [](IImMember* m, void* f) { m->BindPtr(f, "f"); }, IMMEMBER_PTR},
        {"printed object",
         [](IImMember* m, void* f) { m->BindObj(static_cast<CImObj*>(f), "f", 1); }, IMMEMBER_OBJ},
        {"hidden object",
         [](IImMember* m, void* f) { m->BindObj(static_cast<CImObj*>(f), "f", 0); },
         IMMEMBER_OBJ_HIDDEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CImObT<IImMember> m(ImObj_CoreLib().NewMemberObj());
        ASSERT_EQ(m.IsNull(), 0);
        EXPECT_EQ(m->GetMemberType(), IMMEMBER_NONE);
        c.bind(m.GetInterface(), &field);
        EXPECT_EQ(m->GetMemberType(), c.code);
        EXPECT_EQ(m->GetValuePtr(), &field);
        EXPECT_STREQ(static_cast<const char*>(m->GetName()), "f");
    }
    CImObT<IImMember> named(ImObj_CoreLib().NewMemberObj());
    named->BindInt(&count, "count");
    EXPECT_STREQ(static_cast<const char*>(named->GetName()), "count");
    named->BindDouble(&ratio, "ratio");
    EXPECT_EQ(named->GetValuePtr(), &ratio);
    CImObT<IImMember> none(CImObj(1));
    none->BindInt(&count, "x");  // the prototype stores nothing
    EXPECT_EQ(none->GetMemberType(), IMMEMBER_NONE);
    EXPECT_EQ(none->GetValuePtr(), nullptr);
}

}  // namespace
