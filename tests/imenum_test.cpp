// Calls by method number on the memory-procedures module, buffer writers and enumerators: which
// operation each id reaches, with which arguments, what comes back, what falls through, and what
// null modules and null objects answer. Host doubles record every call they receive.
#include "support/host_modules.h"

#include "imobj/imenum_i.h"
#include "imobj/imobj.h"
#include "imobj/imwrite_i.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Asked of writers, enumerators and the memory-procedures module alike; the module has no method
// under it and answers null, while the first two answer with a set of names once a set maker is
// registered.
constexpr unsigned kClassInfo = 0xF0000100u;

// An argument source over a list of values that records the hint of every Fetch.
class ArgList : public IImFetch {
public:
    // Takes the values by copy and moves them in, so a table row keeps its own list and can be
    // read again after the call.
    explicit ArgList(std::vector<CImObj> values) : m_values(std::move(values)) {}
    CImObj Fetch(int hint) override {
        hints.push_back(hint);
        // Running out of values is no error: a fetch past the end gives a default, null value and
        // m_next stays put. The hint is recorded before this test, so hints.size() counts
        // attempts, not values. A call without arguments that tries to read two of them leaves two
        // hints.
        return m_next < m_values.size() ? m_values[m_next++] : CImObj();
    }
    int IsEnd() override { return m_next >= m_values.size() ? 1 : 0; }
    std::vector<int> hints;

private:
    std::vector<CImObj> m_values;
    size_t m_next = 0;
};

// A short text for a value, so that table rows can state results and recorded arguments.
std::string Describe(CImObj v) {
    // Roomy enough for the number cases, which print one short prefix and one number; text, sets
    // and class names are built as std::string instead.
    char buf[64];
    switch (v.GetType()) {
    case IMOBJ_NULL: return "null";
    case IMOBJ_INT: std::snprintf(buf, sizeof buf, "int:%d", v.GetInt()); return buf;
    case IMOBJ_UINT: std::snprintf(buf, sizeof buf, "uint:%u", v.GetUint()); return buf;
    case IMOBJ_FLOAT:
        std::snprintf(buf, sizeof buf, "float:%g", static_cast<double>(v.GetFloat()));
        return buf;
    case IMOBJ_PARAM: return "param";
    // An object type says nothing yet about what is held, so the tests below the switch sort out
    // null handles, strings and sets before falling back to the class name.
    case IMOBJ_OBJ: break;
    }
    // A handle can have the object type and still be null, so this must come before the calls that
    // look inside the object.
    if (v.IsNull())
        return "null";
    // The length is passed along with the pointer, so the text doesn't depend on a terminating
    // zero and keeps any zero bytes inside it.
    if (v.IsStrType())
        return "str:" + std::string(v.GetStr().m_data, static_cast<size_t>(v.GetStrLen()));
    if (v.IsSetType()) {
        std::string text = "set:";
        // The prefix "set:" is 4 characters long, so the first element sees size 4 and gets no
        // comma, and later ones see more. Two strings a and b give "set:str:a,str:b". Elements go
        // through Describe again, so a nested set shows its own prefix.
        for (int i = 0; i < v.AttrCount(); ++i)
            text += (text.size() > 4 ? "," : "") + Describe(v.AttrGet(CImObj(i)));
        return text;
    }
    return std::string("obj:") + v.GetExtentClassName();
}

std::string Bytes(const void* data, int count) {
    // A null pointer reads "none" and an empty range at a real address reads '', so a row can tell
    // "no buffer" from "nothing in it". The quotes keep these bytes apart from the arguments
    // printed after them.
    return data
               ? "'" + std::string(static_cast<const char*>(data), static_cast<size_t>(count)) + "'"
               : "none";
}

// Widening to long long keeps both signed and unsigned 32-bit values intact: a uint32_t of
// 4294967294 prints as that number and not as -2.
std::string Num(long long v) { return std::to_string(v); }

// A host buffer over a text's bytes.
class TestBuf : public IImBuf {
public:
    IMOBJ_DECLARE_CLASS(TestBuf, IImBuf, "IMTEST")
    int GetSize() override { return static_cast<int>(bytes.size()); }
    unsigned char* GetData() override {
        // An empty buffer answers a null pointer, which Bytes prints as "none", the same as for a
        // value that is no buffer. The pointer is into the string itself, so changing bytes can
        // invalidate it.
        return bytes.empty() ? nullptr : reinterpret_cast<unsigned char*>(&bytes[0]);
    }
    std::string bytes;
};

