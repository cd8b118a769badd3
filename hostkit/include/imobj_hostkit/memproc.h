// The kit's memory procedures (module 5) and its growing buffer writer.
//
// CImKitBufWrite is a byte sink over one growing block: a length (bytes written), a position
// (where the next write goes, 0 <= position <= length) and a capacity. Every write puts its
// bytes at the position, advances it and extends the length when it passes the end; as the
// position stays at the end unless Seek moves it, writes append. Typed writes are little-endian
// on every platform. The capacity doubles as needed (checked against overflow, at most
// INT_MAX - 1 bytes); a write that cannot grow the block fails whole: it answers 0, writes
// nothing and leaves the bytes, length and position as they were.
//
// Results: the Write* operations answer the number of bytes written (0 on failure or when there
// was nothing to write). CImObj arguments are released by the writer; data pointers are borrowed
// for the call. The writer is used by one thread at a time.
//
// CImKitMemProc (module 5) makes writers (NewBufWrite) and values from bytes:
//   FromBytes   a byte buffer holding a copy of the bytes (source is not read)
//   FromBytes2  a string of the bytes (a string's text ends at its first 0 byte)
//   U32ToU32A, U16ToU16A   host to little-endian byte order (no change on little-endian hosts)
//   U32ToU32B, U16ToU16B   host to big-endian byte order
//   InvokeArgs  a byte buffer of every argument written in binary form (WriteValue mode 1), in
//               order; a null handle when they give no bytes
// Byte buffers come from the core library (NewBuf); without module 3 they are null handles.
#pragma once

#include "imobj_hostkit/kitdefs.h"

// WriteValue modes and flags, WriteBytes modes.
enum : int {
    IMKIT_WRITE_TEXT = 0,    // the value's text: a string's bytes, a buffer's bytes, else ToStr
    IMKIT_WRITE_BINARY = 1,  // by kind: int, uint, float 4 bytes; parameter, 64-bit integer 8
                             // bytes; string and buffer bytes as they are; null nothing
    IMKIT_BYTES_RAW = 0,     // the bytes as they are
    IMKIT_BYTES_COUNTED = 1  // a 32-bit byte count, then the bytes
};
enum : unsigned { IMKIT_WRITE_ZERO = 1u };  // flag: a 0 byte after the value or the bytes

class IMKIT_API CImKitBufWrite : public IImBufWrite {
public:
    IMOBJ_DECLARE_CLASS(CImKitBufWrite, IImBufWrite, "IMKIT")

    CImKitBufWrite() = default;
    CImKitBufWrite(const CImKitBufWrite&) = delete;
    CImKitBufWrite& operator=(const CImKitBufWrite&) = delete;

    // The byte sink.
    void Reset() override;
    int Write(const void* data, int count) override;
    int GetPos() override { return m_pos; }
    int Fill(int offset, int count, int byteValue) override;
    int Seek(int offset, int origin) override;
    int WriteValue(CImObj value, int mode, unsigned flags) override;
    int WriteBytes(const void* data, int count, int mode, unsigned flags) override;
    int WriteU8(uint8_t value) override;
    int WriteI16(int16_t value) override;
    int WriteU16(uint16_t value) override;
    int WriteI32(int32_t value) override;
    int WriteU32(uint32_t value) override;
    int WriteFloat(float value) override;
    int WriteDouble(double value) override;
    int WriteI64(long long value) override;
    int WriteU64(unsigned long long value) override;
    // Puts value in binary form at offset (0 <= offset <= length) without moving the position.
    int WriteAt(int offset, CImObj value) override;
    int WriteMarked(CImObj value, int& offset) override;

    // The data writer.
    int Reserve(int capacity) override;
    int GetLength() override { return m_len; }
    void CopyTo(void* dest) override;
    int GetCapacity() override { return m_cap; }

    // The buffer writer. GetBuf: a byte buffer holding a copy of count bytes from offset (count
    // -1: up to the end); a null handle when the range is empty or outside the written bytes.
    CImObT<IImBuf> GetBuf(int offset, int count) override;
    int SetAt(int offset, int byteValue) override;
    // The written bytes as a string (the shared empty string when none; the text ends at the
    // first 0 byte, as every string's does). Detach 1 hands the block to the string and leaves
    // the writer empty; when no string can be made the writer keeps its bytes and the result is
    // a null handle.
    CImObj MakeStr(int detach) override;
    int MoveBytes(int from, int to, int count) override;
    int GetAt(int offset) override;
    bool Resize(int length) override;
    // Align and Skip answer -1 (and change nothing) when the bytes cannot be added.
    int Align(int alignment) override;
    int Skip(int count) override;
    int Find(int byteValue) override;
    int Unwrite(int count) override;

    // The written bytes; valid until the next write.
    const unsigned char* Data() const { return m_data; }

    ~CImKitBufWrite();

protected:
    void _Uninit() override;

private:
    // Room for need bytes in all; false (nothing changed) when the block cannot grow.
    bool Grow(int need);
    // Puts count bytes at offset (count zero bytes when data is null), extending the length.
    // data may point into the written bytes themselves (see Data): they are read from the block
    // as it is after growing.
    int PutAt(int offset, const void* data, int count);
    // The offset of data inside the writer's block, or -1 when it lies elsewhere.
    long OwnOffset(const void* data) const;
    void FreeBlock();

    unsigned char* m_data = nullptr;  // plain block of the tracked allocator, m_cap + 1 bytes
    int m_len = 0;
    int m_pos = 0;
    int m_cap = 0;
};

// A new, empty buffer writer with room for capacity bytes; a null handle when capacity is
// negative or the room cannot be had.
IMKIT_API CImObj ImKit_NewBufWrite(int capacity);

class IMKIT_API CImKitMemProc final : public CImKitModule<IImMemProc> {
public:
    CImObj FromBytes(const void* data, int count, CImObj source) override;
    CImObj FromBytes2(const void* data, int count, CImObj source) override;
    CImObj NewBufWrite(int capacity) override { return ImKit_NewBufWrite(capacity); }
    uint32_t U32ToU32A(uint32_t value) override;
    uint16_t U16ToU16A(uint16_t value) override;
    uint32_t U32ToU32B(uint32_t value) override;
    uint16_t U16ToU16B(uint16_t value) override;
    CImObj InvokeArgs(IImFetch& args) override;
};
