// The census of live heap objects: while it is on, the library keeps every heap object of every
// class (its own and the host's) on a list that a host can count by class and walk, the leak
// report at exit names the objects still alive, and the cycle finder (ImObj_FindCycles) works.
//
// The census is settled once, before the first heap object is made: by ImObj_SetCensus, called
// before anything makes an object (before CCoreInit), or else by the environment variable
// IMOBJ_CENSUS ("1", or anything but "" and "0", switches it on), read when the first heap
// object is made. Switched on, every heap object carries a census record in front of it;
// switched off (the default), heap objects carry nothing and pay one test per allocation.
#pragma once

#include "imobj/_imobj.h"

// The environment variable that switches the census on when no call settled it first.
#define IMOBJ_CENSUS_ENV "IMOBJ_CENSUS"

// Settles the census on (on non-zero) or off. 1 when that is now the census's state: before
// the first heap object exists the call decides it; afterwards it answers 1 only when the
// state asked for is the one in force. Otherwise 0, with the report "ImObj_SetCensus: heap
// objects exist already", and nothing changes.
IMOBJ_API int ImObj_SetCensus(int on);

// 1 while the census is on, else 0 (also before it is settled).
IMOBJ_API int ImObj_IsCensusOn();

// The number of heap objects alive in the census now; 0 while it is off.
IMOBJ_API long ImObj_CensusCount();

// One class in ImObj_CensusByClass's answer.
struct ImObjCensusClass {
    // The class id of the objects' most derived class (0 for a class without one).
    unsigned classId;
    // Its bare name, as recorded when the first of them was made; borrowed for the call.
    const char* className;
    // The number of its objects alive.
    long count;
};

// Called once per class by ImObj_CensusByClass; a non-zero answer stops the walk.
typedef int (*ImObjCensusClassVisitor)(const ImObjCensusClass& entry, void* context);

// Counts the live heap objects by class and calls visit once per class, in ascending class id
// order. 0 when every class was visited (also while the census is off: none), else the
// visitor's non-zero answer.
IMOBJ_API int ImObj_CensusByClass(ImObjCensusClassVisitor visit, void* context);

// Called once per object by ImObj_CensusWalk; obj is borrowed for the call (the walk holds a
// reference to it meanwhile). A non-zero answer stops the walk.
typedef int (*ImObjCensusVisitor)(IImObj* obj, void* context);

// Calls visit for every heap object alive when the walk starts (objects already on their way
// out are passed over, as is an object whose own count its outer counter has spent; objects
// made during the walk are not visited). The walk holds one reference to each object it has
// yet to visit, taken when it starts, through AddRef (and so through an active outer counter,
// whose code may make and free heap objects). 0 when every object was
// visited (also while the census is off), else the visitor's non-zero answer.
IMOBJ_API int ImObj_CensusWalk(ImObjCensusVisitor visit, void* context);

// One group of objects kept alive only by references among themselves, as ImObj_FindCycles
// reports it. Every pointer is borrowed for the call (the finder holds each object meanwhile).
struct ImObjCycle {
    // The number of objects in the group.
    long count;
    // The group's objects.
    IImObj* const* objects;
    // The length of path.
    long pathLength;
    // One cycle in the group: path[i] holds path[i + 1], and the last holds path[0].
    IImObj* const* path;
    // The group in words: its size, its classes with their counts, and the path with the key or
    // index of each holding, "_CImList(0x...) [3] -> _CImSMap(0x...) [k] -> back to the first".
    const char* text;
};

// Called once per group by ImObj_FindCycles; a non-zero answer stops the calls.
typedef int (*ImObjCycleVisitor)(const ImObjCycle& group, void* context);

// Finds, among the census's objects, the groups kept alive only by references among themselves,
// by trial deletion: each object's holders are counted (GetRefCount), the references the
// census's objects hold on one another (ImObj_VisitHeld's counted holdings: container elements,
// map keys and values, user-attribute maps, host objects' members) are taken away, and whatever
// keeps a count above zero, with everything it holds, is reachable from outside. Any other
// holder (a handle, a host's field that no member table lists, an iterator) counts as outside;
// a weak reference keeps nothing; an object with an active outer counter is taken as reachable.
// A group is what stays, split into parts that hold one another.
//
// Calls visit for each group, or, with a null visit, writes each group's text through the
// report channel. The number of groups; 0 while the census is off (with a report). The
// objects must not be changed by other threads meanwhile.
IMOBJ_API long ImObj_FindCycles(ImObjCycleVisitor visit, void* context);

// Finds the groups as ImObj_FindCycles does and breaks them: every object of every group is
// uninitialised (_Uninit: a container lets its elements go), and the groups' objects are freed
// once the finder lets them go. Safe only when no other thread uses the groups' objects: the
// host says so with noOtherThreads non-zero; with 0 nothing is done (a report). The number of
// objects in the groups broken; 0 while the census is off (with a report).
IMOBJ_API long ImObj_CollectCycles(int noOtherThreads);
