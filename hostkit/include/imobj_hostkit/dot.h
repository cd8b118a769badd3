// The object graph under a root as Graphviz DOT text, for `dot -Tsvg graph.dot -o graph.svg`.
//
//     digraph imobj {
//       node [shape=box, fontname="monospace"];
//       n0 [label="list\ncount = 2"];
//       n1 [label="smap\ncount = 1"];
//       n0 -> n1 [label="[0]"];
//       n0 -> n1 [label="[1]"];           a shared object: one node, several edges
//       n1 -> n0 [label="back"];          a cycle: the edge leads to the node already drawn
//       n2 [label="ref"];
//       n2 -> n0 [label="weak", style=dashed];
//       more [label="... more objects not drawn", shape=plaintext];
//     }
//
// Nodes: one per heap object reached from the root through ImObj_VisitHeld (each object once,
// in breadth-first order), labelled with its kind (list, set, array, smap, imap, dict, str,
// unicode, buf, int64, double, bool, null, ref, or the class name of a host object) and short
// content: a container's count, a string's text (quoted, cut at 32 characters; a Unicode
// value's wide text converted to UTF-8), a number's text. A root that holds no object draws one
// node with its value ("null" for a null handle).
//
// Edges: one per holding, labelled with its key or "[index]"; a user-attribute map's edge reads
// "attributes", a sub-set's edge to the collection it views "views", and a weak reference's edge
// "weak", dashed. A map's key strings show as edge labels, not as nodes of their own.
//
// Node limit: past maxNodes objects (at least 1) no further node is drawn; every edge to an
// object left out leads to one marker node "more", so the drawing shows where it was cut.
//
// Text is escaped for DOT strings: '"' and '\' get a backslash, a newline is "\n", other control
// bytes read "\xNN" as text; valid UTF-8 passes unchanged and an invalid byte becomes U+FFFD.
//
// Reading the graph calls no code that changes it; callers that share it with writing threads
// bracket the call with ImObj_Lock / ImObj_Unlock. Failures are answers, never exceptions.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <string>

// The node limit when none is given.
enum : int { ImKit_kDotMaxNodes = 500 };

// The DOT text of the graph under root, as described above; empty when memory ran out.
IMKIT_API std::string ImKit_DotText(CImObj root, int maxNodes = ImKit_kDotMaxNodes);

// Writes ImKit_DotText(root, maxNodes) to file, a UTF-8 path (backslashes work as separators on
// every platform), replacing what was there. 1 when the whole text was written; 0 for a null or
// empty path, a file that cannot be opened or written, or a text that could not be made.
IMKIT_API int ImKit_WriteDot(CImObj root, const char* file, int maxNodes = ImKit_kDotMaxNodes);
