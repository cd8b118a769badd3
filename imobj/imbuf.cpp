// Byte buffers: the owning buffer _CImBuf, the view _CImSubBuf and their shared base _CImBuf0;
// and the hex-dump module's dispatch and default.
#include "imobj/imclasses.h"

#include "imobj/imbuf_i.h"
#include "imobj/imcorelib_i.h"
#include "imobj/immemo.h"
#include "imobj/imprint_i.h"

#include <cstring>

// ---------------------------------------------------------------------------------------------
// The hex-dump module

CImObj IImHex2Str::FromHex(CImObj) { return CImObj(); }
CImObj IImHex2Str::ToHex(const void*, int) { return CImObj(); }

IImHex2Str& IImHex2Str::GetDefault() {
    static IImHex2Str noHexDump;
    return noHexDump;
}

CImObj IImHex2Str::Call(unsigned methodId, IImFetch& args) {
    if (IsNull())
        return CImObj();
    switch (methodId) {
    case 1: {
        CImObj value = args.Fetch(0);
        if (value.GetExtType() == IMOBJEXT_BUF) {
            CImObT<IImBuf> buf(value);
            return ToHex(buf->GetData(), buf->GetSize());
        }
        CImObj text = value.ToStr();
        return ToHex(text.GetStr().m_data, text.GetStrLen());
    }
    case 2: return FromHex(args.Fetch(0));
    default: return IImObjModule::Call(methodId, args);
    }
}

namespace {

// At most this many bytes appear in a printed dump.
constexpr int kDumpBytes = 64;

// ---------------------------------------------------------------------------------------------
// The shared base: every operation here works on GetData and GetSize, so it serves both the
// owning buffer and the view.

class _CImBuf0 : public IImBuf {
public:
    IMOBJ_CLASS_ID(_CImBuf0, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(_CImBuf0, IImBuf)

    // Replaces the bytes by size new ones (copied from source when it is not null): 1, or 0
    // with the buffer empty. A view owns no bytes and refuses.
    virtual int Alloc(int size, const void* source) {
        (void)size, (void)source;
        return 0;
    }
    // Drops the bytes (a buffer) or the parent (a view).
    virtual void Free() {}

    IMOBJEXT _GetExtType() override { return IMOBJEXT_BUF; }

    void Zero() override {
        unsigned char* data = GetData();
        if (!_IsNull() && data && GetSize() >= 1)
            std::memset(data, 0, static_cast<size_t>(GetSize()));
    }
    // A count above the size copies as many bytes as there are; never past the storage.
    void Write(const void* source, int count) override {
        unsigned char* data = GetData();
        if (_IsNull() || !source || count <= 0 || !data)
            return;
        int n = count < GetSize() ? count : GetSize();
        std::memmove(data, source, static_cast<size_t>(n));
    }
    CImObj SubBuf(int offset, int length) override;

    int _Print(CImObj out, CImObjPrintArg& arg) override {
        if (_IsNull())
            return 1;
        ImObj_PrintLine(out, "<buf(0x%p) count = %d>\n",
                        {CImObj(static_cast<void*>(this)), CImObj(GetSize())});
        unsigned char* data = GetData();
        int n = !data ? 0 : (GetSize() < kDumpBytes ? GetSize() : kDumpBytes);
        ImObj_PrintIndentText(out, ImObj_GetModule<IImHex2Str>().ToHex(data, n), arg.depth + 1);
        CImObT<IImObjPrintInput>(out)->PrintText(IMPTR<char>(const_cast<char*>("\n"), 1));
        return 1;
    }

    int _IsDataEqual(CImObj other) override {
        CImObT<IImBuf> buf(other);
        if (buf.IsNull() || buf->GetSize() != GetSize())
            return 0;
        if (GetSize() <= 0)
            return 1;
        unsigned char* mine = GetData();
        unsigned char* theirs = buf->GetData();
        if (!mine || !theirs)
            return 0;
        return std::memcmp(mine, theirs, static_cast<size_t>(GetSize())) == 0 ? 1 : 0;
    }
};

// ---------------------------------------------------------------------------------------------
// The owning buffer. Invariant: m_data is null exactly when m_size is 0.

class _CImBuf : public _CImBuf0 {
public:
    IMOBJ_DECLARE_CLASS(_CImBuf, _CImBuf0, IMOBJ_NS_OBJLIB)

    _CImBuf() = default;
    _CImBuf(const _CImBuf&) = delete;
    _CImBuf& operator=(const _CImBuf&) = delete;
    ~_CImBuf() { Free(); }

    int GetSize() override { return m_data ? m_size : 0; }
    unsigned char* GetData() override {
        return !_IsNull() && m_data && GetSize() > 0 ? m_data : nullptr;
    }
    unsigned char GetAt(int index) override { return InRange(index) ? m_data[index] : 0; }
    void SetAt(int index, unsigned char value) override {
        if (InRange(index))
            m_data[index] = value;
    }

