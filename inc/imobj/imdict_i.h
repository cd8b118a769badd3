// The insertion-ordered map: kind IMOBJEXT_DICT (13), class "_CImDict" (class-id string
// "_CImDict@OBJLIB"; its _Query also answers "IImMap@OBJLIB"), with its iterator "_CImDictIter"
// ("_CImDictIter@OBJLIB", also "IImIter@OBJLIB"). ImObj_NewDict makes one.
//
// It keeps the string-keyed map's contract (immap_i.h: keys are non-empty texts, a null value
// removes the key, walks stop with "!ChangedDuringWalk()" when code they call changes the map,
// Copy and Move fail whole when memory runs out, a node that cannot be made throws
// std::bad_alloc with the map unchanged), except for the order:
// - Iteration follows insertion order. A second Set of a key keeps its place; Remove and
//   RemoveAt keep the order of the rest.
// - Lookup takes constant expected time: entries sit in one dense array in insertion order, and
//   an open-addressed table of entry indexes finds them by key hash. A removed entry leaves a
//   hole that the next growth compacts away (removing the last entry gives all storage back).
// - An iterator keeps its entry index; after a compaction moved its entry it finds its key
//   again, and when that key was removed meanwhile it is at its end. An iterator whose entry is
//   removed other than through RemoveAt on it steps on to the next entry.
// - Data equality with any IImMap holding the same pairs compares by lookup, in either order of
//   the operands (so a dict and a string-keyed map with the same pairs are equal both ways).
//
// Ownership: an entry holds one reference to its key's string object (the first one stored
// stays), its own copy of the key text and one reference to its value. Release order: an entry
// is taken out before its key and value are released, and RemoveAll and Uninit take every entry
// out first, so a release that re-enters the map finds it consistent. Printing shows
// "<dict(0x<address>) count = <n>>" and each value under its key.
#pragma once

#include "imobj/immap_i.h"

// A new empty insertion-ordered map; null when it cannot be made.
IMOBJ_API CImObj ImObj_NewDict();
