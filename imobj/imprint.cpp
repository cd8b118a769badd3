// The printing protocol: formatted lines through the string formatter and the set-making
// module, indented text, and the container pattern.
#include "imobj/imprint_i.h"

#include <climits>

// ---------------------------------------------------------------------------------------------
// Module defaults

CImObj IImStrFormat::Format(const char*, CImObj) { return CImObj(); }
CImObj IImStrFormat::FormatOne(const char*, CImObj) { return CImObj(); }
CImObj IImStrFormat::FormatTo(CImObj, const char*, CImObj) { return CImObj(); }

IImStrFormat& IImStrFormat::GetDefault() {
    static IImStrFormat noFormatter;
    return noFormatter;
}

CImObj IImMkSet::MakeSet(const CImObj* const*, int) { return CImObj(); }

IImMkSet& IImMkSet::GetDefault() {
    static IImMkSet noSetMaker;
    return noSetMaker;
}

CImStrFmtEvent& CImStrFmtEvent::Get() {
    static CImStrFmtEvent event;
    return event;
}

// ---------------------------------------------------------------------------------------------
// Formatted lines

// Values are handed to the set maker as an array of pointers: on the stack for the usual few,
// in a block of the allocator beyond that (a line whose block cannot be had is a null handle).
CImObj ImObj_FormatText(const char* format, std::initializer_list<CImObj> values) {
    IImStrFormat& formatter = ImObj_GetModule<IImStrFormat>();
    if (values.size() == 1)
        return formatter.Format(format, *values.begin());
    const size_t count = values.size();
    if (count > static_cast<size_t>(INT_MAX) / sizeof(const CImObj*))
        return CImObj();
    const CImObj* onStack[16];
    const CImObj** pointers = onStack;
    if (count > 16) {
        pointers = static_cast<const CImObj**>(
            IM_AllocMemory(static_cast<unsigned>(count * sizeof(const CImObj*)), nullptr, 0, 0));
        if (!pointers)
            return CImObj();
    }
    size_t i = 0;
    for (const CImObj& v : values)
        pointers[i++] = &v;
    CImObj set = ImObj_GetModule<IImMkSet>().MakeSet(pointers, static_cast<int>(count));
    if (pointers != onStack)
        IM_FreeMemory(pointers);
    return formatter.Format(format, set);
}

void ImObj_PrintLine(CImObj out, const char* format, std::initializer_list<CImObj> values) {
    CImStrFmtEvent& event = CImStrFmtEvent::Get();
    CImObj line = event.Transform(ImObj_FormatText(format, values));
    CImObT<IImObjPrintInput>(out)->PrintText(line.GetStr());
    event.Finish();
}

void ImObj_PrintIndentText(CImObj out, CImObj text, int depth) {
    CImObT<IImObjPrintInput> sink(out);
    if (depth >= 1)
        sink->PrintIndent(depth);
    sink->PrintText(text.GetStr());
}

// ---------------------------------------------------------------------------------------------
// Container pattern

CImPrintChildren::CImPrintChildren(CImObj out, CImObjPrintArg& arg)
    : m_sink(out), m_arg(arg), m_savedName(arg.name) {
    ++m_arg.depth;
}

CImPrintChildren::~CImPrintChildren() {
    --m_arg.depth;
    m_arg.name = m_savedName;
}

void CImPrintChildren::operator()(const char* name, CImObj value) {
    m_arg.name = name;
    m_sink->PrintObj(value, m_arg);
}
