// The deep-move memo (internal): an integer map from the id (full address) of every object moved
// in one run to its copy. A container's _MoveObj enters its new copy first, before it moves its
// elements, so an element that leads back to the container finds the copy instead of recursing.
#pragma once

#include "imobj/_imobj.h"

// Enters copy under source's id in memo (which CImObj::Move has made a map). Throws
// std::bad_alloc when the entry cannot be stored; CImObj::Move then undoes the run.
IMOBJ_LOCAL void ImObj_MoveMemoEnter(CImObj& memo, IImObj* source, const CImObj& copy);
