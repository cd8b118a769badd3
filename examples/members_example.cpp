// The README's member-table example, built and run with the examples so that it keeps working.
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <cstdio>
#include <string>

class Point : public CImMemberHost<Point> {  // attributes and printed members from one list
public:
    IMOBJ_DECLARE_CLASS(Point, CImMemberHost<Point>, "MYAPP")
    int x = 0, y = 0;
    std::string name;
    CImObj tags;  // any value
    IMOBJ_MEMBERS(Point, x, y, name, tags)
};

int main() {
    CCoreInit runtime;
    ImKit_Install();
    CImObj p = CImObj::Adopt(new CImObTReleaser<Point>());
    p["x"] = CImObj(3);  // _AttrSet converts to the field's type
    p["name"] = CImObj("corner");
    p["tags"] = ImObj_List({"a", "b"});
    std::printf("x=%d y=%d fields=%d name=%s\n", p["x"].GetInt(), p["y"].GetInt(), p.AttrCount(),
                CImObT<Point>(p)->name.c_str());
    ImKit_PrintTree(p);  // Point(0x...): int x = 3, int y = 0, name: "corner", tags: the list
    ImKit_Uninstall();
    return 0;
}
