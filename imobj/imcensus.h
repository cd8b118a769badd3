// The census's internal side (library only): the live objects as counted references, for the
// cycle finder.
#pragma once

#include "imobj/_imobj.h"

#include <vector>

// Appends one counted reference to every heap object alive in the census (objects on their way
// out are passed over); the caller releases them. False, with out cleared, when memory ran out.
IMOBJ_LOCAL bool ImCensus_Snapshot(std::vector<IImObj*>& out);