    int Alloc(int size, const void* source) override {
        if (_IsNull())
            return 0;
        Free();
        if (size <= 0)
            return 0;
        auto* data =
            static_cast<unsigned char*>(IM_AllocMemory(static_cast<unsigned>(size), nullptr, 0, 0));
        if (!data)
            return 0;
        if (source)
            std::memcpy(data, source, static_cast<size_t>(size));
        m_data = data;
        m_size = size;
        return 1;
    }
    void Free() override {
        unsigned char* data = m_data;
        m_data = nullptr;
        m_size = 0;
        IM_FreeMemory(data);
    }

    void _Uninit() override {
        Free();
        _CImBuf0::_Uninit();
    }
    CImObj _CopyObj(int) override {
        if (_IsNull() || GetSize() <= 0)
            return CImObj();
        return ImObj_CoreLib().NewBuf(GetSize(), GetData());
    }
    // The new buffer takes this one's block over; this one stays alive and empty. Within a move
    // run the new buffer remembers this one until the run ends, and a failed run gives the
    // block back here.
    CImObj _MoveObj(CImObj& memo) override {
        if (_IsNull())
            return CImObj();
        CImObj moved = ImObj_NewObject<_CImBuf>(ImObj_GetNulFetch());
        CImObT<_CImBuf> target(moved);
        if (target.IsNull())
            return CImObj();
        _CImBuf* copy = target.GetInterface();
        HandBlockTo(*copy);
        if (ImObj_MoveRunRecord(memo, copy, copy->m_takenFrom))
            copy->m_takenFrom.Hold(*this);
        return moved;
    }

private:
    // The record of a block moved here during a run that may still fail: the buffer it came
    // from (one reference while recorded).
    class TakenFrom : public ImObj_MoveTaken {
    public:
        explicit TakenFrom(_CImBuf& copy) : m_copy(copy) {}
        void Hold(_CImBuf& source) {
            source.AddRef();
            m_source = &source;
        }
        void EndRun(bool failed) override {
            _CImBuf* source = m_source;
            m_source = nullptr;
            if (!source)
                return;
            // A source that got a block of its own since keeps it; this copy keeps the moved one.
            if (failed && !source->m_data && !source->_IsNull())
                m_copy.HandBlockTo(*source);
            source->Release();
        }

    private:
        _CImBuf& m_copy;  // the buffer holding this record
        _CImBuf* m_source = nullptr;
    };

    // Gives this buffer's block to target (which holds none) and leaves this one empty.
    void HandBlockTo(_CImBuf& target) {
        target.m_data = m_data;
        target.m_size = m_size;
        m_data = nullptr;
        m_size = 0;
    }

    bool InRange(int index) { return !_IsNull() && index >= 0 && index < GetSize(); }

    unsigned char* m_data = nullptr;  // owned block from the tracked allocator
    int m_size = 0;
    TakenFrom m_takenFrom{*this};
};

// ---------------------------------------------------------------------------------------------
// The view: length bytes from offset in the parent, both stored as given and checked against
// the parent's current size at every access. A fresh view has no parent, offset -1, length 0.

class _CImSubBuf : public _CImBuf0 {
public:
    IMOBJ_DECLARE_CLASS(_CImSubBuf, _CImBuf0, IMOBJ_NS_OBJLIB)

    void Bind(const CImObj& parent, int offset, int length) {
        m_parent = parent;
        m_offset = offset;
        m_length = length;
    }

    int GetSize() override { return m_length; }
    // Null unless [offset, offset + length) lies inside the parent's bytes.
    unsigned char* GetData() override {
        if (_IsNull() || m_offset < 0 || m_length <= 0)
            return nullptr;
        int parentSize = m_parent->GetSize();
        if (m_offset >= parentSize || m_length > parentSize - m_offset)
            return nullptr;
        unsigned char* data = m_parent->GetData();
        return data ? data + m_offset : nullptr;
    }
    unsigned char GetAt(int index) override {
        unsigned char* data = At(index);
        return data ? *data : 0;
    }
    void SetAt(int index, unsigned char value) override {
        if (unsigned char* data = At(index))
            *data = value;
    }
    void Free() override {
        m_offset = 0;
        m_length = 0;
        m_parent.Clear();
    }
    void _Uninit() override {
        Free();
        _CImBuf0::_Uninit();
    }

private:
    unsigned char* At(int index) {
        if (_IsNull() || index < 0 || index >= GetSize())
            return nullptr;
        unsigned char* data = GetData();
        return data ? data + index : nullptr;
    }

    CImObT<IImBuf> m_parent;  // one reference
    int m_offset = -1;
    int m_length = 0;
};

CImObj _CImBuf0::SubBuf(int offset, int length) {
    if (_IsNull())
        return CImObj();
    CImObj view = ImObj_NewObject<_CImSubBuf>(ImObj_GetNulFetch());
    CImObT<_CImSubBuf> typed(view);
    if (typed.IsNotNull())
        typed->Bind(_ThisObj(), offset, length);
    return view;
}

}  // namespace

CImObj ImNew_Buf(int size, const void* src) {
    if (size <= 0)
        return CImObj();
    CImObj buf = ImObj_NewObject<_CImBuf>(ImObj_GetNulFetch());
    CImObT<_CImBuf> typed(buf);
    if (typed.IsNull() || !typed->Alloc(size, nullptr))
        return CImObj();
    if (src)
        typed->Write(src, size);
    return buf;
}
