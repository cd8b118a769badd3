// The 64-bit floating-point kind: a heap object of kind IMOBJEXT_DOUBLE (10) holding one double,
// class "_CImDouble" (class-id string "_CImDouble@OBJLIB"; its _Query also answers
// "IImDouble@OBJLIB"). CImObj(double) and ImObj_NewDouble make one; a handle reads it with
// GetDouble, and GetFloat, GetInt, GetInt64 (rounded toward zero, as a cast does; out of range
// the integer readings saturate as the float's do, and NaN reads as 0 for 64 bits).
//
// - ToStr gives the shortest text that reads back to the same value ("0.1", "1e+100", "3",
//   "-0", "inf", "-inf", "nan"); printing shows "<Double '<text>'>".
// - Copy and Move make a new object with the same value.
// - Data equality: another Double with the same value, NaN equal to NaN; 0 and -0 are equal.
//   IsEqual stays identity, as for every object kind but strings.
// - A null (uninitialised) object keeps its value frozen and reads 0 through the defaults.
// The defaults read 0 and ignore sets.
#pragma once

#include "imobj/_imobj.h"

// The Double interface (see above).
class IMOBJ_API IImDouble : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImDouble, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImDouble, CImExtent)

    // The value; 0 by default.
    virtual double GetDouble() { return 0.0; }
    // Changes the value in place (every holder sees it); ignored by default.
    virtual void SetDouble(double v) { (void)v; }
};

// A new Double holding v; null when it cannot be made.
IMOBJ_API CImObj ImObj_NewDouble(double v);

// The shortest text of v that reads back to v, written to out (zero-terminated); its length.
// Needs at most IMOBJ_DOUBLE_TEXT_MAX bytes; a smaller out gives 0 and an empty text.
#define IMOBJ_DOUBLE_TEXT_MAX 32
// Writes that text into out, which holds size bytes.
IMOBJ_API int ImObj_DoubleText(double v, char* out, int size);
