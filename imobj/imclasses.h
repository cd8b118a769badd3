// Factories of the built-in classes (internal): each makes a new object of its class, or
// gives a null handle when it cannot.
#pragma once

#include "imobj/_imobj.h"

IMOBJ_LOCAL CImObj ImNew_Int64();
