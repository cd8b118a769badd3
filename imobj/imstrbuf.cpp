// The string builder.
#include "imobj/imclasses.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imstrbuf_i.h"
#include "imos/imlog_i.h"

#include <cstring>

namespace {

const char kStrSource[] = "imobj/imstr";

// Invariant: m_buf is {null, 0} or holds m_buf.m_len characters followed by a 0 byte.
class _CImStrBuf : public IImStrBuf {
public:
    IMOBJ_DECLARE_CLASS(_CImStrBuf, IImStrBuf, IMOBJ_NS_OBJLIB)

    ~_CImStrBuf() { Free(); }

    void Free() override { m_buf.Free(); }

    // The old content is gone even when the call fails. On success the length is count at once,
    // with every character 0, ready to be filled by SetAt or WriteAt.
    int Alloc(int count) override {
        Free();
        if (_IsNull()) {
            IMOS_ReportCheck("_IsNull()", kStrSource, 27);
            return 0;
        }
        if (!m_buf.Alloc(count)) {
            IMOS_ReportCheck("!m_buf.Alloc( Count )", kStrSource, 32);
            return 0;
        }
        // One byte more than count, to clear the terminator as well: for a count of 4, five bytes.
        std::memset(m_buf.m_data, 0, static_cast<size_t>(count) + 1);
        return 1;
    }

    IMPTR<char> GetPtr() override {
        return _IsNull() ? IMPTR<char>() : IMPTR<char>(m_buf.m_data, m_buf.m_len);
    }

    int GetLength() override { return _IsNull() ? 0 : m_buf.m_len; }

    char GetAt(int index) override { return _IsNull() ? 0 : m_buf[index]; }

    // The index equal to the length (the terminator) is refused, so the text stays terminated.
    int SetAt(int index, char c) override {
        if (_IsNull())
            return 0;
        m_buf.SetAt(index, c);
        // The result tells whether the builder was null, not whether the index was accepted.
        return 1;
    }

    int SetStr(IMPTR<char> text) override {
        if (_IsNull())
            return 0;
        // The text is cut at its first 0 byte. If nothing is left the builder is emptied and the
        // result is 0, which ImNew_StrBufFromText treats as a failure.
        int n = TextLength(text);
        if (n <= 0) {
            Free();
            return 0;
        }
        if (!m_buf.Assign(IMPTR<char>(text.m_data, n))) {
            IMOS_ReportCheck("m_buf.IsEmpty()", kStrSource, 105);
            return 0;
        }
        return 1;
    }

    void WriteAt(int pos, const char* src, int count) override {
        // A write that does not fit entirely is dropped whole, and the content never grows. Length
        // minus count is compared with pos so that pos + count can't overflow: with length 10 and
        // count 4, the last position accepted is 6.
        if (_IsNull() || !src || count <= 0 || pos < 0 || GetLength() - count < pos)
            return;
        // memmove, since src may point into this same buffer.
        std::memmove(m_buf.m_data + pos, src, static_cast<size_t>(count));
    }

    void ReadAt(int pos, IMPTR<char>& dest) override {
        // The sum is made in 64 bits so that a large pos can't wrap around. A range past the end
        // is not read in part: with length 10, pos 8 and room for 4, the sum is 12 and dest is
        // filled with zeros.
        if (!_IsNull() && static_cast<long long>(pos) + dest.m_len <= GetLength()) {
            if (!dest.IsEmpty() && pos >= 0)
                std::memcpy(dest.m_data, m_buf.m_data + pos, static_cast<size_t>(dest.m_len));
            return;
        }
        if (!dest.IsEmpty())
            std::memset(dest.m_data, 0, static_cast<size_t>(dest.m_len));
    }

    // With detach equal to 1 the block moves into the string and the builder ends empty; otherwise
    // the text is copied and the builder keeps its content. An empty builder gives a null handle.
    CImObj MakeStr(int detach) override {
        if (m_buf.m_len <= 0)
            return CImObj();
        IMSTR<char> text;
        if (detach == 1)
            text.Swap(m_buf);
        else if (!text.Assign(m_buf))
            return CImObj();
        return ImObj_CoreLib().NewStrAttach(text);  // a block not taken over is freed with text
    }

    // Takes text's block over as the content (no copy); a null builder leaves text alone.
    void Adopt(IMSTR<char>& text) {
        if (_IsNull())
            return;
        // Freed before the swap, so the caller's holder ends empty instead of receiving the old
        // content.
        m_buf.Free();
        m_buf.Swap(text);
    }

private:
    // Characters before the first 0 byte within the view.
    static int TextLength(IMPTR<char> text) {
        if (text.IsEmpty())
            return 0;
        // Bounded by the view's length, because a view need not be terminated.
        const void* zero = std::memchr(text.m_data, 0, static_cast<size_t>(text.m_len));
        return zero ? static_cast<int>(static_cast<const char*>(zero) - text.m_data) : text.m_len;
    }

    IMSTR<char> m_buf;
};

}  // namespace

// The builder class is local to this unit, so its id is given out through this function.
unsigned ImStrBuf_ClassId() { return _CImStrBuf::ClassId(); }

CImObj ImNew_StrBufSized(int count) {
    CImObTReleaser<_CImStrBuf>* b = ImObj_NewRaw<_CImStrBuf>(ImObj_GetNulFetch());
    // A count below 1 is not an error: it gives a builder with no buffer yet. On a failed
    // allocation the object is released by hand, as no handle holds it at this point.
    if (b && count >= 1 && !b->Alloc(count)) {
        b->Release();
        return CImObj();
    }
    return CImObj::Adopt(b);
}

CImObj ImNew_StrBufFromText(IMPTR<char> text) {
    CImObTReleaser<_CImStrBuf>* b = ImObj_NewRaw<_CImStrBuf>(ImObj_GetNulFetch());
    // Empty text ends here as well, with a null handle, unlike the sized form, which can give an
    // empty builder.
    if (b && !b->SetStr(text)) {
        b->Release();
        return CImObj();
    }
    return CImObj::Adopt(b);
}

CImObj ImNew_StrBufAdopting(IMSTR<char>& text) {
    CImObTReleaser<_CImStrBuf>* b = ImObj_NewRaw<_CImStrBuf>(ImObj_GetNulFetch());
    // If no builder could be made, text is not touched and the caller still owns its block.
    if (b)
        b->Adopt(text);
    return CImObj::Adopt(b);
}
