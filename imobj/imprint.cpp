// The printing protocol: formatted lines through the string formatter and the set-making
// module, indented text, and the container pattern.
#include "imobj/imprint_i.h"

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

CImObj ImObj_FormatText(const char* format, std::initializer_list<CImObj> values) {
    IImStrFormat& formatter = ImObj_GetModule<IImStrFormat>();
    // A single value is passed as it is; none, or two and more, travel as a set made by the
    // set-making module.
    if (values.size() == 1)
        return formatter.Format(format, *values.begin());
    const CImObj* pointers[16];
    int count = 0;
    // The array holds pointers into the initializer list, which outlives the call. Values past the
    // sixteenth are dropped: of 18, the last two are not passed on.
    for (const CImObj& v : values)
        if (count < 16)
            pointers[count++] = &v;
    return formatter.Format(format, ImObj_GetModule<IImMkSet>().MakeSet(pointers, count));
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
