// A tour of imobj for host developers, to read top to bottom: start the runtime and the host
// kit, build a graph with every kind of value, print it as a tree, draw it as a Graphviz
// picture, convert, copy and move it, watch a weak reference go empty, and stop with nothing
// left allocated.
#include "imobj/imobj.h"
#include "imos/imos_testhooks.h"
#include "imobj_hostkit/hostkit.h"
#if defined(IMOBJ_DEMO_LUA)
#include "imobj_lua/imlua.h"
#endif
#if defined(IMOBJ_DEMO_JSON)
#include "imobj_json/imjson.h"
#endif

#include <cstdio>
#include <string>

namespace {

// A host object: allocated as CImObTReleaser<Point> and adopted by a handle. Its member table
// gives it attributes by name (a script reads p.x, p.y and p.label) and the member lines that
// printing shows.
class Point : public CImMemberHost<Point> {
public:
    IMOBJ_DECLARE_CLASS(Point, CImMemberHost<Point>, "DEMO")
    explicit Point(int x = 0, int y = 0) : x(x), y(y) {}

    int x, y;
    CImObj label;  // a member that holds another value
    IMOBJ_MEMBERS(Point, x, y, label)

    // Copies keep the coordinates and copy the label as deep as asked.
    CImObj _CopyObj(int deep) override {
        auto* copy = new CImObTReleaser<Point>(x, y);
        copy->label = label.Copy(deep);
        return CImObj::Adopt(copy);
    }
    void _Uninit() override {
        label.Clear();  // drop what the object holds when it is uninitialised
        CImExtent::_Uninit();
    }
};

void Title(const char* text) { std::printf("\n== %s\n", text); }

// The text of a value's ToStr, copied out of the string object.
std::string Text(CImObj v) {
    CImObj text = v.ToStr();
    return text.IsNull() ? "(null)" : std::string(text.GetStr().m_data, text.GetStrLen());
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// The picture's file: imobj_demo_graph.dot beside the demo program.
std::string PicturePath(const char* program) {
    std::string path = program ? program : "";
    const size_t slash = path.find_last_of("/\\");
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "imobj_demo_graph.dot";
}

// Whether two handles hold the same object.
bool Same(CImObj a, CImObj b) { return a.GetObjId() == b.GetObjId(); }

}  // namespace

int main(int, char** argv) {
    {
        Title("start: CCoreInit, then the host kit");
        CCoreInit runtime;
        std::printf("host kit modules registered: %d\n", ImKit_Install());

        Title("a graph with every kind of value");
        CImObj tags = ImObj_List({"red", "green"});
        CImObj scores = ImObj_Array({90, 85, 77});
        const unsigned char bytes[] = {0xde, 0xad, 0xbe, 0xef};
        CImObj point = CImObj::Adopt(new CImObTReleaser<Point>(3, 4));
        point["label"] = CImObj("origin");  // through the member table
        CImObj temp = CImObj::Adopt(new CImObTReleaser<Point>(9, 9));
        CImObj weak = temp.MakeRef();  // does not keep temp alive
        // A string-keyed map in one expression.
        CImObT<IImMap> root(ImObj_SMap({
            {"int", -7},
            {"uint", 7u},
            {"float", 2.5f},
            {"int64", 1LL << 40},
            {"text", "tab\there, \"quoted\""},
            {"list", tags},
            {"array", scores},
            {"imap", ImObj_IMap({{42u, "answer"}, {7u, tags}})},  // the list again: shared
            {"buffer", ImObj_CoreLib().NewBuf(4, bytes)},
            {"point", point},
            {"weak", weak},
        }));
        root->Set(CImObj("self"), root);  // a cycle: the map holds itself
        std::printf(
            "root: a string map of %d entries: scalars, a 64-bit integer, a string, a list,\n"
            "an array, an integer map, a buffer, a host object, a weak reference, itself\n",
            root->GetCount());

        Title("the graph as a tree (shared members print twice, cycles as back-references)");
        ImKit_PrintTree(root);

        Title("the graph as a picture (each object once, weak references dashed)");
        const std::string picture = PicturePath(argv[0]);
        if (ImKit_WriteDot(root, picture.c_str()))
            std::printf("written to %s; render it with: dot -Tsvg %s -o imobj_demo_graph.svg\n",
                        picture.c_str(), picture.c_str());
        else
            std::printf("could not write %s\n", picture.c_str());

        Title("ToStr");
        std::printf("list   %s\n", Text(tags).c_str());
        std::printf("array  %s\n", Text(scores).c_str());
        std::printf("int64  %s\n", Text(root["int64"]).c_str());
        std::printf("point  %s\n", Text(point).c_str());

        Title("Copy and Move: a shared member and a cycle");
        CImObj copy = root.Copy(1);  // deep: every container is copied
        CImObj copied = copy["list"];
        std::printf("copy[list] is a new list equal to the old: %s\n",
                    YesNo(!Same(copied, tags) && copied.IsDataEqual(tags)));
        std::printf("copy[imap][7] is copy[list]:   %s (a Copy copies each path)\n",
                    YesNo(Same(CImObj(copy["imap"])[7u], copied)));
        std::printf("copy[self] is the copy:        %s\n", YesNo(Same(copy["self"], copy)));
        CImObj memo;  // Move records what it moved here, so each object moves once
        CImObj moved = root.Move(memo);
        memo.Clear();
        CImObj movedList = moved["list"];
        std::printf("moved[imap][7] is moved[list]: %s (a Move keeps sharing)\n",
                    YesNo(!Same(movedList, tags) && Same(CImObj(moved["imap"])[7u], movedList)));
        std::printf("moved[self] is the moved map:  %s\n", YesNo(Same(moved["self"], moved)));
        std::printf("the old buffer after Move:     %d bytes (Move takes them over)\n",
                    CImObT<IImBuf>(root["buffer"])->GetSize());

        Title("a weak reference goes empty when its target goes");
        std::printf("GetTarget while the point lives: %s\n",
                    Text(CImObT<IImRef>(weak)->GetTarget()).c_str());
        temp.Clear();  // the last handle on the point: it is freed
        std::printf("GetTarget after its last release: %s\n",
                    CImObT<IImRef>(weak)->GetTarget().IsNull() ? "null, the reference is empty"
                                                               : "still there");

#if defined(IMOBJ_DEMO_LUA)
        Title(
            "a script function: Lua code defined under a name, called with a host object and a "
            "map");
        {
            CImObT<IImLuaEngine> lua = ImLua_Install();  // the engine is core function 10
            CImObj describe = lua->Compile(
                "local p, opts = ...\n"
                "return string.format('%s (%d, %d) scaled by %d: (%d, %d), %d scores', p.label,\n"
                "  p.x, p.y, opts.scale, p.x * opts.scale, p.y * opts.scale, #opts.scores)",
                "describe");
            CImObj box = CImObj::Adopt(new CImObTReleaser<Point>(6, 7));
            box["label"] = CImObj("box");
            // The array goes in as a sequence table.
            CImObj opts = ImObj_SMap({{"scale", 10}, {"scores", scores}});
            std::printf("describe(box, opts) = %s\n",
                        Text(ImLua_Call(describe, box, opts)).c_str());
            auto* log = static_cast<CImKitLog*>(ImKit_Installed(IMMODULE_LOG));
            log->SetSink(
                [](void*, const char* line, size_t n) { std::printf("log: %.*s", int(n), line); },
                nullptr);
            std::printf("a failing script gives %s\n",
                        Text(lua->Run("return nil + 1", "broken")).c_str());
            log->SetSink(nullptr, nullptr);
        }  // handles on script values go before the runtime stops
#endif

#if defined(IMOBJ_DEMO_JSON)
        {
            Title("JSON: load a small document, edit it, write it back");
            const char* text =
                "{\"name\": \"demo\", \"volume\": 3, \"ratio\": 0.5, \"tags\": [\"a\", \"b\"],"
                " \"muted\": false, \"owner\": null}";
            ImJsonError error;
            CImObj doc = ImJson_ReadStr(text, nullptr, &error);  // keys keep their order
            doc["volume"] = CImObj(doc["volume"].GetInt() + 1);
            doc["muted"] = ImObj_True();
            CImObT<IImArray>(doc["tags"].GetValue())->Add(CImObj("c"));
            CImObT<IImMap>(doc)->Set(CImObj("owner"), CImObj());  // a null handle removes it
            ImJsonWriteOptions pretty;
            pretty.indent = 2;
            std::printf("%s\n", ImJson_WriteStr(doc, &pretty, &error).GetStr().m_data);
            ImJson_ReadStr("{\"a\": [1, 2,, 3]}", nullptr, &error);
            std::printf("a broken document: line %d, column %d: %s\n", error.line, error.column,
                        error.message);
        }
#endif

        Title("stop: break the cycles, drop the handles, stop the runtime");
        root->Set(CImObj("self"), CImObj());  // a null value removes the key
        CImObT<IImMap>(moved)->Set(CImObj("self"), CImObj());
        CImObT<IImMap>(copy)->Set(CImObj("self"), CImObj());
        ImKit_Uninstall();
    }
    // Blocks still tracked at exit are written to the leak report, leak(Y-M-D).log in the log
    // directory; with none left, no report is written.
    IMSTR<char> logDir;
    IMOS_GetLogDir(logDir);
    std::string shown = logDir.m_data ? logDir.m_data : "";
    for (char& c : shown)  // the library keeps the layout's backslashes; files use '/'
        if (c == '\\')
            c = '/';
    const int left = IMOS_TrackedCount();
    std::printf("tracked blocks left: %d, %s %sleak(Y-M-D).log\n", left,
                left == 0 ? "so nothing goes to" : "reported at exit in", shown.c_str());
    return 0;
}
