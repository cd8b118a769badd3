// The string object and the shared empty string.
#include "imobj/imstr.h"

#include "imobj/imclasses.h"
#include "imobj/imcorelib.h"
#include "imobj/imcorelib_i.h"
#include "imobj/imlist.h"
#include "imobj/imseq.h"
#include "imobj/imprint_i.h"
#include "imobj/imreport.h"
#include "imobj/imset_i.h"
#include "imos/imleak.h"
#include "imos/imlog_i.h"
#include "imos/imos_str.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>

namespace {

const char kStrSource[] = "imobj/imstr";

// A new string of the text through the core library's text path.
CImObj NewStr(IMPTR<char> text) { return CImObj(text); }

// A set view of a C string; {null, 0} for a null pointer.
IMPTR<char> SetOf(const char* chars) {
    // The cast is needed because the view type holds a non-const pointer; the length is counted
    // just for a non-null pointer.
    return IMPTR<char>(const_cast<char*>(chars), chars ? IM_RawStrLen(chars) : 0);
}

// A copy of text in a fresh holder; empty when it cannot be made.
bool CopyOf(IMPTR<char> text, IMSTR<char>& holder) { return holder.Assign(text) == 1; }

// Nodes of a piece list from a few blocks of kNodes nodes each, given back all at once when the
// arena ends: one allocation per kNodes pieces instead of one per piece. A freed node's storage
// is not reused. The list that uses the arena must end before it (declare the arena first).
class PieceArena final : public IMList<IMPTR<char>>::ImListAllocCallback {
public:
    using Node = IMList<IMPTR<char>>::Node;

    PieceArena() = default;
    PieceArena(const PieceArena&) = delete;
    PieceArena& operator=(const PieceArena&) = delete;
    ~PieceArena() {
        while (m_blocks) {
            Block* older = m_blocks->older;
            IM_FreeMemory(m_blocks);
            m_blocks = older;
        }
    }