CImObj NewBuf(const std::string& bytes) {
    // The raw pointer is dropped when the function returns, so the returned handle is the only way
    // left to reach the buffer.
    auto* p = new CImObTReleaser<TestBuf>();
    p->bytes = bytes;
    CImObj v;
    v.SetPtr(p, 0);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Memory procedures

class RecordingMemProc : public IImMemProc {
public:
    void Delete() override {}  // owned by the test
    // Answers to its own module id alone; any other id gets null, so the double can't be taken for
    // a different module.
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    // Reads the switch below, so one double serves as a live module and as a null one.
    int IsNull() override { return nullModule; }

    CImObj FromBytes(const void* data, int count, CImObj source) override {
        // Data, count and source are noted separately, which lets a row show that the source is
        // handed on even when it supplied no bytes.
        calls.push_back("FromBytes(" + Bytes(data, count) + "," + Num(count) + "," +
                        Describe(source) + ")");
        // The text is different for each operation that returns a handle, so a wrong route shows
        // in the answer as well as in the log.
        return CImObj("bytes");
    }
    CImObj NewBufWrite(int capacity) override {
        calls.push_back("NewBufWrite(" + Num(capacity) + ")");
        return CImObj("writer");
    }
    uint32_t U32ToU32A(uint32_t v) override {
        calls.push_back("U32ToU32A(" + Num(v) + ")");
        // The four conversions add 1, 2, 3 and 4 in turn. An id wired to the wrong one, or a
        // result that is dropped or replaced by the argument, therefore gives a number the row
        // doesn't expect.
        return v + 1;
    }
    uint16_t U16ToU16A(uint16_t v) override {
        calls.push_back("U16ToU16A(" + Num(v) + ")");
        // The sum is an int after promotion, so the cast brings it back to 16 bits: 9029 becomes
        // 9031, and 65535 would wrap to 1.
        return static_cast<uint16_t>(v + 2);
    }
    uint32_t U32ToU32B(uint32_t v) override {
        calls.push_back("U32ToU32B(" + Num(v) + ")");
        return v + 3;
    }
    uint16_t U16ToU16B(uint16_t v) override {
        calls.push_back("U16ToU16B(" + Num(v) + ")");
        return static_cast<uint16_t>(v + 4);
    }
    // The single Fetch made here accounts for the whole fetch count of 1 in its row; a dispatcher
    // that read an argument first would both raise the count and shift the value recorded.
    CImObj InvokeArgs(IImFetch& args) override {
        // The source arrives untouched: its first value is still there.
        calls.push_back("InvokeArgs(" + Describe(args.Fetch(0)) + ")");
        return CImObj("invoked");
    }

    // Zero means a live module. A test sets it to 1 to make IsNull answer for a null one; the
    // fixture builds a new double for each test, so the setting doesn't carry over.
    int nullModule = 0;
    std::vector<std::string> calls;
};

// Registers a RecordingMemProc under id 5 for its lifetime and empties the id afterwards.
class MemProcCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // The id has to be free at the start, because TearDown puts back null and not whatever was
        // there before. A failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(g_moduleMgr->GetModule(IMMODULE_MEMPROC), nullptr);
        g_moduleMgr->SetModule(IMMODULE_MEMPROC, &proc);
        ASSERT_EQ(g_moduleMgr->GetModule(IMMODULE_MEMPROC), &proc);
    }
    void TearDown() override {
        // Clears the id only if it still holds this fixture's double, so a module found there by
        // SetUp's failed check is left alone. Without the clearing, the manager would keep a
        // pointer to proc after the fixture is destroyed.
        if (g_moduleMgr->GetModule(IMMODULE_MEMPROC) == &proc)
            g_moduleMgr->SetModule(IMMODULE_MEMPROC, nullptr);
    }
    // The manager is given this member's address, so it has to live until TearDown has emptied the
    // id; as a fixture member it is destroyed after that.
    RecordingMemProc proc;
};

// ---------------------------------------------------------------------------------------------
// Buffer writers and enumerators

class RecordingWriter : public IImBufWrite {
public:
    IMOBJ_DECLARE_CLASS(RecordingWriter, IImBufWrite, "IMTEST")

