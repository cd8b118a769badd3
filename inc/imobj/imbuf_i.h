// The byte-buffer interface: a block of raw bytes that a value handle can carry. Two classes
// stand behind it: an owning buffer (its own block from the tracked allocator) and a view on a
// byte range of another buffer (it owns no bytes and keeps its parent alive). A view tests its
// range against the parent's current size on every access, so it becomes unusable, never
// dangling, when the parent shrinks or is freed. Indexes and counts outside the storage read 0
// and write nothing.
//
// GetData is borrowed: it stays valid while the buffer lives and is not resized or freed. The
// interface's own bodies answer for handles that hold no buffer: size 0, no data, byte 0,
// writes that change nothing and a null view.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/_modulemgr_i.h"

// The byte-buffer interface (see above).
class IMOBJ_API IImBuf : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImBuf, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImBuf, CImExtent)

    // The number of bytes; 0 for no buffer. A view keeps its size after its parent shrinks, while
    // every access through it fails.
    virtual int GetSize() { return 0; }
    // The first byte, or null when there is no byte to read.
    virtual unsigned char* GetData() { return nullptr; }
    // The byte at index; 0 outside [0, size).
    virtual unsigned char GetAt(int index) {
        (void)index;
        return 0;
    }
    // Stores value at index; nothing outside [0, size).
    virtual void SetAt(int index, unsigned char value) { (void)index, (void)value; }
    // Sets every byte to 0.
    virtual void Zero() {}
    // Copies count bytes from source to the start of the storage, never past its end.
    virtual void Write(const void* source, int count) { (void)source, (void)count; }
    // A view on length bytes from offset (held by the view), or a null handle.
    virtual CImObj SubBuf(int offset, int length) {
        (void)offset, (void)length;
        return CImObj();
    }
};

// The hex-dump module (7), supplied by the host; buffers print their first bytes through it.
// Calls by method number: 1 gives ToHex of the next argument (a buffer's bytes, or the text of
// anything else as a string), 2 gives FromHex of the next argument, other ids go to the base.
// The default object (no module registered) answers null handles.
class IMOBJ_API IImHex2Str : public IImObjModule {
public:
    enum { ModuleId = IMMODULE_HEX2STR };

    // Methods 1 (ToHex) and 2 (FromHex) of the next argument, as above; other ids go to the base.
    CImObj Call(unsigned methodId, IImFetch& args) override;
    // What FromHex means is the module's own.
    virtual CImObj FromHex(CImObj value);
    // The text of count bytes at data.
    virtual CImObj ToHex(const void* data, int count);

    // The default object: one static instance whose operations answer null handles.
    static IImHex2Str& GetDefault();

protected:
    ~IImHex2Str() = default;
};