    Node* AllocNode() override {
        if (!m_blocks || m_used == kNodes) {
            void* p = IM_AllocMemory(static_cast<unsigned>(sizeof(Block)), nullptr, 0, 0);
            if (!p)
                return nullptr;
            Block* block = static_cast<Block*>(p);
            block->older = m_blocks;
            m_blocks = block;
            m_used = 0;
        }
        return ::new (m_blocks->storage + sizeof(Node) * static_cast<size_t>(m_used++)) Node();
    }
    void FreeNode(Node* node) override {
        if (node)
            node->~Node();
    }

private:
    static constexpr int kNodes = 512;
    struct Block {
        Block* older;
        alignas(Node) unsigned char storage[sizeof(Node) * kNodes];  // nodes, made one by one
    };
    Block* m_blocks = nullptr;  // newest first
    int m_used = 0;             // nodes handed out from the newest block
};
// One field of ParseFields converted by its type letter.
CImObj ConvertField(IMPTR<char> piece, char letter) {
    CImObj value = NewStr(piece);
    if (value.IsEmptyStr())
        return value;
    // Fields shorter than the stack buffer are read from it; longer ones from a heap copy.
    char small[64];
    IMSTR<char> large;
    const char* text = small;
    if (piece.m_len < static_cast<int>(sizeof small)) {
        std::memcpy(small, piece.m_data, static_cast<size_t>(piece.m_len));
        small[piece.m_len] = 0;
    } else {
        if (!CopyOf(piece, large))
            return CImObj(0);
        text = large.m_data;
    }
    switch (letter) {
    case 'F':
    case 'f': {
        float f = 0;
        return std::sscanf(text, "%f", &f) == 1 ? CImObj(f) : CImObj(0);
    }
    case 'I':
    case 'i': {
        int i = 0;
        return std::sscanf(text, "%d", &i) == 1 ? CImObj(i) : CImObj(0);
    }
    case 'x': {
        unsigned x = 0;
        return std::sscanf(text, "0x%x", &x) == 1 ? CImObj(static_cast<int>(x)) : CImObj(0);
    }
    case 'S':
    case 's': return value;
    default: return CImObj(0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object operations

void _CImStr::_Uninit() {
    m_len = 0;
    FreeText();
    CImExtent::_Uninit();
}

int _CImStr::_Print(CImObj out, CImObjPrintArg& arg) {
    (void)arg;
    if (_IsNull()) {
        IMOS_ReportCheck("_IsNull()", kStrSource, 216);
        return 1;
    }
    ImObj_PrintLine(out, "<str(0x%p) '%s'>\n",
                    {CImObj(static_cast<void*>(this)), NewStr(GetPtr())});
    return 1;
}

CImObj _CImStr::_AttrGet(CImObj key) {
    if (key.IsStrType())
        ImObj_ReportMisuse("AttrGet", "a text key on a string reads character 0", kStrSource,
                           __LINE__);
    return CImObj(static_cast<int>(static_cast<signed char>(GetAt(key.GetInt()))));
}

CImObj _CImStr::_CopyObj(int) {
    // An empty string copies to a null handle, not to another empty string object. The depth
    // argument has no effect.
    if (IsEmpty())
        return CImObj();
    return NewStr(IMPTR<char>(m_text.m_data, m_len));
}

int _CImStr::_IsDataEqual(CImObj other) {
    // The other object is narrowed to the string class first; one that can't be converted is
    // simply unequal, not an error.
    CImObj narrowed = other.ConvertTo(IImStr::ClassId());
    if (narrowed.IsNull())
        return 0;
    return Compare(narrowed.GetStr()) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

int _CImStr::CompareWith(IMPTR<char> other, int (*cmp)(IMPTR<char>, IMPTR<char>)) {
    // A view whose first byte is 0 counts as having no text, however long it is. The empty cases
    // are settled here, so cmp gets two sides with text: empty against empty is 0, empty against
    // text is -1, text against empty is 1.
    bool otherHasText = !other.IsEmpty() && other.m_data[0] != 0;
    if (IsEmpty())
        return otherHasText ? -1 : 0;
    if (!otherHasText)
        return 1;
    return cmp(GetPtr(), other);
}

int _CImStr::Compare(IMPTR<char> other) { return CompareWith(other, IMOS_Strcmp); }

int _CImStr::CompareNoCase(IMPTR<char> other) { return CompareWith(other, IMOS_Stricmp); }

// Null and bufferless strings report 0, so callers may ask without checking first.
int _CImStr::GetLength() { return _IsNull() || m_text.IsEmpty() ? 0 : m_len; }

char _CImStr::GetAt(int index) {
    if (IsEmpty() || index < 0 || index >= m_text.m_len)
        return 0;
    return m_text.m_data[index];
}

// A null string counts as empty too, which is why the methods below test this one condition before
// touching the text.
int _CImStr::IsEmpty() { return !_IsNull() && GetLength() > 0 && !m_text.IsEmpty() ? 0 : 1; }

int _CImStr::Find(IMPTR<char> what, int start) {
    // A start equal to the length is refused like one beyond it.
    if (IsEmpty() || start < 0 || start >= GetLength())
        return -1;
    // The list of texts to look for ends with an empty view.
    const IMPTR<char> tags[] = {what, IMPTR<char>()};
    int r = IMOS_Find(Text().Mid(start), tags, nullptr, 0, nullptr);
    // The search runs on the part from start on, so its result is shifted back: looking for "c" in
    // "abcabc" from 3 finds 2 in the rest and returns 5. A negative result passes through
    // unchanged.
    return r < 0 ? r : start + r;
}

int _CImStr::FindChar(char ch, int start) {
    if (IsEmpty() || start < 0 || start >= GetLength())
        return -1;
    int r = IMOS_Find(Text().Mid(start), ch, 0);
    return r < 0 ? r : start + r;
}

// ---------------------------------------------------------------------------------------------
// Deriving new text

CImObj _CImStr::ChangeCase(int (*isAll)(IMPTR<char>), void (*change)(IMPTR<char>&)) {
    if (IsEmpty())
        return CImObj();
    // Text already in the wanted case returns this very object; sharing it is possible because the
    // text does not change once attached.
    if (isAll(Text()))
        return _ThisObj();
    IMSTR<char> copy;
    if (!CopyOf(Text(), copy))
        return CImObj();
    // The view refers to the copy's own block, so change works in place there and this string's
    // text stays as it was. The block is then handed to the new string without a second copy.
    IMPTR<char> view = copy;
    change(view);
    return ImObj_CoreLib().NewStrAttach(copy);
}

CImObj _CImStr::ToUpper() { return ChangeCase(IMOS_IsAllUpper, IMOS_ToUpper); }

CImObj _CImStr::ToLower() { return ChangeCase(IMOS_IsAllLower, IMOS_ToLower); }

CImObj _CImStr::Left(int n) {
    if (IsEmpty())
        return CImObj();
    return NewStr(Text().Mid(0, n));
}

CImObj _CImStr::Right(int n) {
    if (IsEmpty())
        return CImObj();
    int length = GetLength();
    // A negative or too large n means the whole text. For "hello" and n = 2 the view starts at 5 -
    // 2 = 3 and gives "lo".
    if (n < 0 || n > length)
        n = length;
    return NewStr(Text().Mid(length - n, n));
}

CImObj _CImStr::Mid(int start, int count) {
    int length = GetLength();
    if (IsEmpty() || start >= length)
        return CImObj();
    // The sum is made in 64 bits because a caller may pass a huge count to mean "the rest": start
    // 3 and INT_MAX would overflow an int. For "hello" that count is cut to 2.
    if (static_cast<long long>(start) + count > length)
        count = length - start;
    return NewStr(Text().Mid(start, count));
}

CImObj _CImStr::TrimWith(IMPTR<char> left, IMPTR<char> right) {
    if (IsEmpty())
        return CImObj();
    IMPTR<char> whole = GetPtr();
    IMPTR<char> trimmed = IMOS_Trim(Text(), left, right);
    // Text made up entirely of trimmed characters ends as a null handle.
    if (trimmed.IsEmpty())
        return CImObj();
    // The trimmed view lies in the same block, so an equal start and length prove that nothing was
    // cut, with no need to compare bytes.
    if (trimmed.m_data == whole.m_data && trimmed.m_len == whole.m_len)
        return _ThisObj();
    return NewStr(trimmed);
}

CImObj _CImStr::TrimLeft(const char* chars) { return TrimWith(SetOf(chars), IMPTR<char>()); }

CImObj _CImStr::TrimRight(const char* chars) { return TrimWith(IMPTR<char>(), SetOf(chars)); }

CImObj _CImStr::Trim(const char* chars) { return TrimWith(SetOf(chars), SetOf(chars)); }

// Splits the text into pieces with the separators kept among them, exchanges the separators found
// in what for their partners in with, and joins the result. For "a,b" with "," to ";" the pieces
// "a", "," and "b" become "a;b".
CImObj _CImStr::Replace(const IMPTR<char>* what, const IMPTR<char>* with) {
    if (IsEmpty() || !what || !with)
        return CImObj();
    IMList<IMPTR<char>> pieces;
    IMOS_Split(pieces, GetPtr(), what, IMOS_SPLIT_SEPS | IMOS_SPLIT_PIECES, 0, -1);
    if (pieces.IsEmpty())
        return _ThisObj();
    // When nothing was exchanged the object itself is returned and no joined text is built.
    if (IMOS_Replace(pieces, what, with, 0) <= 0)
        return _ThisObj();
    IImCoreLib& core = ImObj_CoreLib();
    return core.StrBufToStr(core.NewStrBufJoin(pieces), 1);
}

CImObj _CImStr::ReplaceChar(char from, char to) {
    if (IsEmpty())
        return CImObj();
    // Looks before copying, so text without the character costs no allocation.
    if (IMOS_Find(Text(), from, 1) < 0)
        return _ThisObj();
    IMSTR<char> copy;
    if (!CopyOf(Text(), copy))
        return CImObj();
    IMPTR<char> view = copy;
    IMOS_Replace(view, from, to);
    return ImObj_CoreLib().NewStrAttach(copy);
}

namespace {

// What the text path gives for piece, which lies in text (a string's text, which holds no 0
// byte, so such a piece is copied without a scan) or, as a separator, elsewhere.
CImObj PieceString(IMPTR<char> piece, IMPTR<char> text) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(piece.m_data);
    const uintptr_t textStart = reinterpret_cast<uintptr_t>(text.m_data);
    const bool inText = piece.m_data && piece.m_len >= 0 && start >= textStart &&
                        start - textStart + static_cast<uintptr_t>(piece.m_len) <=
                            static_cast<uintptr_t>(text.m_len);
    return ImNew_StrFromText(piece.m_data, piece.m_len < 0 ? 0 : piece.m_len, inText);
}

// The pieces of text as a new list of this library's own, one string per piece in order, each
// appended to the list's nodes directly (the core library's NewStrList, without a module lookup
// and a list lookup per piece); null when a string or a node cannot be made.
CImObj OwnStrList(IMList<IMPTR<char>>& pieces, IMPTR<char> text) {
    CImObj list = ImNew_List();
    CImObj keep;
    _CImList* target = _CImList::ListOf(list, keep);
    if (!target)
        return CImObj();
    for (auto pos = pieces.GetHeadPosition(); pos;) {
        const IMPTR<char> piece = pieces.GetNext(pos);
        CImObj s = PieceString(piece, text);
        const bool made = s.GetType() == IMOBJ_OBJ || piece.IsEmpty() || piece.m_data[0] == 0;
        if (!made || !target->AppendTaken(s))
            return CImObj();
    }
    return list;
}

}  // namespace

CImObj _CImStr::Split(const IMPTR<char>* separators, unsigned flags, int mode, int limit) {
    if (IsEmpty() || !separators)
        return CImObj();
    PieceArena arena;
    IMList<IMPTR<char>> pieces(&arena);
    // A piece node refused on the way leaves the pieces empty; that is no list of the text.
    const unsigned failures = ImAlloc_FailuresOnThread();
    const IMPTR<char> text = GetPtr();
    IMOS_Split(pieces, text, separators, flags, mode, limit);
    if (ImAlloc_FailuresOnThread() != failures)
        return CImObj();
    IImCoreLib& core = ImObj_CoreLib();
    return CImCoreLib::IsOwn(core) ? OwnStrList(pieces, text) : core.NewStrList(pieces);
}

CImObj _CImStr::ParseFields(IMPTR<char> types, IMPTR<char> separator) {
    IMPTR<char> source = m_text;
    if (source.IsEmpty() || separator.IsEmpty())
        return CImObj();
    const IMPTR<char> seps[] = {separator, IMPTR<char>(const_cast<char*>("\t"), 1), IMPTR<char>()};
    IMList<IMPTR<char>> pieces;
    IMOS_Split(pieces, source, seps, IMOS_SPLIT_PIECES | IMOS_SPLIT_TRIM, 1, -1);
    if (pieces.IsEmpty())
        return CImObj();
    int letters = 0;
    if (!types.IsEmpty())
        while (letters < types.m_len && types.m_data[letters] != 0)
            ++letters;
    if (letters < 1)
        return CImObj();
    auto pos = pieces.GetHeadPosition();
    if (letters == 1)
        return ConvertField(pieces.GetNext(pos), types.m_data[0]);
    int k = pieces.GetCount() < letters ? pieces.GetCount() : letters;
    CImObT<IImSet> set(ImObj_CoreLib().NewSet(k));
    IImSet* target = set.GetInterface();
    for (int i = 0; i < k; ++i)
        target->SetAt(i, ConvertField(pieces.GetNext(pos), types.m_data[i]));
    return set;
}

// ---------------------------------------------------------------------------------------------
// Filling

void _CImStr::AttachBuffer(IMSTR<char>& holder) {
    if (_IsNull())
        return;
    FreeText();
    m_text.Swap(holder);
    UpdateLength();
}

void _CImStr::UpdateLength() {
    m_len = 0;
    if (_IsNull() || m_text.IsEmpty())
        return;
    // The search is bounded by the buffer length and so needs no terminator. Six characters "ab",
    // 0, "cde" give a length of 2; with no 0 byte the whole buffer counts.
    const void* zero = std::memchr(m_text.m_data, 0, static_cast<size_t>(m_text.m_len));
    m_len = zero ? static_cast<int>(static_cast<const char*>(zero) - m_text.m_data) : m_text.m_len;
}

// ---------------------------------------------------------------------------------------------
// The shared empty string

CImNullStr::CImNullStr() {
    // Two 0 bytes: the one character of the text and its terminator.
    if (m_text.Alloc(1))
        m_text.m_data[0] = 0;
}

// Every empty text in the process shares this object, so one holder's Uninit must not close it
// for the others: the buffer stays until the library is unloaded.
void CImNullStr::_Uninit() {}

// ---------------------------------------------------------------------------------------------
// Factories

CImObj ImNew_StrAttach(IMSTR<char>& text) {
    // Empty text makes no object. Here, and when the object can't be made, the holder keeps what
    // it has; on success its block has moved into the new string.
    if (text.IsEmpty())
        return CImObj();
    CImObTReleaser<_CImStr>* s = ImObj_NewRaw<_CImStr>(ImObj_GetNulFetch());
    if (!s)
        return CImObj();
    s->AttachBuffer(text);
    return CImObj::Adopt(s);
}

CImObj ImNew_StrFromText(const char* text, int len, bool measured) {
    using Str = CImObTReleaser<_CImStr>;
    if (!text || len < 0)
        return CImObj();
    if (len == 0)
        return ImNew_EmptyStrHandle();
    if (!measured) {
        const void* zero = std::memchr(text, 0, static_cast<size_t>(len));
        if (zero)
            len = static_cast<int>(static_cast<const char*>(zero) - text);
    }
    if (len == 0)
        return CImObj();  // the text starts with its 0 byte
    // len <= INT32_MAX, so the sum stays far below the 32-bit limit of a block's size.
    const unsigned size = static_cast<unsigned>(sizeof(Str)) + static_cast<unsigned>(len) + 1;
    // From the census's blocks (a record in front while it is on), else from the pool when it
    // fits a bucket; freed by the object's operator delete either way.
    void* block = ImObj_HeapObjectNew(size, 0);
    if (!block) {
        ImObj_ReportObjCheck("p == NULL", 520);
        return CImObj();
    }
    Str* s = ::new (block) Str();  // a string has no _Init step of its own
    char* chars = reinterpret_cast<char*>(s + 1);
    std::memcpy(chars, text, static_cast<size_t>(len));
    chars[len] = 0;
    s->m_text.m_data = chars;
    s->m_text.m_len = len;
    s->m_len = len;
    s->m_inline = 1;
    return CImObj::Adopt(s);
}

CImObj ImNew_EmptyStrHandle() {
    CImObj s;
    // Handles to this object can come and go freely: its AddRef and Release don't count, so none
    // of them ends its life.
    s.SetPtr(&ImLoad_EmptyStr(), 1);
    return s;
}

const char* ImStr_KeptText(IImObj* p, int& len) {
    // Exactly the strings ImNew_StrFromText makes: the text right after the object.
    using Str = CImObTReleaser<_CImStr>;
    if (!p || typeid(*p) != typeid(Str))
        return nullptr;
    auto* s = static_cast<Str*>(p);
    if (s->_IsNull())
        return nullptr;
    const IMPTR<char> text = s->_CImStr::GetPtr();
    if (text.m_data != reinterpret_cast<const char*>(s + 1) || text.m_len <= 0)
        return nullptr;
    len = text.m_len;
    return text.m_data;
}
