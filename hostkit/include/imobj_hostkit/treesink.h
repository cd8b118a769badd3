// The kit's print sink: renders an object graph as an indented text tree.
//
//     <smap(0x55d0c3a0) count = 2>
//       name: "Ada\n"            strings are quoted, control bytes escaped
//       self: <back-reference _CImSMap(0x55d0c3a0)>
//       list: <list(0x55d0c410) count = 1>
//         7
//
// Each value handed to PrintObj starts a line indented by two spaces per depth level, with
// "name: " when the print argument names it. Scalars print themselves (7, 7u, 2.5f, a parameter
// as "param 0x..." in hex, "null"); a Double prints its shortest text, with ".0" added when that
// would read as an integer (2.5, 3.0, 1e+100); Booleans print true and false, and the null value
// "<null>" (told apart from a null handle's "null"); strings print quoted with \" \\ \n \r \t and \xNN escapes;
// other objects print through their own _Print, whose header line follows on the same line and
// whose children come back here one level deeper. An object already being printed (an ancestor
// of the current line) prints as "<back-reference Class(0x...)>" instead of again, so cycles
// end; an object shared by two branches prints in both. Children deeper than the depth limit
// print as "..." and are not opened. Names get the same escapes as strings, without quotes.
//
// The sink collects the text; Text() gives it, Clear() empties it. One sink serves one thread.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <cstdio>
#include <string>
#include <vector>

// The kit's print sink, as described above.
class IMKIT_API CImKitTreeSink : public IImObjPrintInput {
public:
    IMOBJ_DECLARE_CLASS(CImKitTreeSink, IImObjPrintInput, "IMKIT")

    // Depth of the deepest value opened when none is set.
    enum { DefaultMaxDepth = 32 };

    // Appends text up to its first 0 byte (an object's header line).
    void PrintText(IMPTR<char> text) override;
    // Starts a line for value at arg's depth, named when arg names it, and prints value as above.
    void PrintObj(CImObj value, CImObjPrintArg& arg) override;
    // Ends the open line, if any, and starts the next one indented for depth (two spaces a level).
    void PrintIndent(int depth) override;

    // Values deeper than depth print as "..."; a negative depth opens nothing but the root.
    void SetMaxDepth(int depth) { m_maxDepth = depth; }
    // The depth limit.
    int GetMaxDepth() const { return m_maxDepth; }
    // The text collected so far; valid until the sink changes.
    const std::string& Text() const { return m_text; }
    // Empties the collected text.
    void Clear() { m_text.clear(); }

private:
    void Append(const char* data, size_t length);
    void Indent(int depth);
    void PrintScalar(CImObj& value);
    void PrintHeld(CImObj& value, CImObjPrintArg& arg);
    // The forms of the Double, Boolean and null-value kinds; false for other values.
    bool PrintNumberKind(CImObj& value);
    void EndLine();

    std::string m_text;
    std::vector<uintptr_t> m_open;  // objects being printed, outermost first
    int m_maxDepth = DefaultMaxDepth;
};

// A handle adopting a new tree sink; *sink (when not null) is set to it, borrowed.
IMKIT_API CImObj ImKit_NewTreeSink(CImKitTreeSink** sink);

// The tree of value, printed from depth 0 with the given depth limit.
IMKIT_API std::string ImKit_TreeText(CImObj value, int maxDepth = CImKitTreeSink::DefaultMaxDepth);

// Writes the tree of value to out (standard output when out is null).
IMKIT_API void ImKit_PrintTree(CImObj value, FILE* out = nullptr,
                               int maxDepth = CImKitTreeSink::DefaultMaxDepth);
