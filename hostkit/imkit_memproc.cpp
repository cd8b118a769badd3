// The kit's memory procedures and growing buffer writer.
#include "imobj_hostkit/memproc.h"

#include "imobj_hostkit/escape.h"

#include <climits>
#include <cstring>

namespace {

// The largest capacity: the block holds one byte more (a 0 after the written bytes, so that
// MakeStr can hand it to a string), and its size must fit an int.
constexpr int kMaxCapacity = INT_MAX - 1;
// Appends of at most this many bytes are copied byte by byte, without a library call.
constexpr int kShortWrite = 16;

// Little-endian bytes of an unsigned value of n bytes.
void PutLE(unsigned char* out, unsigned long long value, int n) {
    // Shifting makes the result the same on a host of either byte order: 0x01020304 with n = 4
    // gives 04 03 02 01.
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Looks at the byte stored first for the value 1: it is 1 on a little-endian host and 0 on a
// big-endian one.
bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
// The operands are promoted to int, so the cast has to cut the high bits again: 0x1234 gives
// 0x123412, then 0x3412.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// The bytes a value gives in the given WriteValue mode.
std::string BytesOf(CImObj& value, int mode) {
    unsigned char le[8];
    switch (value.GetType()) {
    case IMOBJ_NULL: return std::string();
    case IMOBJ_INT:
    case IMOBJ_UINT:
    case IMOBJ_FLOAT:
        // Only binary mode writes the raw 32 bits, so the integer 1 gives 01 00 00 00. In another
        // mode the scalar leaves the switch and ends at ToStr below.
        if (mode == IMKIT_WRITE_BINARY) {
            uint32_t bits;
            if (value.GetType() == IMOBJ_FLOAT) {
                float f = value.GetFloat();
                // Copies the bit pattern instead of converting the number: 1.0f is 0x3f800000 and
                // comes out as 00 00 80 3f.
                std::memcpy(&bits, &f, 4);
            } else {
                bits = value.GetUint();
            }
            PutLE(le, bits, 4);
            return std::string(reinterpret_cast<char*>(le), 4);
        }
        break;
    case IMOBJ_PARAM:
        if (mode == IMKIT_WRITE_BINARY) {
            PutLE(le, value.GetParam(), 8);
            return std::string(reinterpret_cast<char*>(le), 8);
        }
        break;
    default: break;
    }
    // Strings and buffers give their content unchanged whatever the mode, so they are handled
    // before the mode is looked at again.
    if (value.IsStrType()) {
        IMPTR<char> s = ImKit_StrView(value);
        return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.m_len)) : std::string();
    }
    if (value.IsBufType()) {
        CImObT<IImBuf> buf(value);
        const unsigned char* data = buf->GetData();
        return data ? std::string(reinterpret_cast<const char*>(data),
                                  static_cast<size_t>(buf->GetSize()))
                    : std::string();
    }
    // A 64-bit integer is the one boxed number with a binary form here; the remaining objects give
    // their ToStr text even in binary mode.
    if (mode == IMKIT_WRITE_BINARY && value.GetExtType() == IMOBJEXT_INT64) {
        PutLE(le, value.GetUint64(), 8);
        return std::string(reinterpret_cast<char*>(le), 8);
    }
    CImObj text = value.ToStr();
    IMPTR<char> s = ImKit_StrView(text);
    return s.m_data ? std::string(s.m_data, static_cast<size_t>(s.m_len)) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Storage

CImKitBufWrite::~CImKitBufWrite() { FreeBlock(); }

// FreeBlock clears the pointer and the sizes, so the destructor's later call finds no stale block.
void CImKitBufWrite::_Uninit() {
    FreeBlock();
    IImBufWrite::_Uninit();
}

void CImKitBufWrite::FreeBlock() {
    IM_FreeMemory(m_data);
    m_data = nullptr;
    m_len = m_pos = m_cap = 0;
}

// Makes room for need bytes in total, not need more. On failure the block, length and position are
// as before; on success the block may have moved, so pointers into it must be worked out again.
bool CImKitBufWrite::Grow(int need) {
    if (need <= m_cap)
        return true;
    if (need < 0 || need > kMaxCapacity || _IsNull())
        return false;
    // Doubling stays below kMaxCapacity: m_cap <= kMaxCapacity / 2 is checked before it.
    int cap = m_cap < 64 ? 64 : m_cap;
    // From an empty writer, a need of 200 tries 64, 128 and 256. Doubling keeps reallocations few
    // when many small pieces are appended.
    while (cap < need)
        cap = cap <= kMaxCapacity / 2 ? cap * 2 : kMaxCapacity;
    auto* block =
        static_cast<unsigned char*>(IM_AllocMemory(static_cast<unsigned>(cap) + 1, nullptr, 0, 0));
    if (!block)
        return false;
    // Only the m_len written bytes are carried over. Code that raises m_len must therefore fill
    // the new bytes itself, as Fill and Resize do.
    if (m_len > 0)
        std::memcpy(block, m_data, static_cast<size_t>(m_len));
    IM_FreeMemory(m_data);
    m_data = block;
    m_cap = cap;
    return true;
}

// Gives data's offset inside the writer's own block, or -1 when it lies elsewhere. The addresses
// are compared as integers because C++ gives no dependable order to pointers into unrelated
// blocks.
long CImKitBufWrite::OwnOffset(const void* data) const {
    const auto at = reinterpret_cast<uintptr_t>(data);
    const auto begin = reinterpret_cast<uintptr_t>(m_data);
    return m_data && at >= begin && at - begin <= static_cast<uintptr_t>(m_cap)
               ? static_cast<long>(at - begin)
               : -1;
}

// Overwrites or extends at offset without moving m_pos. An offset of m_len appends; a larger one
// is refused, so no unwritten gap arises. Null data stands for count zero bytes. With m_len 10,
// four bytes at offset 8 replace two, add two and make m_len 12.
int CImKitBufWrite::PutAt(int offset, const void* data, int count) {
    // The limit is tested by subtraction because offset + count could overflow an int.
    if (count <= 0 || offset < 0 || offset > m_len || offset > kMaxCapacity - count)
        return 0;
    const long own = OwnOffset(data);  // growing frees the block that such bytes are in
    if (!Grow(offset + count))
        return 0;
    if (own >= 0)
        data = m_data + own;
    // The source may be part of this same block and overlap the target, which memmove allows and
    // memcpy does not.
    if (data)
        std::memmove(m_data + offset, data, static_cast<size_t>(count));
    else
        std::memset(m_data + offset, 0, static_cast<size_t>(count));
    if (offset + count > m_len)
        m_len = offset + count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Byte sink

void CImKitBufWrite::Reset() { m_len = m_pos = 0; }

int CImKitBufWrite::Write(const void* data, int count) {
    // Null must be stopped here, since PutAt would take it as a request for zero bytes.
    if (!data)
        return 0;
    // The common case, appending a few bytes with room to spare (a text join writes pieces of a
    // few bytes each), copies without the general checks.
    if (m_pos == m_len && count > 0 && count <= m_cap - m_len && count <= kShortWrite) {
        unsigned char* to = m_data + m_len;
        const auto* from = static_cast<const unsigned char*>(data);
        for (int i = 0; i < count; ++i)
            to[i] = from[i];
        m_len += count;
        m_pos = m_len;
        return count;
    }
    // Handles overwriting before the end, growth and longer pieces. A failed PutAt returns 0,
    // which leaves the position where it was.
    int n = PutAt(m_pos, data, count);
    m_pos += n;
    return n;
}

// Unlike PutAt, this may start past the end; the gap is zeroed first. With m_len 4, Fill(8, 2,
// 0xff) zeroes bytes 4 to 7, sets 8 and 9, and makes m_len 10. The position does not move.
int CImKitBufWrite::Fill(int offset, int count, int byteValue) {
    if (offset < 0 || count <= 0 || offset > kMaxCapacity - count || !Grow(offset + count))
        return 0;
    if (offset > m_len)
        std::memset(m_data + m_len, 0, static_cast<size_t>(offset - m_len));
    std::memset(m_data + offset, byteValue & 0xff, static_cast<size_t>(count));
    if (offset + count > m_len)
        m_len = offset + count;
    return count;
}

// Origin 0 counts from the start, 1 from the position and 2 from the end; another origin gives -1.
// With m_len 10, Seek(-3, 2) moves to 7. The end itself is a valid target, and a refused seek
// leaves the position alone.
int CImKitBufWrite::Seek(int offset, int origin) {
    long long base = origin == 0 ? 0 : origin == 1 ? m_pos : origin == 2 ? m_len : -1;
    // Added as long long so that a large offset cannot overflow before the range check.
    long long target = base + offset;
    if (base < 0 || target < 0 || target > m_len)
        return -1;
    m_pos = static_cast<int>(target);
    return m_pos;
}

// Writes an optional 4-byte count, the data and an optional 0 byte, and returns the size of all
// three. "abc" counted and with IMKIT_WRITE_ZERO gives 03 00 00 00 61 62 63 00 and returns 8; the
// count leaves out the final 0.
int CImKitBufWrite::WriteBytes(const void* data, int count, int mode, unsigned flags) {
    if (!data || count <= 0)
        return 0;
    unsigned char prefix[4];
    const int head = mode == IMKIT_BYTES_COUNTED ? 4 : 0;
    const int tail = (flags & IMKIT_WRITE_ZERO) ? 1 : 0;
    const long own = OwnOffset(data);  // growing frees the block that such bytes are in
    if (count > kMaxCapacity - head - tail || m_pos > kMaxCapacity - head - tail - count ||
        !Grow(m_pos + head + count + tail))
        return 0;  // the room is made first, so the pieces below cannot fail halfway
    if (own >= 0)
        data = m_data + own;
    PutLE(prefix, static_cast<uint32_t>(count), 4);
    if (head)
        Write(prefix, head);
    Write(data, count);
    if (tail)
        Write("", 1);
    return head + count + tail;
}

int CImKitBufWrite::WriteValue(CImObj value, int mode, unsigned flags) {
    std::string bytes = BytesOf(value, mode);
    if (bytes.size() > static_cast<size_t>(kMaxCapacity))
        return 0;
    // WriteBytes refuses a count of 0, so the closing 0 byte of an empty value is written here.
    if (bytes.empty())
        return (flags & IMKIT_WRITE_ZERO) ? Write("", 1) : 0;
    return WriteBytes(bytes.data(), static_cast<int>(bytes.size()), IMKIT_BYTES_RAW, flags);
}

// The macro returns from the function that uses it, so nothing placed after it would run.
#define IMKIT_WRITE_LE(value, n)                              \
    do {                                                      \
        unsigned char le[8];                                  \
        PutLE(le, static_cast<unsigned long long>(value), n); \
        return Write(le, n);                                  \
    } while (0)

int CImKitBufWrite::WriteU8(uint8_t value) { IMKIT_WRITE_LE(value, 1); }
// Negative values go out in two's complement: -2 is written as fe ff.
int CImKitBufWrite::WriteI16(int16_t value) { IMKIT_WRITE_LE(static_cast<uint16_t>(value), 2); }
int CImKitBufWrite::WriteU16(uint16_t value) { IMKIT_WRITE_LE(value, 2); }
int CImKitBufWrite::WriteI32(int32_t value) { IMKIT_WRITE_LE(static_cast<uint32_t>(value), 4); }
int CImKitBufWrite::WriteU32(uint32_t value) { IMKIT_WRITE_LE(value, 4); }
int CImKitBufWrite::WriteI64(long long value) { IMKIT_WRITE_LE(value, 8); }
int CImKitBufWrite::WriteU64(unsigned long long value) { IMKIT_WRITE_LE(value, 8); }

int CImKitBufWrite::WriteFloat(float value) {
    uint32_t bits;
    // Copying the bits keeps the exact value: 1.5f is 0x3fc00000 and is written as 00 00 c0 3f.
    std::memcpy(&bits, &value, 4);
    IMKIT_WRITE_LE(bits, 4);
}

int CImKitBufWrite::WriteDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    IMKIT_WRITE_LE(bits, 8);
}

#undef IMKIT_WRITE_LE

// Patches or extends at offset and leaves the position alone. The value is written in its binary
// form; one that gives no bytes writes nothing and returns 0.
int CImKitBufWrite::WriteAt(int offset, CImObj value) {
    std::string bytes = BytesOf(value, IMKIT_WRITE_BINARY);
    if (bytes.size() > static_cast<size_t>(kMaxCapacity))
        return 0;
    return PutAt(offset, bytes.data(), static_cast<int>(bytes.size()));
}

int CImKitBufWrite::WriteMarked(CImObj value, int& offset) {
    // Taken before the write, so it is the value's first byte, where WriteAt can later replace it.
    // It is set even when nothing gets written.
    offset = m_pos;
    return WriteValue(value, IMKIT_WRITE_BINARY, 0);
}

// ---------------------------------------------------------------------------------------------
// Data writer and buffer writer

int CImKitBufWrite::Reserve(int capacity) { return capacity >= 0 && Grow(capacity) ? 1 : 0; }

// No size is passed, so dest must have room for all m_len bytes.
void CImKitBufWrite::CopyTo(void* dest) {
    if (dest && m_len > 0)
        std::memcpy(dest, m_data, static_cast<size_t>(m_len));
}

// A count of -1 means up to the end. An empty range gives a null handle, so GetBuf(0, -1) on an
// empty writer does too. With an offset out of range, -1 stays as it is and is refused below.
CImObT<IImBuf> CImKitBufWrite::GetBuf(int offset, int count) {
    if (count == -1 && offset >= 0 && offset <= m_len)
        count = m_len - offset;
    if (offset < 0 || count <= 0 || offset > m_len - count)
        return CImObT<IImBuf>();
    return CImObT<IImBuf>(ImObj_CoreLib().NewBuf(count, m_data + offset));
}

int CImKitBufWrite::SetAt(int offset, int byteValue) {
    if (offset < 0 || offset >= m_len)
        return 0;
    m_data[offset] = static_cast<unsigned char>(byteValue);
    return 1;
}

// With detach 1 the block itself is offered to the string, and the writer is empty once it is
// taken. Otherwise the string gets its own copy and the writer keeps its bytes and position.
CImObj CImKitBufWrite::MakeStr(int detach) {
    if (m_len <= 0)
        return ImObj_CoreLib().GetEmptyStr();
    IMSTR<char> text;
    if (detach == 1) {
        // Within the block even when m_len equals m_cap, because Grow allocates one byte beyond
        // the capacity.
        m_data[m_len] = 0;
        text.m_data = reinterpret_cast<char*>(m_data);
        text.m_len = m_len;
        // The writer lets go of the block before the call, so that it and the string never both
        // own it.
        m_data = nullptr;
        int len = m_len;
        m_len = m_pos = m_cap = 0;
        CImObj s = ImObj_CoreLib().NewStrAttach(text);
        if (text.m_data) {  // not taken over: the bytes come back, nothing is lost
            m_data = reinterpret_cast<unsigned char*>(text.m_data);
            m_len = m_pos = len;
            // The length is a capacity the returned block is sure to have; the next append simply
            // grows it.
            m_cap = len;
            text.m_data = nullptr;
            text.m_len = 0;
        }
        return s;
    }
    if (!text.Assign(IMPTR<char>(reinterpret_cast<char*>(m_data), m_len)))
        return CImObj();
    return ImObj_CoreLib().NewStrAttach(text);
}

// Both ranges must lie inside the written bytes, so the length never changes. They may overlap:
// MoveBytes(0, 2, 4) needs an m_len of at least 6.
int CImKitBufWrite::MoveBytes(int from, int to, int count) {
    if (count <= 0 || from < 0 || to < 0 || from > m_len - count || to > m_len - count)
        return 0;
    std::memmove(m_data + to, m_data + from, static_cast<size_t>(count));
    return count;
}

int CImKitBufWrite::GetAt(int offset) {
    return offset >= 0 && offset < m_len ? m_data[offset] : -1;
}

// Growing adds zero bytes and leaves the position; shrinking keeps the block and pulls the
// position back to the new end if it lay beyond it.
bool CImKitBufWrite::Resize(int length) {
    if (length < 0 || !Grow(length))
        return false;
    if (length > m_len)
        std::memset(m_data + m_len, 0, static_cast<size_t>(length - m_len));
    m_len = length;
    if (m_pos > m_len)
        m_pos = m_len;
    return true;
}

// Moves the position up to the next multiple: at 5 with alignment 4 it skips 3 to 8. Returns the
// position, or -1 when Skip fails.
int CImKitBufWrite::Align(int alignment) {
    if (alignment <= 1 || m_pos % alignment == 0)
        return m_pos;
    return Skip(alignment - m_pos % alignment);
}

// Bytes already written are passed over unchanged; only the part past the end is added as zeros.
// With m_len 10 and position 8, Skip(4) adds bytes 10 and 11 and returns 12.
int CImKitBufWrite::Skip(int count) {
    if (count < 0)
        return -1;
    if (count == 0)
        return m_pos;
    if (m_pos > kMaxCapacity - count)
        return -1;
    int end = m_pos + count;
    if (end > m_len && !Resize(end))
        return -1;
    m_pos = end;
    return m_pos;
}

int CImKitBufWrite::Find(int byteValue) {
    // memchr reduces its argument to one byte, so without this check 256 would find a 0 byte.
    if (m_len <= 0 || byteValue < 0 || byteValue > 255)
        return -1;
    const void* hit = std::memchr(m_data, byteValue, static_cast<size_t>(m_len));
    return hit ? static_cast<int>(static_cast<const unsigned char*>(hit) - m_data) : -1;
}

// Cuts from the end of the data, not from the position, and returns the length left. A count of 0
// or less changes nothing.
int CImKitBufWrite::Unwrite(int count) {
    if (count > 0)
        m_len = count >= m_len ? 0 : m_len - count;
    if (m_pos > m_len)
        m_pos = m_len;
    return m_len;
}

CImObj ImKit_NewBufWrite(int capacity) {
    if (capacity < 0)
        return CImObj();
    CImObj writer = CImObj::Adopt(new (std::nothrow) CImObTReleaser<CImKitBufWrite>());
    // Reserve(0) succeeds without allocating, so the first block is then made by the first write.
    if (writer.IsNull() || !CImObT<CImKitBufWrite>(writer)->Reserve(capacity))
        return CImObj();
    return writer;
}

// ---------------------------------------------------------------------------------------------
// Memory procedures

CImObj CImKitMemProc::FromBytes(const void* data, int count, CImObj) {
    return data && count > 0 ? ImObj_CoreLib().NewBuf(count, data) : CImObj();
}

CImObj CImKitMemProc::FromBytes2(const void* data, int count, CImObj) {
    IMSTR<char> text;
    if (!data || count <= 0 ||
        !text.Assign(IMPTR<char>(static_cast<char*>(const_cast<void*>(data)), count)))
        return CImObj();
    return ImObj_CoreLib().NewStrAttach(text);
}

uint32_t CImKitMemProc::U32ToU32A(uint32_t value) {
    return HostIsLittleEndian() ? value : Swap32(value);
}
uint16_t CImKitMemProc::U16ToU16A(uint16_t value) {
    return HostIsLittleEndian() ? value : Swap16(value);
}
// The result's bytes in memory are in big-endian order; the A forms give little-endian order. On a
// little-endian host 0x11223344 becomes 0x44332211, stored as 11 22 33 44.
uint32_t CImKitMemProc::U32ToU32B(uint32_t value) {
    return HostIsLittleEndian() ? Swap32(value) : value;
}
uint16_t CImKitMemProc::U16ToU16B(uint16_t value) {
    return HostIsLittleEndian() ? Swap16(value) : value;
}

// Joins the binary forms of the arguments in order into one buffer: the integer 1 and "ab" give 01
// 00 00 00 61 62. Without arguments the result is a null handle.
CImObj CImKitMemProc::InvokeArgs(IImFetch& args) {
    CImObT<CImKitBufWrite> writer(ImKit_NewBufWrite(0));
    while (!args.IsEnd())
        writer->WriteValue(args.Fetch(0), IMKIT_WRITE_BINARY, 0);
    return writer->GetBuf(0, -1);
}
