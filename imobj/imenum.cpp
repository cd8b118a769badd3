// Enumerators: the default bodies and the dispatch of calls by method number, and the class
// information shared with the writers.
#include "imobj/imenum_i.h"

#include "imobj/imclassinfo.h"
#include "imobj/imprint_i.h"

// Turns numbered calls on an enumerator into its virtual methods and gives do-nothing bodies to
// methods that a derived class leaves out. A call enters _Call, which wraps integer results as
// values. The class-information number goes to ImObj_ClassInfo, which passes pointers to two local
// handles, so they have to live until MakeSet returns.
CImObj ImObj_ClassInfo(const char* moduleName, const char* className) {
    CImObj module(moduleName);
    CImObj name(className);
    const CImObj* values[2] = {&module, &name};
    return ImObj_GetModule<IImMkSet>().MakeSet(values, 2);
}

// ---------------------------------------------------------------------------------------------
// IImEnum

CImObj IImEnum::Clone(IImFetch&) { return CImObj(); }
CImObj IImEnum::GetPos(IImFetch&) { return CImObj(); }
CImObj IImEnum::GetCurrent(IImFetch&) { return CImObj(); }
CImObj IImEnum::Next(IImFetch&) { return CImObj(); }

CImObj IImEnum::_Call(unsigned id, IImFetch& args) {
    // A null object answers every number with a null handle, the class-information number
    // included, and leaves args unread.
    if (_IsNull())
        return CImObj();
    switch (id) {
    case 1: return Clone(args);
    case 2: return CImObj(Reset(args));
    case 3: return CImObj(IsEnd(args));
    case 4: return GetCurrent(args);
    case 5: return Next(args);
    case 6: return CImObj(GetCount(args));
    case 7: return GetPos(args);
    case IMCALL_CLASSINFO: return ImObj_ClassInfo("imsys.imenum", "CImEnum");
    default: return CImExtent::_Call(id, args);
    }
}

// ---------------------------------------------------------------------------------------------
// IImEnumAble

CImObj IImEnumAble::NewEnum() { return CImObj(); }