    CImObT<IImBuf> GetBuf(int offset, int count) override {
        calls.push_back("GetBuf(" + Num(offset) + "," + Num(count) + ")");
        // A fresh buffer on each call; the row recognises it by its class name, as "obj:TestBuf",
        // and not by its bytes.
        return CImObT<IImBuf>(NewBuf("part"));
    }
    // The results run from 101 to 112 in step with ids 501 to 512, so each is its id less 400. A
    // new operation needs a number of its own, or two routes could no longer be told apart by
    // their answers.
    int WriteValue(CImObj value, int mode, unsigned flags) override {
        return Note("WriteValue(" + Describe(value) + "," + Num(mode) + "," + Num(flags) + ")",
                    101);
    }
    int WriteBytes(const void* data, int count, int mode, unsigned flags) override {
        return Note("WriteBytes(" + Bytes(data, count) + "," + Num(count) + "," + Num(mode) + "," +
                        Num(flags) + ")",
                    102);
    }
    int WriteU8(uint8_t v) override { return Note("WriteU8(" + Num(v) + ")", 103); }
    int WriteI16(int16_t v) override { return Note("WriteI16(" + Num(v) + ")", 104); }
    int WriteU16(uint16_t v) override { return Note("WriteU16(" + Num(v) + ")", 105); }
    int WriteI32(int32_t v) override { return Note("WriteI32(" + Num(v) + ")", 106); }
    int WriteU32(uint32_t v) override { return Note("WriteU32(" + Num(v) + ")", 107); }
    int WriteFloat(float v) override {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
        return Note(std::string("WriteFloat(") + buf + ")", 108);
    }
    int WriteI64(long long v) override { return Note("WriteI64(" + Num(v) + ")", 109); }
    int WriteU64(unsigned long long v) override {
        // Doesn't go through Num, whose signed parameter would turn values above the long long
        // range negative.
        return Note("WriteU64(" + std::to_string(v) + ")", 110);
    }
    int Reserve(int capacity) override { return Note("Reserve(" + Num(capacity) + ")", 111); }
    int GetLength() override { return Note("GetLength()", 112); }

    std::vector<std::string> calls;

private:
    // Logs before returning, so the recorded order is the order in which the operations ran.
    int Note(const std::string& call, int result) {
        calls.push_back(call);
        return result;
    }
};

// A data writer that is not a buffer writer.
class RecordingDataWrite : public IImDataWrite {
public:
    IMOBJ_DECLARE_CLASS(RecordingDataWrite, IImDataWrite, "IMTEST")
    int WriteU8(uint8_t v) override {
        calls.push_back("WriteU8(" + Num(v) + ")");
        // Differs from the 103 that RecordingWriter gives for the same operation, so an answer
        // also tells which double was reached.
        return 7;
    }
    std::vector<std::string> calls;
};

class RecordingEnum : public IImEnum {
public:
    IMOBJ_DECLARE_CLASS(RecordingEnum, IImEnum, "IMTEST")

    CImObj Clone(IImFetch& args) override { return Note(args, "Clone", CImObj("clone")); }
    // The answer goes into a value and comes out again through GetInt, which lets operations
    // returning an int share Note with those returning a handle.
    int Reset(IImFetch& args) override { return Note(args, "Reset", CImObj(7)).GetInt(); }
    int GetCount(IImFetch& args) override { return Note(args, "GetCount", CImObj(3)).GetInt(); }
    CImObj GetPos(IImFetch& args) override { return Note(args, "GetPos", CImObj(2)); }
    CImObj GetCurrent(IImFetch& args) override { return Note(args, "GetCurrent", CImObj("cur")); }
    CImObj Next(IImFetch& args) override { return Note(args, "Next", CImObj("next")); }
    int IsEnd(IImFetch& args) override { return Note(args, "IsEnd", CImObj(0)).GetInt(); }

    // Compared by address and never dereferenced. It has to be set anew before each call that is
    // expected to run, since RunRows builds another ArgList for each row.
    IImFetch* expectedArgs = nullptr;  // the source the caller passed
    std::vector<std::string> calls;

private:
    CImObj Note(IImFetch& args, const char* name, CImObj result) {
        // A different source adds a suffix to the name, so the entry no longer equals the row's
        // plain "Clone" or "Next". One comparison of the log thus checks both the operation and
        // the identity of its source.
        calls.push_back(std::string(name) + (&args == expectedArgs ? "" : "(another source)"));
        return result;
    }
};

template <class T>
CImObj NewHostObject(T** raw) {
    // The object is reachable in two ways afterwards: through the returned handle, which callers
    // must keep while they use the object, and through *raw, which is a plain pointer for reading
    // the log or calling the object directly.
    auto* p = new CImObTReleaser<T>();
    *raw = p;
    CImObj v;
    v.SetPtr(p, 0);
    return v;
}

// ---------------------------------------------------------------------------------------------
// The table runner

// One call by method number: the arguments given, what the double recorded, the answer, and how
// many arguments were fetched in all.
struct CallRow {
    const char* reason;
    unsigned id;
    std::vector<CImObj> args;
    std::vector<std::string> calls;  // in order; empty when no operation may run
    std::string result;              // Describe of the answer
    // Counts attempts, including those past the end of args: the row for id 1 without arguments on
    // a buffer writer still expects 2.
    size_t fetched;
};

