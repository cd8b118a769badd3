// Factories of the built-in classes (internal): each makes a new object of its class, or
// gives a null handle when it cannot.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imfunc_i.h"

IMOBJ_LOCAL CImObj ImNew_Int64();
// A new Double holding v; null when it cannot be made.
IMOBJ_LOCAL CImObj ImNew_Double(double v);
// Handles on the shared Boolean instance for v and on the shared null value.
IMOBJ_LOCAL CImObj ImNew_Bool(bool v);
IMOBJ_LOCAL CImObj ImNew_NullValue();
// A new empty insertion-ordered map; null when it cannot be made.
IMOBJ_LOCAL CImObj ImNew_Dict();
IMOBJ_LOCAL CImObj ImNew_Member();
// A new builder: empty for count < 1, else with count zero characters; null when it cannot be
// made.
IMOBJ_LOCAL CImObj ImNew_StrBufSized(int count);
// A new builder holding a copy of text up to its first 0 byte; null for empty text.
IMOBJ_LOCAL CImObj ImNew_StrBufFromText(IMPTR<char> text);
// A new builder whose content is text's block, moved in without a copy (text ends empty);
// text is left alone when no builder can be made.
IMOBJ_LOCAL CImObj ImNew_StrBufAdopting(IMSTR<char>& text);
// A new string that takes text's block over; null (text left alone) for empty text or when no
// string can be made.
IMOBJ_LOCAL CImObj ImNew_StrAttach(IMSTR<char>& text);
// A handle on the shared empty string.
IMOBJ_LOCAL CImObj ImNew_EmptyStrHandle();
// The core functions 9 and 11: define a script function (key, script value) and a script module
// (module id, integer-keyed map of script values). Both answer a null handle.
IMOBJ_LOCAL CImObj ImScript_DefineFunction(IImFetch& args);
IMOBJ_LOCAL CImObj ImScript_DefineModule(IImFetch& args);
// A new core function calling fn.
IMOBJ_LOCAL CImObj ImNew_CoreFunc(IMCOREFUNC fn);
// A new function object without a callback and with a null context.
IMOBJ_LOCAL CImObj ImNew_FuncObj();
// A new parameter set holding a copy of value.
IMOBJ_LOCAL CImObj ImNew_ParamSet(const CImObj& value);
// A new empty string-keyed map, integer-keyed map.
IMOBJ_LOCAL CImObj ImNew_SMap();
IMOBJ_LOCAL CImObj ImNew_IMap();
// A new byte buffer of size bytes (copied from src when it is not null); null for size <= 0 or
// when it cannot be made.
IMOBJ_LOCAL CImObj ImNew_Buf(int size, const void* src);
// The class id of the library's own string builder.
IMOBJ_LOCAL unsigned ImStrBuf_ClassId();
