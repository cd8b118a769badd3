// The deep-move memo (internal): an integer map from the id (full address) of every object moved
// in one run to its copy. A container's _MoveObj enters its new copy first, before it moves its
// elements, so an element that leads back to the container finds the copy instead of recursing.
//
// A run fails when an allocation exception passes through CImObj::Move, or when the move
// answers null after an allocation was refused during the run. A failed run takes its entries
// out of the memo again and gives back to their sources what its moves took from them (a
// buffer's block): a move that takes something records it with ImObj_MoveRunRecord, and the run
// settles every record when it ends.
#pragma once

#include "imobj/_imobj.h"

// Enters copy under source's id in memo (which CImObj::Move has made a map). Throws
// std::bad_alloc when the entry cannot be stored; CImObj::Move then undoes the run.
IMOBJ_LOCAL void ImObj_MoveMemoEnter(CImObj& memo, IImObj* source, const CImObj& copy);

// What a move took from its source, kept inside the copy that holds it. The run links the
// records through the records themselves, so recording never allocates and an undo cannot fail.
class ImObj_MoveTaken {
public:
    // The run ended: failed says whether the taken part goes back to its source. Called once;
    // the record is unlinked afterwards.
    virtual void EndRun(bool failed) = 0;

protected:
    ~ImObj_MoveTaken() = default;

private:
    friend struct ImObj_MoveTakenList;
    ImObj_MoveTaken* m_nextTaken = nullptr;
    IImObj* m_holder = nullptr;  // the copy holding the record: one reference while linked
};

// Links taken (inside holder, a copy just made by a move with memo) into the run that memo
// belongs to; the run keeps holder alive until it ends. Outside a run nothing is recorded and
// the move is final at once: false.
IMOBJ_LOCAL bool ImObj_MoveRunRecord(CImObj& memo, IImObj* holder, ImObj_MoveTaken& taken);
