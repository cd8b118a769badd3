// The byte-buffer interface: a block of raw bytes that a value handle can carry.
//
// GetData is borrowed: it stays valid while the buffer lives and is not resized or freed. The
// interface's own bodies answer for handles that hold no buffer: size 0, no data, byte 0,
// writes that change nothing and a null view.
#pragma once

#include "imobj/_imobj.h"

class IMOBJ_API IImBuf : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImBuf, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImBuf, CImExtent)

    virtual int GetSize() { return 0; }
    // The first byte, or null when there is no byte to read.
    virtual unsigned char* GetData() { return nullptr; }
    virtual unsigned char GetAt(int index) {
        (void)index;
        return 0;
    }
    virtual void SetAt(int index, unsigned char value) { (void)index, (void)value; }
    virtual void Zero() {}
    // Copies count bytes from source to the start of the storage, never past its end.
    virtual void Write(const void* source, int count) { (void)source, (void)count; }
    // A view on length bytes from offset (held by the view), or a null handle.
    virtual CImObj SubBuf(int offset, int length) {
        (void)offset, (void)length;
        return CImObj();
    }
};
