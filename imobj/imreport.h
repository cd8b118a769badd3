// Reports that the library's own units send to the log module for a caller's misuse (category
// "misuse") and for a value that could not be made. Each is one line naming the operation.
#pragma once

#include "imobj/imdefs.h"

// tag "IFs", category "misuse": "<operation>: <what>".
IMOBJ_LOCAL void ImObj_ReportMisuse(const char* operation, const char* what, const char* file,
                                    int line);
// tag "IFs", category "im": "<operation>: <what>".
IMOBJ_LOCAL void ImObj_ReportFailure(const char* operation, const char* what, const char* file,
                                     int line);
