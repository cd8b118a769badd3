// The README's host example, built with the examples so that it keeps compiling.
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <cstdio>

class Point : public CImExtent {  // a host object
public:
    IMOBJ_DECLARE_CLASS(Point, CImExtent, "MYAPP")  // class id "Point@MYAPP"
    explicit Point(int x = 0, int y = 0) : x(x), y(y) {}
    int x, y;
};

int main() {
    CCoreInit runtime;      // starts the runtime: the core library is module 3
    ImKit_Install();        // log, set maker, memory procedures, formatter
    CImObj name("Ada");     // a string object, one reference
    CImObj copy = name;     // a second reference, same object
    CImObj big(1LL << 40);  // too wide for 32 bits: an object
    CImObj p;
    p.SetPtr(new CImObTReleaser<Point>(3, 4), 0);  // adopt the new reference
    CImObT<Point> typed(p);                        // a typed view of the same object
    std::printf("%s shared by %lu handles; %s at x=%d\n", static_cast<const char*>(copy),
                name.GetRefCount(), static_cast<const char*>(p.ToStr()), typed->x);
    ImKit_PrintTree(big);                  // the tree sink: <Int64 '1099511627776'(u1099511627776)>
    ImKit_PrintTree(CImObj("tab\there"));  // "tab\there"
    ImKit_Uninstall();
    return 0;  // the handles release their objects, then CCoreInit stops the runtime
}
