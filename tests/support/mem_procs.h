// A memory-procedures module (id 5) for tests and benchmarks: its buffer writer appends bytes to
// one growing block of the tracked allocator and hands that block to a new string in MakeStr.
// ScopedMemProc registers one for its lifetime.
#pragma once

#include "imobj/imobj.h"
#include "imobj/imwrite_i.h"

namespace imtest {

// Bytes [0, m_length) are written; the block holds m_capacity bytes plus one for the terminator
// that MakeStr needs. Invariants: 0 <= m_pos <= m_length <= m_capacity; m_data is null exactly
// when m_capacity is 0.
class GrowingBufWrite : public IImBufWrite {
public:
    IMOBJ_DECLARE_CLASS(GrowingBufWrite, IImBufWrite, "IMTEST")

    explicit GrowingBufWrite(int capacity = 0);
    ~GrowingBufWrite();
    GrowingBufWrite(const GrowingBufWrite&) = delete;
    GrowingBufWrite& operator=(const GrowingBufWrite&) = delete;

    void _Uninit() override;

    void Reset() override;
    // Puts count bytes at the position, growing the block; count, or 0 when it cannot grow.
    int Write(const void* data, int count) override;
    int GetPos() override { return m_pos; }
    int Seek(int offset, int origin) override;

    int Reserve(int capacity) override;
    int GetLength() override { return m_length; }
    void CopyTo(void* dest) override;
    int GetCapacity() override { return m_capacity; }

    int SetAt(int offset, int byteValue) override;
    // detach 1 hands the block to the string (the writer ends empty); detach 0 copies. No bytes
    // give the shared empty string.
    CImObj MakeStr(int detach) override;
    int GetAt(int offset) override;
    int Unwrite(int count) override;

    // Number of times the block grew (for tests).
    int growths = 0;

private:
    // Room for at least needed bytes; false when it cannot be made.
    bool Grow(long long needed);
    void FreeBlock();

    char* m_data = nullptr;
    int m_length = 0;
    int m_capacity = 0;
    int m_pos = 0;
};

class TestMemProc : public IImMemProc {
public:
    void Delete() override {}  // owned by the test, not by the registry
    void* QueryModule(unsigned id) override { return id == ModuleId ? this : nullptr; }
    int IsNull() override { return 0; }
    // A new GrowingBufWrite with room for capacity bytes.
    CImObj NewBufWrite(int capacity) override;

    int writersMade = 0;
};

// Registers a TestMemProc under id 5 for its lifetime (the id must be free).
class ScopedMemProc {
public:
    ScopedMemProc();
    ~ScopedMemProc();
    ScopedMemProc(const ScopedMemProc&) = delete;
    ScopedMemProc& operator=(const ScopedMemProc&) = delete;
    TestMemProc proc;
};

}  // namespace imtest
