// The printing protocol: formatted lines through the string formatter and the set-making
// module, indented text, and the container pattern.
#include "imobj/imprint_i.h"

#include <climits>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Module defaults

CImObj IImStrFormat::Format(const char*, CImObj) { return CImObj(); }
CImObj IImStrFormat::FormatOne(const char*, CImObj) { return CImObj(); }
CImObj IImStrFormat::FormatTo(CImObj, const char*, CImObj) { return CImObj(); }

// The default formatter is built on first use and answers with null handles, so callers need no
// check for a missing module.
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

namespace {

// The formatter and the set maker are the host's code: whatever they throw (std::bad_alloc when
// their memory runs out, above all) ends here as a null handle, so printing lets no exception out.
CImObj CallFormat(IImStrFormat& formatter, const char* format, CImObj args) noexcept {
    try {
        return formatter.Format(format, std::move(args));
    } catch (...) {
        return CImObj();
    }
}

CImObj CallMakeSet(IImMkSet& setMaker, const CImObj* const* values, int count) noexcept {
    try {
        return setMaker.MakeSet(values, count);
    } catch (...) {
        return CImObj();
    }
}

// The argument set of the values. Without a set maker the formatter gets the null handle; a set
// maker that gives no set for some values ran out of memory, and then the line is null too
// instead of a line formatted over no values: false in that case.
bool MakeArgumentSet(const CImObj* const* values, int count, CImObj& set) {
    IImMkSet& setMaker = ImObj_GetModule<IImMkSet>();
    set = CallMakeSet(setMaker, values, count);
    return set.IsNotNull() || count == 0 || &setMaker == &IImMkSet::GetDefault();
}

}  // namespace

// Values are handed to the set maker as an array of pointers: on the stack for the usual few,
// in a block of the allocator beyond that (a line whose block cannot be had is a null handle).
CImObj ImObj_FormatText(const char* format, std::initializer_list<CImObj> values) {
    IImStrFormat& formatter = ImObj_GetModule<IImStrFormat>();
    if (values.size() == 1)
        return CallFormat(formatter, format, *values.begin());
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
    CImObj set;
    const bool made = MakeArgumentSet(pointers, static_cast<int>(count), set);
    if (pointers != onStack)
        IM_FreeMemory(pointers);
    return made ? CallFormat(formatter, format, std::move(set)) : CImObj();
}

void ImObj_PrintLine(CImObj out, const char* format, std::initializer_list<CImObj> values) {
    CImStrFmtEvent& event = CImStrFmtEvent::Get();
    // The handle is held in a local because PrintText gets a view of its text. Finish comes after
    // the text has been handed to the sink.
    CImObj line = event.Transform(ImObj_FormatText(format, values));
    CImObT<IImObjPrintInput>(out)->PrintText(line.GetStr());
    event.Finish();
}

void ImObj_PrintIndentText(CImObj out, CImObj text, int depth) {
    CImObT<IImObjPrintInput> sink(out);
    // A depth of 0 or less prints the text with no indent call.
    if (depth >= 1)
        sink->PrintIndent(depth);
    sink->PrintText(text.GetStr());
}

// ---------------------------------------------------------------------------------------------
// Container pattern

CImPrintChildren::CImPrintChildren(CImObj out, CImObjPrintArg& arg)
    : m_sink(out), m_arg(arg), m_savedName(arg.name) {
    // The depth is raised for as long as this object lives. The destructor undoes it and puts back
    // the name saved here, so nested containers must end in reverse order of their start.
    ++m_arg.depth;
}

CImPrintChildren::~CImPrintChildren() {
    --m_arg.depth;
    m_arg.name = m_savedName;
}

void CImPrintChildren::operator()(const char* name, CImObj value) {
    // The name stays set after the call, until the next child replaces it or the destructor
    // restores the saved one.
    m_arg.name = name;
    m_sink->PrintObj(value, m_arg);
}
