// The diagnostic printing protocol.
//
// The host calls an object's _Print with a handle to its print sink and a print argument; the
// object writes its header line through the sink and hands each child back to the sink's
// PrintObj, which prints it in turn. Text is expanded by the string formatter module (6) over
// one value or a set made by the set-making module (4); without them lines are empty and
// printing still goes on. An output handle that is not a sink prints nothing.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/_modulemgr_i.h"
#include "imos/imlog_i.h"

#include <initializer_list>

// Owned by the caller of _Print. Containers raise depth around their children and set name per
// child, restoring both afterwards.
struct CImObjPrintArg {
    // The nesting level of the value being printed (0 for the root).
    int depth = 0;
    // The name of the value being printed under its container, or null; borrowed.
    const char* name = nullptr;
    int member = 0;  // 1 for a member value printed by an extension object
};

// The print sink, supplied by the host. The defaults print nothing.
class IMOBJ_API IImObjPrintInput : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImObjPrintInput, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImObjPrintInput, CImExtent)

    // Writes text (a header line) to the output.
    virtual void PrintText(IMPTR<char> text) { (void)text; }
    // Prints value (a child handed back by a container) at arg's depth under arg's name.
    virtual void PrintObj(CImObj value, CImObjPrintArg& arg) { (void)value, (void)arg; }
    // Writes the indentation of depth.
    virtual void PrintIndent(int depth) { (void)depth; }
};

// The string formatter module (6). The library calls only Format.
class IMOBJ_API IImStrFormat : public IImModule {
public:
    enum { ModuleId = IMMODULE_STRFORMAT };

    // The format text expanded with args (one value, or a set of values), as a string value.
    virtual CImObj Format(const char* format, CImObj args);
    // Format with value as the only value, even when it is a set; null by default.
    virtual CImObj FormatOne(const char* format, CImObj value);
    // Format, with the text also handed to out; null by default.
    virtual CImObj FormatTo(CImObj out, const char* format, CImObj args);

    // The default used while module 6 is absent: every operation gives a null handle.
    static IImStrFormat& GetDefault();

protected:
    ~IImStrFormat() = default;
};

// The set-making module (4): a set whose elements 0 .. count-1 are copies of *values[i].
class IMOBJ_API IImMkSet : public IImModule {
public:
    enum { ModuleId = IMMODULE_MKSET };

    // The new set, owned by the caller; null by default.
    virtual CImObj MakeSet(const CImObj* const* values, int count);

    // The default used while module 4 is absent: MakeSet gives a null handle.
    static IImMkSet& GetDefault();

protected:
    ~IImMkSet() = default;
};

// Sees every formatted line: Transform may rewrite it, Finish follows its printing.
class IMOBJ_API CImStrFmtEvent {
public:
    // The line as it is to be printed; by default line itself.
    virtual CImObj Transform(CImObj line) { return line; }
    // Called after a line was printed; nothing by default.
    virtual void Finish() {}

    // The one format event that serves every line.
    static CImStrFmtEvent& Get();

protected:
    ~CImStrFmtEvent() = default;
};

// The formatter's text for format over values: one value is passed as it is, several as a set
// from the set-making module.
IMOBJ_API CImObj ImObj_FormatText(const char* format, std::initializer_list<CImObj> values);

// Prints the formatted line through the sink out, with indentation 0.
IMOBJ_API void ImObj_PrintLine(CImObj out, const char* format,
                               std::initializer_list<CImObj> values);

// Prints the text of a value through the sink, indented by depth when depth >= 1.
IMOBJ_API void ImObj_PrintIndentText(CImObj out, CImObj text, int depth);

// The container pattern shared by every container's _Print. A null container is reported
// (condition "_IsNull()", the container's source and line) and prints nothing. Otherwise the
// header line is printed, depth rises by one, and eachChild(print) runs, where print(name,
// value) hands one child to the sink under its name; depth and name are restored afterwards.
// Always 1.
class IMOBJ_API CImPrintChildren {
public:
    // Raises arg's depth by one for the children printed to the sink out; arg must outlive this.
    CImPrintChildren(CImObj out, CImObjPrintArg& arg);
    ~CImPrintChildren();
    CImPrintChildren(const CImPrintChildren&) = delete;
    CImPrintChildren& operator=(const CImPrintChildren&) = delete;

    // Hands value to the sink's PrintObj under name.
    void operator()(const char* name, CImObj value);

private:
    CImObT<IImObjPrintInput> m_sink;
    CImObjPrintArg& m_arg;
    const char* m_savedName;
};

// Prints self with the container pattern above: a report for a null self, else the header
// line (headerFormat over headerValues) and eachChild(print). Always 1.
template <class EachChild>
int ImObj_PrintContainer(IImObj& self, CImObj out, CImObjPrintArg& arg, const char* source,
                         int line, const char* headerFormat,
                         std::initializer_list<CImObj> headerValues, EachChild&& eachChild) {
    if (self._IsNull()) {
        IMOS_ReportCheck("_IsNull()", source, line);
        return 1;
    }
    ImObj_PrintLine(out, headerFormat, headerValues);
    CImPrintChildren print(out, arg);
    eachChild(print);
    return 1;
}
