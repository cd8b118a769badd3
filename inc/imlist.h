// IMList<T>: the node list (filled in by its own family). Included from imstructs.h.
#pragma once

template <class T>
class IMList;
