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

// The kit's buffer writer: a growing byte sink that ends as a string or a buffer (see above).
class IMKIT_API CImKitBufWrite : public IImBufWrite {
public:
    IMOBJ_DECLARE_CLASS(CImKitBufWrite, IImBufWrite, "IMKIT")

    CImKitBufWrite() = default;
    CImKitBufWrite(const CImKitBufWrite&) = delete;
    CImKitBufWrite& operator=(const CImKitBufWrite&) = delete;

    // The byte sink.
    void Reset() override;
    // Puts count bytes from data at the position; count, or 0 on failure.
    int Write(const void* data, int count) override;
    // The write position.
    int GetPos() override { return m_pos; }
    // Sets count bytes from offset to byteValue (zero bytes between the old end and offset),
    // extending the length when needed; count, or 0.
    int Fill(int offset, int count, int byteValue) override;
    // Moves the position to offset from origin (0 start, 1 position, 2 end); the new position, or
    // -1 (unchanged) outside [0, length].
    int Seek(int offset, int origin) override;
    // Puts value in the form mode names (IMKIT_WRITE_TEXT or IMKIT_WRITE_BINARY), with a 0 byte
    // after it for IMKIT_WRITE_ZERO; the bytes written.
    int WriteValue(CImObj value, int mode, unsigned flags) override;
    // Puts count bytes from data, IMKIT_BYTES_RAW or IMKIT_BYTES_COUNTED (a 32-bit count first),
    // with a 0 byte after them for IMKIT_WRITE_ZERO; the bytes written.
    int WriteBytes(const void* data, int count, int mode, unsigned flags) override;
    // Puts one byte; 1, or 0 on failure.
    int WriteU8(uint8_t value) override;
    // Puts value as 2 little-endian bytes; 2, or 0 on failure.
    int WriteI16(int16_t value) override;
    // Puts value as 2 little-endian bytes; 2, or 0 on failure.
    int WriteU16(uint16_t value) override;
    // Puts value as 4 little-endian bytes; 4, or 0 on failure.
    int WriteI32(int32_t value) override;
    // Puts value as 4 little-endian bytes; 4, or 0 on failure.
    int WriteU32(uint32_t value) override;
    // Puts the float's 4 bytes, little-endian; 4, or 0 on failure.
    int WriteFloat(float value) override;
    // Puts the double's 8 bytes, little-endian; 8, or 0 on failure.
    int WriteDouble(double value) override;
    // Puts value as 8 little-endian bytes; 8, or 0 on failure.
    int WriteI64(long long value) override;
    // Puts value as 8 little-endian bytes; 8, or 0 on failure.
    int WriteU64(unsigned long long value) override;
    // Puts value in binary form at offset (0 <= offset <= length) without moving the position.
    int WriteAt(int offset, CImObj value) override;
    // Puts value in binary form at the position and stores where it began in offset; the bytes
    // written.
    int WriteMarked(CImObj value, int& offset) override;

    // The data writer.
    // Makes room for capacity bytes in all; 1 when there is room, 0 when the block cannot grow.
    int Reserve(int capacity) override;
    // The number of bytes written.
    int GetLength() override { return m_len; }
    // Copies the written bytes to dest, which holds at least GetLength bytes.
    void CopyTo(void* dest) override;
    // The number of bytes the writer holds without growing.
    int GetCapacity() override { return m_cap; }

    // The buffer writer. GetBuf: a byte buffer holding a copy of count bytes from offset (count
    // -1: up to the end); a null handle when the range is empty or outside the written bytes.
    CImObT<IImBuf> GetBuf(int offset, int count) override;
    // Stores one byte at offset inside the written bytes; 1, or 0 outside them.
    int SetAt(int offset, int byteValue) override;
    // The written bytes as a string (the shared empty string when none; the text ends at the
    // first 0 byte, as every string's does). Detach 1 hands the block to the string and leaves
    // the writer empty; when no string can be made the writer keeps its bytes and the result is
    // a null handle.
    CImObj MakeStr(int detach) override;
    // Moves count written bytes from offset from to offset to (the ranges may overlap, both
    // inside the written bytes); count, or 0.
    int MoveBytes(int from, int to, int count) override;
    // The byte at offset (0 to 255); -1 outside the written bytes.
    int GetAt(int offset) override;
    // Sets the written length, cutting or adding zero bytes; false when the block cannot grow.
    bool Resize(int length) override;
    // Align and Skip answer -1 (and change nothing) when the bytes cannot be added.
    int Align(int alignment) override;
    // Advances the position by count, adding zero bytes past the end; the new position (-1 for a
    // negative count).
    int Skip(int count) override;
    // The offset of the first written byte equal to byteValue; -1 when there is none.
    int Find(int byteValue) override;
    // Takes back the last count written bytes; the new length.
    int Unwrite(int count) override;

    // The written bytes; valid until the next write.
    const unsigned char* Data() const { return m_data; }

    // Frees the block.
    ~CImKitBufWrite();

protected:
    // Frees the block and empties the writer.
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

// The kit's memory procedures (module 5), as listed above.
class IMKIT_API CImKitMemProc final : public CImKitModule<IImMemProc> {
public:
    // A byte buffer holding a copy of count bytes at data; source is not read.
    CImObj FromBytes(const void* data, int count, CImObj source) override;
    // A string of count bytes at data (its text ends at the first 0 byte).
    CImObj FromBytes2(const void* data, int count, CImObj source) override;
    // ImKit_NewBufWrite(capacity).
    CImObj NewBufWrite(int capacity) override { return ImKit_NewBufWrite(capacity); }
    // value in little-endian byte order.
    uint32_t U32ToU32A(uint32_t value) override;
    // value in little-endian byte order.
    uint16_t U16ToU16A(uint16_t value) override;
    // value in big-endian byte order.
    uint32_t U32ToU32B(uint32_t value) override;
    // value in big-endian byte order.
    uint16_t U16ToU16B(uint16_t value) override;
    // A byte buffer of every argument written in binary form, in order; null when they give no
    // bytes.
    CImObj InvokeArgs(IImFetch& args) override;
};
