// The memory-procedures module (id 5) and the buffer writer it makes.
//
// The library registers neither: a host registers an IImMemProc under id 5 and supplies the
// writer class. Without one, ImObj_GetModule<IImMemProc>() gives the static default, whose
// operations return null handles and 0, so text conversions that need a writer yield null.
//
// Ownership: the module is not counted; callers borrow it and look it up at every use. Writers
// are counted heap objects. CImObj arguments are released by the callee, CImObj results belong
// to the caller, data pointers are borrowed for the duration of the call.
//
// Calls by method number: IImMemProc::Call (ids 1 to 7) and the writers' _Call (ids 1,
// 0xF0000100 and 501 to 512). A null module or a null writer answers every id with a null handle
// and takes no argument. Arguments come from the source's Fetch(0) in order; a missing argument
// reads as 0. Integer results come back as IMOBJ_INT values, the module's unsigned results as
// IMOBJ_UINT values.
//
// What a writer does with each operation belongs to its implementation; the library fixes only
// the slot order, the default bodies and the dispatch. The comments say what a growing byte sink
// with a write position does with them: Write and the Write* operations put bytes at the
// position, advance it, and extend the written length when they pass its end.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/_modulemgr_i.h"
#include "imobj/imbuf_i.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Memory procedures (module 5)

class IMOBJ_API IImMemProc : public IImObjModule {
public:
    enum { ModuleId = IMMODULE_MEMPROC };

    // The interface's own answer, which the static default gives: 1.
    int GetFlags() override { return 1; }
    // 1 NewBufWrite(GetInt), 2 FromBytes of a buffer argument, 3 InvokeArgs, 4 to 7 the integer
    // conversions (5 and 7 on the low 16 bits); other ids go to IImObjModule::Call.
    CImObj Call(unsigned methodId, IImFetch& args) override;

    // Slots after the module slots; the defaults give null handles and 0.
    // A value made from count bytes at data; source is the value the bytes came from.
    virtual CImObj FromBytes(const void* data, int count, CImObj source);
    // A second value made from count bytes at data, as the module defines it; null by default.
    virtual CImObj FromBytes2(const void* data, int count, CImObj source);
    // A new buffer writer with room for capacity bytes.
    virtual CImObj NewBufWrite(int capacity);
    // value in the module's first byte order (method 4); 0 by default.
    virtual uint32_t U32ToU32A(uint32_t value);
    // value in the module's first byte order (method 5); 0 by default.
    virtual uint16_t U16ToU16A(uint16_t value);
    // value in the module's second byte order (method 6); 0 by default.
    virtual uint32_t U32ToU32B(uint32_t value);
    // value in the module's second byte order (method 7); 0 by default.
    virtual uint16_t U16ToU16B(uint16_t value);
    // A call that reads its own arguments from args.
    virtual CImObj InvokeArgs(IImFetch& args);

    // The default used while module 5 is absent: IsNull answers 1.
    static IImMemProc& GetDefault();

protected:
    ~IImMemProc() = default;
};

// ---------------------------------------------------------------------------------------------
// The byte sink: second base of every data writer

