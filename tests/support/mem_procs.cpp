/*
 * Collects bytes in a single growing block and turns them into a string, and supplies the module
 * that creates such writers. Write and Reserve get their room from Grow, which moves the written
 * bytes to a larger block. MakeStr either copies the bytes or gives the block away, after which
 * the writer is empty and can be filled again.
 */
#include "support/mem_procs.h"

#include "imobj/imcorelib_i.h"

#include <climits>
#include <cstring>

namespace imtest {

GrowingBufWrite::GrowingBufWrite(int capacity) {
    if (capacity > 0)
        Grow(capacity);
}

GrowingBufWrite::~GrowingBufWrite() { FreeBlock(); }

void GrowingBufWrite::FreeBlock() {
    if (m_data)
        IM_FreeMemory(m_data);
    m_data = nullptr;
    m_length = m_capacity = m_pos = 0;
}

void GrowingBufWrite::_Uninit() {
    // FreeBlock nulls m_data, so the destructor's later call finds nothing to free.
    FreeBlock();
    IImBufWrite::_Uninit();
}

bool GrowingBufWrite::Grow(long long needed) {
    if (needed <= m_capacity)
        return true;
    // The block holds capacity + 1 bytes, which must fit the allocator's 32-bit size and an int.
    const long long limit = INT_MAX - 1;
    if (needed > limit)
        return false;
    // Computed in long long, as doubling could overflow an int. From capacity 64, a need of 65
    // gives 128 and a need of 200 gives 200; an empty writer starts at 64 or more.
    long long capacity = 2LL * m_capacity;
    if (capacity < needed)
        capacity = needed;
    if (capacity < 64)
        capacity = 64;
    if (capacity > limit)
        capacity = limit;
    char* block =
        static_cast<char*>(IM_AllocMemory(static_cast<unsigned>(capacity + 1), nullptr, 0, 0));
    // The old block is still untouched here, so a failed allocation loses no data.
    if (!block)
        return false;
    if (m_length > 0)
        std::memcpy(block, m_data, static_cast<size_t>(m_length));
    if (m_data)
        IM_FreeMemory(m_data);
    m_data = block;
    m_capacity = static_cast<int>(capacity);
    ++growths;
    return true;
}

void GrowingBufWrite::Reset() { m_length = m_pos = 0; }

int GrowingBufWrite::Write(const void* data, int count) {
    if (!data || count <= 0)
        return 0;
    long long end = static_cast<long long>(m_pos) + count;
    if (!Grow(end))
        return 0;
    std::memcpy(m_data + m_pos, data, static_cast<size_t>(count));
    m_pos = static_cast<int>(end);
    // Overwriting does not shorten the data: 3 bytes written at position 2 of 10 leave the
    // position at 5 and the length at 10.
    if (m_pos > m_length)
        m_length = m_pos;
    return count;
}

int GrowingBufWrite::Seek(int offset, int origin) {
    long long base = origin == 0 ? 0 : origin == 1 ? m_pos : m_length;
    long long target = base + offset;
    // The end itself is a valid target, but no gap can be made past it. A refused seek leaves the
    // position as it was.
    if (target < 0 || target > m_length)
        return -1;
    m_pos = static_cast<int>(target);
    return m_pos;
}

int GrowingBufWrite::Reserve(int capacity) { return !_IsNull() && Grow(capacity) ? 1 : 0; }

void GrowingBufWrite::CopyTo(void* dest) {
    if (dest && m_length > 0)
        std::memcpy(dest, m_data, static_cast<size_t>(m_length));
}

int GrowingBufWrite::SetAt(int offset, int byteValue) {
    if (offset < 0 || offset >= m_length)
        return 0;
    m_data[offset] = static_cast<char>(byteValue);
    return 1;
}

CImObj GrowingBufWrite::MakeStr(int detach) {
    if (_IsNull())
        return CImObj();
    IImCoreLib& core = ImObj_CoreLib();
    if (m_length == 0)
        return core.GetEmptyStr();
    m_data[m_length] = 0;
    if (!detach)
        return CImObj(IMPTR<char>(m_data, m_length));
    IMSTR<char> text;
    text.m_data = m_data;
    text.m_len = m_length;
    // The block now belongs to text, so the writer must forget it or FreeBlock would free it a
    // second time.
    m_data = nullptr;
    m_length = m_capacity = m_pos = 0;
    return core.NewStrAttach(text);  // a block the string did not take is freed with text
}

int GrowingBufWrite::GetAt(int offset) {
    if (offset < 0 || offset >= m_length)
        return -1;
    // The cast keeps byte 0xFF as 255, distinct from the -1 for a bad offset.
    return static_cast<unsigned char>(m_data[offset]);
}

int GrowingBufWrite::Unwrite(int count) {
    if (count > 0)
        m_length = count >= m_length ? 0 : m_length - count;
    // With length 10 and position 9, removing 3 bytes leaves both at 7.
    if (m_pos > m_length)
        m_pos = m_length;
    return m_length;
}

CImObj TestMemProc::NewBufWrite(int capacity) {
    ++writersMade;
    CImObj v;
    v.SetPtr(new CImObTReleaser<GrowingBufWrite>(capacity), 0);
    return v;
}

ScopedMemProc::ScopedMemProc() { g_moduleMgr->SetModule(IMMODULE_MEMPROC, &proc); }

// Runs before the member proc is destroyed, so the registry never holds a dead pointer.
ScopedMemProc::~ScopedMemProc() { g_moduleMgr->SetModule(IMMODULE_MEMPROC, nullptr); }

}  // namespace imtest
