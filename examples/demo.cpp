// A tour of the object model for host developers: start the runtime, make values of each kind
// the library holds, show what they read as, and stop the runtime.
#include "imobj/imobj.h"

#if defined(IMOBJ_DEMO_LUA)
#include "imobj_lua/imlua.h"
#endif

#include <cstdio>
#include <string>

namespace {

// A host object: derived from CImExtent, allocated as CImObTReleaser<Point> and adopted by a
// handle with SetPtr(p, 0). Its last Release frees it through the library's allocator.
class Point : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Point, CImExtent, "DEMO")

    explicit Point(int x = 0, int y = 0) : m_x(x), m_y(y) {}
    int X() const { return m_x; }
    int Y() const { return m_y; }

private:
    int m_x;
    int m_y;
};

const char* TypeName(CImObj& v) {
    static const char* const names[] = {"null", "int", "uint", "float", "param", "object"};
    int t = v.GetType();
    return t >= 0 && t <= 5 ? names[t] : "invalid";
}

void Show(const char* label, CImObj v) {
    std::printf("%-28s type=%-6s GetInt=%-12d GetUint=%-12u GetFloat=%-14g GetInt64=%lld\n", label,
                TypeName(v), v.GetInt(), v.GetUint(), static_cast<double>(v.GetFloat()),
                v.GetInt64());
}

#if defined(IMOBJ_DEMO_LUA)
// A host object whose fields Lua reads and writes through its attributes.
class Box : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Box, CImExtent, "DEMO")

    CImObj _AttrGet(CImObj key) override {
        IMPTR<char> name = key.GetStr();
        if (name.m_len == 1 && name.m_data[0] == 'w')
            return CImObj(m_w);
        if (name.m_len == 1 && name.m_data[0] == 'h')
            return CImObj(m_h);
        if (name.m_len == 4 && std::string(name.m_data, 4) == "area")
            return CImObj(m_area);
        return CImObj();
    }
    void _AttrSet(CImObj key, CImObj value) override {
        IMPTR<char> name = key.GetStr();
        if (name.m_len == 4 && std::string(name.m_data, 4) == "area")
            m_area = value.GetInt();
    }
    int _AttrCount() override { return 3; }

    int m_w = 6, m_h = 7, m_area = 0;
};

// A log module (id 2) that prints what it receives.
class PrintingLog : public IImLog {
public:
    void Delete() override {}  // a static object: the registry only lets go of it
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    void Report(const char* tag, const char* text, const char* category, int, int, const char*,
                int) override {
        std::printf("%-28s [%s %s] %s\n", "  log", tag, category, text);
    }
};

// Installs the Lua engine as core function 10, defines a script function from Lua source with
// core function 9, and calls it by name with a host object and a map. The core library holds
// the engine from then on and closes its Lua state when the runtime stops.
void ScriptStep() {
    std::printf("\nScript functions run Lua code:\n");
    static PrintingLog log;
    g_moduleMgr->SetModule(IMMODULE_LOG, &log);
    CImObT<IImLuaEngine> lua = ImLua_Install(ImLuaOptions());
    const char* source =
        "local box, opts = ...\n"
        "box.area = box.w * box.h\n"
        "return string.format('%s: %d x %d = %d', opts.label, box.w, box.h,\n"
        "                     box.area * opts.scale)";
    std::printf("Lua source:\n%s\n", source);
    mkparamobj define(CImObj("describe"), lua->Compile(source, "describe"), CImObj());
    ImObj_CoreLib().CallCoreFunc(CImObj(9), define);

    CImObj box;
    box.SetPtr(new CImObTReleaser<Box>(), 0);
    CImObT<IImMap> opts(ImObj_CoreLib().NewSMap());
    opts->Set(CImObj("label"), CImObj("box"));
    opts->Set(CImObj("scale"), CImObj(2));
    mkparamobj args(box, opts, CImObj());
    CImObj result = ImObj_CoreLib().CallCoreFunc(CImObj("describe"), args);
    std::printf("%-28s '%s'\n", "describe(box, opts)", static_cast<const char*>(result));
    std::printf("%-28s %d (written by the script)\n", "box.area", CImObT<Box>(box)->m_area);
    CImObj failed = lua->Run("return nil + 1", "broken");
    std::printf("%-28s null=%d (and one report to the log module)\n", "a failing script",
                failed.IsNull());
}
#endif

}  // namespace