// Nineteen operations; the defaults answer 1 for the null test and 0 (or nothing) otherwise.
// In a data writer the null test is the writer's own _IsNull.
class IMOBJ_API _IImDataWrite {
public:
    // 1 when the writer is null; 1 by default.
    virtual int _IsNull() { return 1; }
    // Drops every written byte; length and position 0.
    virtual void Reset();
    // Puts count bytes at the position; the number of bytes written.
    virtual int Write(const void* data, int count);
    // The write position.
    virtual int GetPos();
    // Sets count bytes from offset to byteValue, extending the written bytes when needed; the
    // number of bytes set.
    virtual int Fill(int offset, int count, int byteValue);
    // Moves the position to offset from origin (0 start, 1 position, 2 end); the new position,
    // -1 when it would fall outside [0, length].
    virtual int Seek(int offset, int origin);
    // Puts a value in the writer's form for it; mode and flags are the writer's own.
    virtual int WriteValue(CImObj value, int mode, unsigned flags);
    // Puts count bytes from data in the writer's form for mode and flags; the bytes written.
    virtual int WriteBytes(const void* data, int count, int mode, unsigned flags);
    // Puts one byte; the bytes written.
    virtual int WriteU8(uint8_t value);
    // Puts a 16-bit value; the bytes written.
    virtual int WriteI16(int16_t value);
    // Puts a 16-bit value; the bytes written.
    virtual int WriteU16(uint16_t value);
    // Puts a 32-bit value; the bytes written.
    virtual int WriteI32(int32_t value);
    // Puts a 32-bit value; the bytes written.
    virtual int WriteU32(uint32_t value);
    // Puts a float's 4 bytes; the bytes written.
    virtual int WriteFloat(float value);
    // Puts a double's 8 bytes; the bytes written.
    virtual int WriteDouble(double value);
    // Puts a 64-bit value; the bytes written.
    virtual int WriteI64(long long value);
    // Puts a 64-bit value; the bytes written.
    virtual int WriteU64(unsigned long long value);
    // Puts value at offset without moving the position (patching bytes written earlier).
    virtual int WriteAt(int offset, CImObj value);
    // Puts value at the position and stores in offset where it began.
    virtual int WriteMarked(CImObj value, int& offset);

protected:
    ~_IImDataWrite() = default;
};

// ---------------------------------------------------------------------------------------------
// Data writer and buffer writer

// A heap object with the byte sink as its second base, placed directly after the CImExtent part.
class IMOBJ_API IImDataWrite : public CImExtent, public _IImDataWrite {
public:
    IMOBJ_CLASS_ID(IImDataWrite, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImDataWrite, CImExtent)

    // One null test answers for both bases.
    int _IsNull() override { return CImExtent::_IsNull(); }
    // Ids 501 to 512 (the byte sink's Write* operations, Reserve, GetLength); other ids go to
    // the base _Call.
    CImObj _Call(unsigned id, IImFetch& args) override;

    // Primary slots after CImExtent's; the defaults give 0 and do nothing.
    // Makes room for capacity bytes in all; 1 when there is room.
    virtual int Reserve(int capacity);
    // The number of bytes written.
    virtual int GetLength();
    // Copies the written bytes to dest, which holds at least GetLength bytes.
    virtual void CopyTo(void* dest);
    // The number of bytes the writer can hold without growing.
    virtual int GetCapacity();
};

// A writer over a growing block that ends as a string.
class IMOBJ_API IImBufWrite : public IImDataWrite {
public:
    IMOBJ_CLASS_ID(IImBufWrite, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImBufWrite, IImDataWrite)

    // Id 1 GetBuf(GetInt, GetInt), id 0xF0000100 the class information ("imsys.immem",
    // "CImBufWrite") made by module 4; other ids go to IImDataWrite::_Call.
    CImObj _Call(unsigned id, IImFetch& args) override;

    // Defaults: a null typed buffer, 0, a null handle, false, or nothing.
    // A buffer holding count written bytes from offset (count -1: up to the end).
    virtual CImObT<IImBuf> GetBuf(int offset, int count);
    // Stores one byte at offset inside the written bytes; 1 when stored.
    virtual int SetAt(int offset, int byteValue);
    // The written bytes as a string; detach 1 hands the block to the string and empties the
    // writer, detach 0 copies.
    virtual CImObj MakeStr(int detach);
    // Moves count written bytes from offset from to offset to (the ranges may overlap); the
    // number of bytes moved.
    virtual int MoveBytes(int from, int to, int count);
    // The byte at offset (0 to 255), -1 outside the written bytes.
    virtual int GetAt(int offset);
    // Sets the written length, cutting or adding zero bytes; false when the block cannot grow.
    virtual bool Resize(int length);
    // Puts zero bytes until the position is a multiple of alignment; the new position.
    virtual int Align(int alignment);
    // Advances the position by count, adding zero bytes past the end; the new position.
    virtual int Skip(int count);
    // The offset of the first written byte equal to byteValue, -1 when there is none.
    virtual int Find(int byteValue);
    // Takes back the last count written bytes; the new length.
    virtual int Unwrite(int count);
};