template <class Call>
void RunRows(const std::vector<CallRow>& rows, std::vector<std::string>& log, Call call) {
    // The log is the double's own vector, passed by reference, so it fills while call runs. Rows
    // share one double but start with an empty log and a new argument source, which keeps them
    // independent of their order.
    for (const CallRow& row : rows) {
        SCOPED_TRACE(row.reason);
        log.clear();
        ArgList args(row.args);
        // The call happens inside this check, so it has to stay ahead of the two below, which look
        // at what it left in the log and in the source.
        EXPECT_EQ(Describe(call(row.id, args)), row.result);
        EXPECT_EQ(log, row.calls);
        EXPECT_EQ(args.hints.size(), row.fetched);
        // Dispatch by number is expected to fetch with hint 0 throughout; a nonzero hint would
        // fail here even if the values came out right.
        for (int hint : args.hints)
            EXPECT_EQ(hint, 0);
    }
}

// Rows for a null module or object: every id answers null, runs nothing and takes nothing.
std::vector<CallRow> NullRows(std::initializer_list<unsigned> ids) {
    std::vector<CallRow> rows;
    // Three arguments are on offer, as many as the longest call takes, so a dispatcher that read
    // its arguments before testing for null would be caught by the expected fetch count of 0.
    for (unsigned id : ids)
        rows.push_back({"a null callee answers null before dispatching",
                        id,
                        {CImObj(1), CImObj(2), CImObj(3)},
                        {},
                        "null",
                        0});
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Memory procedures

TEST_F(MemProcCalls, EachIdReachesItsOperation) {
    // The 16-bit rows use arguments that don't fit. 0x12345 keeps its low half 0x2345, which is
    // 9029, and the double adds 2 for 9031; 0x10005 keeps 5 and becomes 9. For id 4, -2 read as
    // unsigned is 4294967294, and adding 1 gives 4294967295 without wrapping.
    std::vector<CallRow> rows = {
        {"1: the capacity is read with GetInt",
         1,
         {CImObj(128)},
         {"NewBufWrite(128)"},
         "str:writer",
         1},
        {"1: a missing capacity reads as 0", 1, {}, {"NewBufWrite(0)"}, "str:writer", 1},
        {"2: a buffer gives its bytes, its size and itself",
         2,
         {NewBuf("abc")},
         {"FromBytes('abc',3,obj:TestBuf)"},
         "str:bytes",
         1},
        {"2: a value that is no buffer gives no bytes but is passed on",
         2,
         {CImObj("abc")},
         {"FromBytes(none,0,str:abc)"},
         "str:bytes",
         1},
        {"3: the source reaches the operation untouched",
         3,
         {CImObj(11), CImObj(12)},
         {"InvokeArgs(int:11)"},
         "str:invoked",
         1},
        {"4: an unsigned argument, an unsigned result",
         4,
         {CImObj(41u)},
         {"U32ToU32A(41)"},
         "uint:42",
         1},
        {"4: a negative int is read with GetUint",
         4,
         {CImObj(-2)},
         {"U32ToU32A(4294967294)"},
         "uint:4294967295",
         1},
        {"5: cut to the low 16 bits", 5, {CImObj(0x12345u)}, {"U16ToU16A(9029)"}, "uint:9031", 1},
        {"6: the second 32-bit conversion", 6, {CImObj(100u)}, {"U32ToU32B(100)"}, "uint:103", 1},
        {"7: the second 16-bit conversion, cut to 16 bits",
         7,
         {CImObj(0x10005u)},
         {"U16ToU16B(5)"},
         "uint:9",
         1},
        {"0 is below the module's ids: the base call", 0, {CImObj(1)}, {}, "null", 0},
        {"8 is above the module's ids: the base call", 8, {CImObj(1)}, {}, "null", 0},
        {"the class-information id is no module id", kClassInfo, {CImObj(1)}, {}, "null", 0},
    };
    // The module is looked up again for each row, so the registration made in SetUp is exercised
    // along with the dispatch.
    RunRows(rows, proc.calls, [](unsigned id, IImFetch& args) {
        return ImObj_GetModule<IImMemProc>().Call(id, args);
    });
}

TEST_F(MemProcCalls, ANullModuleRunsNothing) {
    proc.nullModule = 1;
    // Calls proc directly instead of looking it up, so the null answers come from this object's
    // own dispatch and not from the default module. Its log would show an operation that ran in
    // spite of IsNull.
    RunRows(NullRows({1, 2, 3, 4, 5, 6, 7}), proc.calls,
            [this](unsigned id, IImFetch& args) { return proc.Call(id, args); });
}

// Doesn't use the fixture, since it needs the id to be empty; the first check makes sure that no
// earlier test left a module behind.
TEST(MemProcDefault, StandsInWhileModuleFiveIsAbsent) {
    ASSERT_EQ(g_moduleMgr->GetModule(IMMODULE_MEMPROC), nullptr);
    IImMemProc& proc = ImObj_GetModule<IImMemProc>();
    EXPECT_EQ(&proc, &IImMemProc::GetDefault());
    EXPECT_EQ(proc.IsNull(), 1);
    EXPECT_EQ(proc.GetFlags(), 1);
    // The default module keeps no log, so this one stays empty and only the answers and fetch
    // counts carry weight in these rows.
    std::vector<std::string> none;
    RunRows(NullRows({1, 2, 3, 4, 5, 6, 7, 8}), none,
            [&](unsigned id, IImFetch& args) { return proc.Call(id, args); });

    // These calls go around the dispatcher. The rows above stop at the null test and would pass
    // whatever the operations did, so the default bodies need calls of their own.
    EXPECT_EQ(Describe(proc.FromBytes("ab", 2, CImObj("ab"))), "null");
    EXPECT_EQ(Describe(proc.FromBytes2("ab", 2, CImObj("ab"))), "null");
    EXPECT_EQ(Describe(proc.InvokeArgs(ImObj_GetNulFetch())), "null");
    // The answer is 0 and not the 5 passed in, so a caller can't take the default conversion for
    // one that leaves its input unchanged.
    EXPECT_EQ(proc.U32ToU32A(5), 0u);
    EXPECT_EQ(proc.U16ToU16A(5), 0u);
    EXPECT_EQ(proc.U32ToU32B(5), 0u);
    EXPECT_EQ(proc.U16ToU16B(5), 0u);
    // What the text of a list or set goes through: no writer, so writes vanish and no string.
    CImObT<IImBufWrite> writer(proc.NewBufWrite(128));
    // The handle is null, yet the calls through it below still work: they land on a prototype
    // object whose writes report 0.
    EXPECT_EQ(writer.IsNull(), 1);
    EXPECT_EQ(writer->Write(",", 1), 0);
    EXPECT_EQ(Describe(writer->MakeStr(1)), "null");
}

// ---------------------------------------------------------------------------------------------
// Buffer writers

TEST(BufWriteCalls, EachIdReachesItsOperation) {
    RecordingWriter* raw = nullptr;
    CImObj writer = NewHostObject(&raw);
    // The narrowing rows can be worked out by hand. 0x1FF keeps its low 8 bits, 255; 0x18000 keeps
    // 0x8000, which is -32768 as a signed 16-bit number; 0x12345 keeps 0x2345, or 9029. The 64-bit
    // rows use values outside the 32-bit range, so a detour through GetInt would change them. Ids
    // 0, 2, 500 and 513 mark the edges of the two id ranges.
    std::vector<CallRow> rows = {
        {"1: offset then count, both GetInt",
         1,
         {CImObj(2), CImObj(5)},
         {"GetBuf(2,5)"},
         "obj:TestBuf",
         2},
        {"1: missing arguments read as 0", 1, {}, {"GetBuf(0,0)"}, "obj:TestBuf", 2},
        {"501: the value itself, an int, an unsigned",
         501,
         {CImObj("abc"), CImObj(3), CImObj(-1)},
         {"WriteValue(str:abc,3,4294967295)"},
         "int:101",
         3},
        {"502: a buffer's bytes and size, an int, an unsigned",
         502,
         {NewBuf("xyz"), CImObj(4), CImObj(9u)},
         {"WriteBytes('xyz',3,4,9)"},
         "int:102",
         3},
        {"502: a value that is no buffer writes no bytes",
         502,
         {CImObj(5), CImObj(1), CImObj(2u)},
         {"WriteBytes(none,0,1,2)"},
         "int:102",
         3},
        {"503: the low 8 bits of GetUint", 503, {CImObj(0x1FFu)}, {"WriteU8(255)"}, "int:103", 1},
        {"504: the low 16 bits of GetInt, signed",
         504,
         {CImObj(0x18000)},
         {"WriteI16(-32768)"},
         "int:104",
         1},
        {"505: the low 16 bits of GetUint",
         505,
         {CImObj(0x12345u)},
         {"WriteU16(9029)"},
         "int:105",
         1},
        {"506: GetInt", 506, {CImObj(-7)}, {"WriteI32(-7)"}, "int:106", 1},
        {"507: GetUint of a negative int",
         507,
         {CImObj(-1)},
         {"WriteU32(4294967295)"},
         "int:107",
         1},
        {"508: GetFloat", 508, {CImObj(1.5f)}, {"WriteFloat(1.5)"}, "int:108", 1},
        {"509: GetInt64 beyond 32 bits",
         509,
         {CImObj(-5000000000LL)},
         {"WriteI64(-5000000000)"},
         "int:109",
         1},
        {"510: GetUint64 beyond 32 bits",
         510,
         {CImObj(10000000000ULL)},
         {"WriteU64(10000000000)"},
         "int:110",
         1},
        {"511: GetInt to the first primary data-writer slot",
         511,
         {CImObj(64)},
         {"Reserve(64)"},
         "int:111",
         1},
        {"512: the second primary data-writer slot takes nothing",
         512,
         {CImObj(1)},
         {"GetLength()"},
         "int:112",
         0},
        {"500: just below the data-writer ids", 500, {CImObj(1)}, {}, "null", 0},
        {"513: just above the data-writer ids", 513, {CImObj(1)}, {}, "null", 0},
        {"2: the buffer writer's only own id is 1", 2, {CImObj(1)}, {}, "null", 0},
        {"0: no method", 0, {CImObj(1)}, {}, "null", 0},
    };
    // Calls go through the handle here, while the log is read through raw; the null test below has
    // to call raw itself.
    RunRows(rows, raw->calls, [&](unsigned id, IImFetch& args) { return writer.Call(id, args); });
}

TEST(BufWriteCalls, ADataWriterDispatchesOnlyTheDataWriterIds) {
    RecordingDataWrite* raw = nullptr;
    CImObj writer = NewHostObject(&raw);
    // The double logs WriteU8 alone. The row for id 1 offers two arguments that GetBuf would have
    // fetched, so the count of 0 shows that the buffer writer's route was not entered.
    std::vector<CallRow> rows = {
        {"503 is a data-writer id", 503, {CImObj(65u)}, {"WriteU8(65)"}, "int:7", 1},
        {"1 belongs to buffer writers", 1, {CImObj(2), CImObj(5)}, {}, "null", 0},
        {"class information belongs to buffer writers", kClassInfo, {}, {}, "null", 0},
    };
    RunRows(rows, raw->calls, [&](unsigned id, IImFetch& args) { return writer.Call(id, args); });
}

TEST(BufWriteCalls, ANullWriterRunsNothing) {
    RecordingWriter* raw = nullptr;
    CImObj writer = NewHostObject(&raw);
    // Uninit turns the object null while raw is still used to reach it, so the rows test the
    // object's own dispatch. The list covers the writer's own id, the data-writer ids and class
    // information, since each of them has to stop at the same null test.
    writer.Uninit();
    RunRows(NullRows({1, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 512, kClassInfo}),
            raw->calls, [&](unsigned id, IImFetch& args) { return raw->_Call(id, args); });
}

TEST(BufWriteCalls, OneNullTestAnswersForBothBases) {
    RecordingWriter* raw = nullptr;
    CImObj writer = NewHostObject(&raw);
    // Binds to the data-writer base on purpose: the question goes in through that base and must
    // give the same answer as through raw, before and after Uninit.
    _IImDataWrite& sink = *raw;
    EXPECT_EQ(sink._IsNull(), 0);
    writer.Uninit();
    EXPECT_EQ(sink._IsNull(), 1);
    EXPECT_EQ(raw->_IsNull(), 1);

    CImObT<IImBufWrite> none;
    // A null typed handle still gives out an interface to call, and its data-writer base must
    // report null too.
    _IImDataWrite& protoSink = *none.GetInterface();
    EXPECT_EQ(protoSink._IsNull(), 1);
    std::vector<std::string> nothing;
    RunRows(NullRows({1, 501, 512, kClassInfo}), nothing,
            [&](unsigned id, IImFetch& args) { return none->_Call(id, args); });
}

TEST(BufWriteCalls, AWriterAnswersBothWriterIds) {
    RecordingWriter* raw = nullptr;
    CImObj writer = NewHostObject(&raw);
    IImObj* obj = raw;
    // Each id is compared with the pointer cast to the base it names. With more than one base
    // these addresses can differ, and a caller that got the wrong one would call through the wrong
    // part of the object.
    EXPECT_EQ(obj->_Query(IImBufWrite::ClassId()), static_cast<IImBufWrite*>(raw));
    EXPECT_EQ(obj->_Query(IImDataWrite::ClassId()), static_cast<IImDataWrite*>(raw));
    EXPECT_EQ(obj->_Query(IImEnum::ClassId()), nullptr);
    EXPECT_EQ(obj->_GetExtType(), IMOBJEXT_NONE);
    EXPECT_EQ(CImObT<IImDataWrite>(writer).IsNull(), 0);
    // A data writer alone is not a buffer writer.
    RecordingDataWrite* data = nullptr;
    CImObj dataWriter = NewHostObject(&data);
    EXPECT_EQ(CImObT<IImBufWrite>(dataWriter).IsNull(), 1);
    EXPECT_EQ(CImObT<IImDataWrite>(dataWriter).IsNull(), 0);
}

TEST(BufWriteDefaults, ThePrototypeWritesNothing) {
    CImObT<IImBufWrite> none;
    IImBufWrite* w = none.GetInterface();
    unsigned char byte = 0;
    // Starts at a value that differs from the 0 WriteMarked returns, so the check below shows that
    // the prototype leaves the caller's variable alone instead of storing its result there.
    int offset = -5;
    EXPECT_EQ(w->Write("a", 1), 0);
    EXPECT_EQ(w->GetPos(), 0);
    EXPECT_EQ(w->WriteValue(CImObj(1), 0, 0), 0);
    EXPECT_EQ(w->WriteMarked(CImObj(1), offset), 0);
    EXPECT_EQ(offset, -5);
    EXPECT_EQ(w->GetLength(), 0);
    // Nothing is copied, so the byte has to keep the value it was given above.
    w->CopyTo(&byte);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(w->GetBuf(0, -1).IsNull(), 1);
    EXPECT_EQ(Describe(w->MakeStr(0)), "null");
    EXPECT_FALSE(w->Resize(10));
    EXPECT_EQ(w->GetAt(0), 0);
}

// ---------------------------------------------------------------------------------------------
// Enumerators

TEST(EnumCalls, EachIdReachesItsOperationWithTheSameSource) {
    RecordingEnum* raw = nullptr;
    CImObj e = NewHostObject(&raw);
    // The fetch count is 0 for each id because the dispatcher hands over the source itself and
    // leaves reading it to the operation. Clone's row has an argument waiting, which shows that it
    // isn't taken on the way.
    std::vector<CallRow> rows = {
        {"1: Clone's handle", 1, {CImObj(9)}, {"Clone"}, "str:clone", 0},
        {"2: Reset as an int", 2, {}, {"Reset"}, "int:7", 0},
        {"3: IsEnd as an int", 3, {}, {"IsEnd"}, "int:0", 0},
        {"4: GetCurrent's handle", 4, {}, {"GetCurrent"}, "str:cur", 0},
        {"5: Next's handle", 5, {}, {"Next"}, "str:next", 0},
        {"6: GetCount as an int", 6, {}, {"GetCount"}, "int:3", 0},
        {"7: GetPos's handle", 7, {}, {"GetPos"}, "int:2", 0},
        {"0: below the enumerator's ids", 0, {CImObj(1)}, {}, "null", 0},
        {"8: above the enumerator's ids", 8, {CImObj(1)}, {}, "null", 0},
        {"501: a data-writer id means nothing here", 501, {CImObj(1)}, {}, "null", 0},
    };
    RunRows(rows, raw->calls, [&](unsigned id, IImFetch& args) {
        // The source exists only inside RunRows, so its address is first known here; it must be
        // set before the call, as the double compares it while running.
        raw->expectedArgs = &args;
        return e.Call(id, args);
    });
}

TEST(EnumCalls, ANullEnumeratorAnswersNullNotItsDefaults) {
    RecordingEnum* raw = nullptr;
    CImObj e = NewHostObject(&raw);
    // After this the calls go to raw, whose overrides would answer 7 or 3 and leave a log entry if
    // the null test let one through.
    e.Uninit();
    // 3 gives null rather than IsEnd's 1, and 2 null rather than Reset's -1.
    RunRows(NullRows({1, 2, 3, 4, 5, 6, 7, kClassInfo}), raw->calls,
            [&](unsigned id, IImFetch& args) { return raw->_Call(id, args); });
}

TEST(EnumDefaults, ThePrototypeIsAnEnumeratorAtItsEnd) {
    // An int is no enumerator, so the typed handle starts out null and GetInterface gives the
    // prototype. IsEnd answering 1 matters to callers that loop until the end: with no enumerator
    // the loop stops at once.
    CImObT<IImEnum> none(CImObj(5));
    IImEnum* e = none.GetInterface();
    IImFetch& nul = ImObj_GetNulFetch();
    EXPECT_EQ(e->Reset(nul), -1);
    EXPECT_EQ(e->IsEnd(nul), 1);
    EXPECT_EQ(e->GetCount(nul), 0);
    for (CImObj v : {e->Clone(nul), e->GetPos(nul), e->GetCurrent(nul), e->Next(nul)})
        EXPECT_EQ(Describe(v), "null");
}

// ---------------------------------------------------------------------------------------------
// Class information

TEST(EnumAndWriterClassInfo, NamesTheModuleAndTheClassThroughTheSetMaker) {
    // The second half of the loop needs this id empty to see null, so a set maker left over from
    // another test would spoil it.
    ASSERT_EQ(g_moduleMgr->GetModule(IMMODULE_MKSET), nullptr);
    RecordingWriter* writerRaw = nullptr;
    RecordingEnum* enumRaw = nullptr;
    CImObj writer = NewHostObject(&writerRaw);
    CImObj e = NewHostObject(&enumRaw);
    struct Row {
        const char* reason;
        CImObj target;
        std::string withSetMaker;
    } rows[] = {
        {"a buffer writer", writer, "set:str:imsys.immem,str:CImBufWrite"},
        {"an enumerator", e, "set:str:imsys.imenum,str:CImEnum"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.reason);
        {
            // Lives only to the end of this block, so the same target is asked twice: first with
            // the set maker in place, then without it.
            imtest::ScopedHostModules hosts;
            ArgList args({CImObj(1)});
            EXPECT_EQ(Describe(row.target.Call(kClassInfo, args)), row.withSetMaker);
            // The argument on offer has to stay untouched, as class information needs none.
            EXPECT_TRUE(args.hints.empty());
        }
        ArgList args({});
        EXPECT_EQ(Describe(row.target.Call(kClassInfo, args)), "null") << "without the set maker";
    }
    // Class information is answered without running an operation of the double, with or without
    // the set maker.
    EXPECT_TRUE(writerRaw->calls.empty());
    EXPECT_TRUE(enumRaw->calls.empty());
}

// ---------------------------------------------------------------------------------------------
// The enumerable facet

class Enumerable : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Enumerable, CImExtent, "IMTEST")

    class Facet : public IImEnumAble {
    public:
        // The facet has no state of its own for these two questions and passes them to the object
        // it belongs to, so it becomes null together with that object and leads back to the same
        // identity.
        int _IsNull() override { return owner->_IsNull(); }
        CImObj _ThisObj() override { return owner->_ThisObj(); }
        CImObj NewEnum() override {
            RecordingEnum* raw = nullptr;
            // The local raw pointer is needed only to satisfy the helper; the returned handle is
            // what the caller works with.
            return NewHostObject(&raw);
        }
        // A back pointer that owns nothing. It is set in Enumerable's constructor and stays valid
        // because the facet is a member of the object it points to.
        Enumerable* owner = nullptr;
    };

    Enumerable() { facet.owner = this; }
    void* _QueryInterface(unsigned id) override {
        // The cast to IImEnumAble* comes before the pointer loses its type: the receiver can only
        // turn a void* back into the type it was made from. Other ids get null.
        return id == IImEnumAble::ClassId() ? static_cast<IImEnumAble*>(&facet) : nullptr;
    }

    Facet facet;
};

TEST(EnumAble, ATypedHandleReachesTheFacetOrThePrototype) {
    Enumerable* raw = nullptr;
    CImObj collection = NewHostObject(&raw);
    CImObT<IImEnumAble> able(collection);
    ASSERT_EQ(able.IsNull(), 0);
    // Compares addresses, so the handle must hold the facet itself and not the collection around
    // it.
    EXPECT_EQ(able.GetInterface(), &raw->facet);
    EXPECT_EQ(CImObj::IsExtentClass(able->NewEnum(), IImEnum::ClassId()), 1);
    // The way back: from the facet, _ThisObj has to give the collection's own object id, not one
    // for the facet.
    EXPECT_EQ(able->_ThisObj().GetObjId(), collection.GetObjId());

    // Three ways of having no facet: an object of another class, a plain int and a null value.
    // Each must end at the prototype, which can still be called and answers null.
    for (CImObj other : {CImObj("text"), CImObj(5), CImObj()}) {
        CImObT<IImEnumAble> none(other);
        SCOPED_TRACE(Describe(other));
        EXPECT_EQ(none.IsNull(), 1);
        EXPECT_EQ(none->_IsNull(), 1);
        EXPECT_EQ(Describe(none->NewEnum()), "null");
    }
}

}  // namespace