int main() {
    CCoreInit runtime;  // registers the core library as module 3

    std::printf("Scalars live inline in the handle:\n");
    Show("CImObj(-1)", CImObj(-1));
    Show("CImObj(4294967295u)", CImObj(4294967295u));
    Show("CImObj(2.9f)", CImObj(2.9f));
    Show("CImObj(-2.9f)", CImObj(-2.9f));
    Show("CImObj(true)", CImObj(true));

    std::printf("\nWider integers become 64-bit integer objects:\n");
    CImObj big(-1LL);
    Show("CImObj(-1LL)", big);
    CImObj alias = big;  // shares the object
    alias.SetInt64(1LL << 40);
    Show("after SetInt64 on a copy", big);
    std::printf("%-28s %lu handles share the object\n", "reference count", big.GetRefCount());

    std::printf("\nStrings are shared, immutable text objects:\n");
    CImObj greeting("  hello, world  ");
    CImObT<IImStr> text(greeting);
    CImObj trimmed = text->Trim(" ");
    std::printf("%-28s '%s' (%d characters)\n", "Trim(\" \")", static_cast<const char*>(trimmed),
                trimmed.GetStrLen());
    std::printf("%-28s '%s'\n", "ToUpper()",
                static_cast<const char*>(CImObT<IImStr>(trimmed)->ToUpper()));
    std::printf("%-28s '%s'\n", "ToStr() of 2.5f", static_cast<const char*>(CImObj(2.5f).ToStr()));
    std::printf("%-28s %d\n", "ToInt() of \"42 apples\"",
                CImObj("42 apples").ToInt(CImObj(0), 1).GetInt());
    std::printf("%-28s '%c' (a string's characters are its attributes)\n", "trimmed[4]",
                static_cast<char>(trimmed[4].GetInt()));

    std::printf("\nHost objects:\n");
    CImObj point;
    point.SetPtr(new CImObTReleaser<Point>(3, 4), 0);
    CImObT<Point> typed(point);
    std::printf("%-28s class=%s x=%d y=%d\n", "CImObT<Point>", point.GetExtentClassName(),
                typed->X(), typed->Y());
    CImObT<IImInt64> notAnInt(point);
    std::printf("%-28s null=%d (a typed handle refuses what it is not)\n",
                "CImObT<IImInt64>(point)", notAnInt.IsNull());

    std::printf("\nLists keep values in order and are walked by position:\n");
    CImObT<IImList> list(ImObj_CoreLib().NewList());
    list->AddTail(CImObj("apple"), 0);
    list->AddTail(CImObj(7), 0);
    list->AddTail(CImObj(7), 1);  // mode 1: refused, an equal value is already there
    list->AddHead(point, 0);      // shares the host object
    for (IMLISTPOS pos = list->GetHeadPosition(); pos;) {
        int index = list->IndexOfPos(pos);
        CImObj v = list->GetNext(pos);
        if (v.GetType() == IMOBJ_OBJ)
            std::printf("%-28s type=%-6s %s\n", index == 0 ? "list elements" : "", TypeName(v),
                        v.IsStrType() ? static_cast<const char*>(v) : v.GetExtentClassName());
        else
            std::printf("%-28s type=%-6s %d\n", "", TypeName(v), v.GetInt());
    }

    std::printf("\nArrays grow as they are filled and are read by index:\n");
    CImObT<IImArray> squares(ImObj_CoreLib().NewArray(ImObj_GetNulFetch()));
    for (int i = 0; i < 6; ++i)
        squares->Add(CImObj(i * i));
    squares->RemoveRange(0, 1, 0);
    std::printf("%-28s count=%d [2]=%d IndexOf(16)=%d\n", "squares of 1..5", squares->GetCount(),
                squares->GetAt(2).GetInt(), squares->IndexOf(CImObj(16), 0));
    CImObT<IImSet> middle(squares->SubSet(1, 3));
    std::printf("%-28s count=%d first=%d (a live view of the array)\n", "SubSet(1, 3)",
                middle->GetCount(), middle->GetAt(0).GetInt());

    std::printf("\nMaps keep their keys in order:\n");
    CImObj ages = ImObj_CoreLib().NewSMap();
    ages["carol"] = 41;
    ages["alice"] = 30;
    ages["bob"] = 25;
    for (CImObT<IImIter> it = CImObT<IImMap>(ages)->NewIter(); !it->IsEnd(); it->Next())
        std::printf("%-28s %d\n", static_cast<const char*>(it->GetKey()), it->GetValue().GetInt());

    std::printf("\nA weak reference does not keep its target alive:\n");
    CImObj target = ImObj_CoreLib().NewEmptyObj();
    CImObj ref = target.MakeRef();
    std::printf("%-28s live=%d\n", "while the target lives", Ref2Obj(ref).IsNotNull());
    target = CImObj();  // the last handle goes
    std::printf("%-28s live=%d\n", "after its last release", Ref2Obj(ref).IsNotNull());

    std::printf("\nA deep Move keeps shared members shared:\n");
    CImObj shared = ImObj_CoreLib().NewSMap();
    shared["n"] = 1;
    CImObj pair = ImObj_CoreLib().NewIMap();
    pair[0] = shared;
    pair[1] = shared;
    CImObj memo;
    CImObj moved = pair.Move(memo);
    std::printf("%-28s %s\n", "moved[0] is moved[1]",
                moved[0].GetValue().GetObjId() == moved[1].GetValue().GetObjId() ? "yes" : "no");
    std::printf("%-28s %s\n", "moved[0] is the original",
                moved[0].GetValue().GetObjId() == shared.GetObjId() ? "yes" : "no");

#if defined(IMOBJ_DEMO_LUA)
    ScriptStep();
#endif

    std::printf("\nThe runtime stops when CCoreInit is destroyed.\n");
    return 0;
}
