// Text views and holders, the C-string helpers and the text functions: bounds of views, the
// holder contract, comparison, search, trimming, splitting, joining and list replacement.
//
// Inputs are copied into exactly sized, unterminated heap blocks (Bytes), so that a read past a
// view's length is caught by AddressSanitizer instead of hitting a terminator by luck.
#include "support/recording_log.h"

#include "imos/imos_str.h"
#include "imos/imos_testhooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Ptr = IMPTR<char>;
using PieceList = IMList<IMPTR<char>>;

// An exactly sized heap copy of some bytes, without a terminator.
class Bytes {
public:
    // A default Bytes owns no block, so its View() is {null, 0}. That differs from Bytes(""),
    // whose view is empty but has a non-null pointer; the tests use the two to tell an absent text
    // from an empty one.
    Bytes() = default;
    // Even an empty text gets its own (zero-sized) block: a non-null, empty view.
    explicit Bytes(const std::string& s)
        : m_buf(new char[s.size()]), m_size(static_cast<int>(s.size())) {
        // The length comes from the std::string and not from a terminator, so embedded 0 bytes are
        // copied as well. Test rows must build such strings with an explicit size, since a bare
        // literal would stop at its first 0.
        std::memcpy(m_buf.get(), s.data(), s.size());
    }
    // The view borrows the block, so the Bytes object has to live as long as any view of it is
    // read. A temporary is good only until the end of the full expression that creates it.
    Ptr View() const { return Ptr(m_buf.get(), m_size); }
    // A const Bytes still hands out a writable pointer, because constness of the unique_ptr does
    // not extend to what it points at. The in-place conversions and IMOS_TrimFloat need that write
    // access.
    char* Data() const { return m_buf.get(); }
    // Returns the whole block whatever 0 bytes it contains, which lets a test see what an in-place
    // function did to the bytes after an embedded 0.
    std::string Str() const { return std::string(m_buf.get(), static_cast<size_t>(m_size)); }

private:
    std::unique_ptr<char[]> m_buf;
    int m_size = 0;
};

// A pattern list (ended by {null, 0}) whose entries are exactly sized copies.
class Patterns {
public:
    Patterns(std::initializer_list<std::string> items)
        : Patterns(std::vector<std::string>(items)) {}
    explicit Patterns(const std::vector<std::string>& items) {
        // All blocks are made before the views are taken. Each Bytes sits behind its own
        // unique_ptr, so growing m_items moves only the pointers and the texts stay where they
        // are.
        for (const std::string& s : items)
            m_items.emplace_back(new Bytes(s));
        for (const auto& b : m_items)
            m_views.push_back(b->View());
        // The closing {null, 0} entry ends the list. An entry of length 0 ends it as well, so ""
        // cannot serve as a pattern; rows that want an entry whose text is empty use a single 0
        // byte of length 1 instead.
        m_views.push_back(Ptr());
    }
    const Ptr* List() const { return m_views.data(); }
    const Ptr& operator[](size_t i) const { return m_views[i]; }

private:
    std::vector<std::unique_ptr<Bytes>> m_items;
    // These views point into the blocks owned by m_items, so neither vector may be changed without
    // the other, and a result that refers to a pattern is valid only while the Patterns object
    // lives.
    std::vector<Ptr> m_views;
};

std::string Str(Ptr v) {
    // The emptiness check has to come first: a negative m_len cast to size_t would become a huge
    // size, and a view may have null data with a nonzero length. Otherwise all m_len bytes are
    // taken, embedded zeros included.
    return v.IsEmpty() ? std::string() : std::string(v.m_data, static_cast<size_t>(v.m_len));
}

std::vector<std::string> Pieces(PieceList& list) {
    std::vector<std::string> out;
    // GetNext returns the entry at pos and moves pos on to the next one; pos becomes null after
    // the tail and ends the loop.
    for (auto pos = list.GetHeadPosition(); pos;)
        out.push_back(Str(list.GetNext(pos)));
    return out;
}

// True when v is empty or lies wholly inside within.
bool Inside(Ptr v, Ptr within) {
    // An empty view passes because its pointer may be null and would say nothing about the
    // position.
    if (v.IsEmpty())
        return true;
    // The lengths are compared before the subtraction is used, so within.m_len - v.m_len is not
    // negative. For a text of 5 bytes a view at offset 2 may have 3 bytes (2 <= 2) but not 4 (2 <=
    // 1 is false).
    return v.m_data >= within.m_data && v.m_len <= within.m_len &&
           v.m_data - within.m_data <= within.m_len - v.m_len;
}

void Fill(PieceList& list, const std::vector<Ptr>& views) {
    // Removes old entries first, so a test can refill a list. Only the views are stored, and the
    // texts behind them have to outlive the list's use.
    list.RemoveAll();
    for (const Ptr& v : views)
        list.AddTail(v);
}

// ---------------------------------------------------------------------------------------------
// Views

TEST(StrView, CStringConstructionCountsToTheTerminator) {
    // The array continues after its inner 0, so a constructor that used the array size would
    // report 8 elements where 3 are expected.
    const char text[] = "abc\0def";
    Ptr v(text);
    EXPECT_EQ(v.m_data, text);
    EXPECT_EQ(v.m_len, 3);
    Ptr none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.m_data, nullptr);
    EXPECT_EQ(none.m_len, 0);
}

TEST(StrView, EmptinessTreatsNullAndNonPositiveLengthsAlike) {
    // The rows show why code should ask IsEmpty() and GetLength() and not read m_len: the raw
    // field may be negative, or positive beside a null pointer, and both count as an empty view of
    // length 0.
    char c = 'x';
    struct Row {
        Ptr v;
        int empty;
        int length;
        const char* why;
    } rows[] = {
        {Ptr(), 1, 0, "default view"},
        {Ptr(nullptr, 5), 1, 0, "null data with a length"},
        {Ptr(&c, 0), 1, 0, "data with length 0"},
        {Ptr(&c, -3), 1, 0, "negative length reads as 0"},
        {Ptr(&c, 1), 0, 1, "one element"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(r.v.IsEmpty(), r.empty);
        EXPECT_EQ(r.v.GetLength(), r.length);
    }
}

TEST(StrView, OutOfRangeReadsGiveTheSharedZeroElement) {
    Bytes b("abc");
    Ptr v = b.View();
    EXPECT_EQ(&v[1], b.Data() + 1) << "in range reads the element itself";
    EXPECT_EQ(v[2], 'c');
    // Comparing addresses and not only values shows that an index outside the view refers to one
    // common element. b has no terminator, so reading the byte at index 3 of its block would be
    // out of bounds and not a 0 by luck.
    const char* zero = &v[3];
    EXPECT_EQ(*zero, 0);
    EXPECT_EQ(&v[-1], zero);
    EXPECT_EQ(&v[INT_MAX], zero);
    EXPECT_EQ(&Ptr()[0], zero) << "a null view reads the same zero element";
    // Each element type has a zero element of its own, and a wide view returns the same one for
    // each index outside its range.
    EXPECT_EQ(&IMPTR<wchar_t>()[0], &IMPTR<wchar_t>()[7]);
    EXPECT_EQ(IMPTR<wchar_t>()[0], L'\0');
}

TEST(StrView, WritesOutsideTheViewAreSkipped) {
    // The brackets are guard bytes: v covers only abc, so index -1 is the opening bracket and
    // index 3 the closing one. A write that slipped past the bounds check would change the string
    // compared below.
    char buf[] = "[abc]";
    Ptr v(buf + 1, 3);
    v.SetAt(-1, '!');
    v.SetAt(3, '!');
    v.SetAt(INT_MIN, '!');
    Ptr().SetAt(0, '!');
    EXPECT_STREQ(buf, "[abc]");
    // SetAt must not store through the element that operator[] returns for a bad index. That
    // element is shared, so a single stray write would change what out-of-range reads give for
    // other views too.
    EXPECT_EQ(v[3], 0) << "the zero element stays zero";
    v.SetAt(1, 'B');
    EXPECT_STREQ(buf, "[aBc]");
}

TEST(StrView, MidFollowsTheSubViewRule) {
    Bytes b("hello");
    Ptr v = b.View();
    // A start from 0 to the length is accepted, with a count of -1 or one that fits in the rest.
    // The count has to be compared with length - start: for start 1 and INT_MAX the test INT_MAX
    // <= 4 fails cleanly, while 1 + INT_MAX would overflow.
    struct Row {
        int start, count;
        int offset;  // -1: {null, 0}
        int length;
        const char* why;
    } rows[] = {
        {0, -1, 0, 5, "count -1 runs to the end"},
        {1, 3, 1, 3, "inner piece"},
        {5, -1, 5, 0, "start at the end gives an empty view past the last element"},
        {5, 0, 5, 0, "zero count at the end"},
        {2, 0, 2, 0, "zero count inside"},
        {6, -1, -1, 0, "start past the end"},
        {-1, 2, -1, 0, "negative start"},
        {2, -2, -1, 0, "count below -1"},
        {2, 4, -1, 0, "start + count past the end"},
        {1, INT_MAX, -1, 0, "huge count does not overflow"},
        {INT_MAX, -1, -1, 0, "huge start"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Ptr m = v.Mid(r.start, r.count);
        // Two kinds of empty result are told apart here: a valid request for zero elements keeps
        // its position and a non-null pointer, whereas a request that breaks the rule gives {null,
        // 0}.
        if (r.offset < 0) {
            EXPECT_EQ(m.m_data, nullptr);
        } else {
            EXPECT_EQ(m.m_data, b.Data() + r.offset);
        }
        EXPECT_EQ(m.m_len, r.length);
    }
    // An empty source is an exception to the start rule. Start 0 equals its length and would be
    // accepted in a non-empty view, but here the result is {null, 0} even if the source pointer is
    // not null.
    EXPECT_EQ(Ptr().Mid(0).m_data, nullptr) << "an empty source has no sub-views";
    EXPECT_EQ(Ptr(b.Data(), 0).Mid(0, 0).m_data, nullptr);
}

TEST(StrView, SubTakesInclusiveEndsInsideTheView) {
    // The last pointer names the final element itself and not the one after it, so buf + 2 to buf
    // + 4 is the 3 bytes "ell". With the brackets around the text, pointers just before and just
    // after the view can be formed and must be refused.
    char buf[] = "[hello]";
    Ptr v(buf + 1, 5);
    char other[] = "xyz";
    struct Row {
        const char* first;
        const char* last;
        const char* expect;  // null: {null, 0}
        const char* why;
    } rows[] = {
        {nullptr, nullptr, "hello", "null ends are the view's ends"},
        {buf + 2, buf + 4, "ell", "inner range"},
        {buf + 3, nullptr, "llo", "null last is the last element"},
        {nullptr, buf + 1, "h", "one element"},
        {buf + 4, buf + 2, nullptr, "last before first"},
        {buf, buf + 2, nullptr, "first before the view"},
        {buf + 2, buf + 6, nullptr, "last past the view"},
        {other, other + 1, nullptr, "pointers into another array"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Ptr s = v.Sub(r.first, r.last);
        if (r.expect == nullptr) {
            EXPECT_EQ(s.m_data, nullptr);
            EXPECT_EQ(s.m_len, 0);
        } else {
            EXPECT_EQ(Str(s), r.expect);
            EXPECT_TRUE(Inside(s, v));
        }
    }
    EXPECT_EQ(Ptr().Sub(nullptr, nullptr).m_data, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Holders

template <class T>
void ExpectTerminated(const IMSTR<T>& s) {
    // A holder is either {null, 0} or owns a block of m_len + 1 elements whose last one is 0. The
    // ASSERT leaves only this helper, which is enough to keep the next line from reading through a
    // null pointer.
    if (s.m_len == 0) {
        EXPECT_EQ(s.m_data, nullptr);
    } else {
        ASSERT_NE(s.m_data, nullptr);
        EXPECT_EQ(s.m_data[s.m_len], T(0));
    }
}

// The cast to the base view selects the other Str overload. Without it the call would pick this
// function again and recurse without end.
std::string Str(const IMSTR<char>& s) { return Str(static_cast<const Ptr&>(s)); }

TEST(StrHolder, AllocSizesAndTerminates) {
    IMSTR<char> s;
    EXPECT_EQ(s.Alloc(3), 1);
    EXPECT_EQ(s.m_len, 3);
    ExpectTerminated(s);
    // The return value 0 does not by itself mean that memory ran out: a request for nothing also
    // gives 0. In either case the old block is gone and the holder is {null, 0}.
    EXPECT_EQ(s.Alloc(0), 0) << "n <= 0 frees and reports 0";
    EXPECT_EQ(s.m_data, nullptr);
    EXPECT_EQ(s.Alloc(-5), 0);
    EXPECT_EQ(s.m_len, 0);

    IMSTR<wchar_t> w;
    // With the terminator this asks for 2^31 elements, that is 2^32 bytes for a 2-byte wchar_t or
    // 2^33 for a 4-byte one. Cut to 32 bits both are 0, so an unchecked product would yield a tiny
    // block that claims a huge length.
    EXPECT_EQ(w.Alloc(INT_MAX), 0)
        << "a size beyond the allocator's 32 bits is refused, not wrapped";
    EXPECT_EQ(w.m_data, nullptr);
    EXPECT_EQ(w.Alloc(2), 1);
    ExpectTerminated(w);
}

TEST(StrHolder, FailedAllocLeavesTheHolderEmpty) {
    IMSTR<char> s;
    ASSERT_EQ(s.Assign(Ptr("old")), 1);
    // An argument of 0 makes the next allocation fail and -1 turns the failures off again. The
    // reset directly follows the call under test, so that later allocations work normally.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(s.Alloc(4), 0);
    IMOS_FailAllocAfter(-1);
    // The old text is not restored after the failure: Alloc gives up the previous block, so a
    // caller that still needs it must keep a copy.
    EXPECT_EQ(s.m_data, nullptr);
    EXPECT_EQ(s.m_len, 0);
}

TEST(StrHolder, AssignCopiesEveryElement) {
    Bytes b(std::string("a\0b", 3));
    IMSTR<char> s;
    EXPECT_EQ(s.Assign(b.View()), 1);
    // The holder has its own block, so it stays valid after the source is gone.
    EXPECT_NE(s.m_data, b.Data());
    EXPECT_EQ(Str(s), std::string("a\0b", 3)) << "embedded 0 bytes are copied too";
    ExpectTerminated(s);

    EXPECT_EQ(s.Assign(Ptr()), 0) << "an empty source empties the holder";
    EXPECT_EQ(s.m_data, nullptr);
}

TEST(StrHolder, AssignFromItsOwnBlock) {
    IMSTR<char> s;
    s.Assign(Ptr("hello"));
    // The source is a piece of the block the holder is about to replace. Assign has to copy "ell"
    // into the new block before it frees the old one, or it would read released memory.
    EXPECT_EQ(s.Assign(s.Mid(1, 3)), 1);
    EXPECT_EQ(Str(s), "ell");
    ExpectTerminated(s);
    IMSTR<char>& alias = s;
    s = alias;  // self-assignment keeps the text
    EXPECT_EQ(Str(s), "ell");
}

TEST(StrHolder, FailedAssignLeavesTheHolderEmpty) {
    IMSTR<char> s;
    s.Assign(Ptr("old"));
    IMOS_FailAllocAfter(0);
    // Unlike a failed Append, a failed Assign does not fall back to the previous text: neither
    // "old" nor "new" is left.
    EXPECT_EQ(s.Assign(Ptr("new")), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(s.m_data, nullptr);
}

TEST(StrHolder, CopiesAreDeepAndMovesHandOver) {
    IMSTR<char> a;
    a.Assign(Ptr("abc"));
    IMSTR<char> b(a);
    EXPECT_NE(b.m_data, a.m_data);
    EXPECT_EQ(Str(b), "abc");
    // The remembered address shows that moving passes on the same block, from a to c to b, without
    // a new allocation. The source must end as {null, 0}, because otherwise two holders would free
    // one block. Moving into b also replaces the copy b held.
    char* block = a.m_data;
    IMSTR<char> c(std::move(a));
    EXPECT_EQ(c.m_data, block);
    EXPECT_EQ(a.m_data, nullptr);
    b = std::move(c);
    EXPECT_EQ(b.m_data, block);
    EXPECT_EQ(c.m_data, nullptr);
    IMSTR<char> d;
    d = b;
    EXPECT_EQ(Str(d), "abc");
    EXPECT_NE(d.m_data, b.m_data);
}

TEST(StrHolder, AppendJoinsTheTextsUpToTheirFirstZero) {
    // Append treats both sides as texts that end at their first 0, whereas Assign copies each
    // byte. So "a", 0, "b" plus "cd" gives "acd" with length 3, and what followed the 0 in the
    // holder is lost.
    struct Row {
        std::string head, tail, expect;
        const char* why;
    } rows[] = {
        {"ab", "cd", "abcd", "plain join"},
        {"", "cd", "cd", "empty holder"},
        {std::string("a\0b", 3), "cd", "acd", "the holder's text ends at its 0"},
        {"ab", std::string("c\0d", 3), "abc", "the tail's text ends at its 0"},
        {"ab", std::string("\0cd", 3), "ab", "a tail whose text is empty still rebuilds the text"},
        {std::string("\0x", 2), std::string("\0y", 2), "", "both texts empty: {null, 0}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        IMSTR<char> s;
        s.Assign(Bytes(r.head).View());
        Bytes tail(r.tail);
        // The result is 1 even when both texts are empty and the holder ends as {null, 0}. Success
        // means that no allocation failed, not that there is text.
        EXPECT_EQ(s.Append(tail.View()), 1);
        EXPECT_EQ(Str(s), r.expect);
        ExpectTerminated(s);
    }
}

TEST(StrHolder, AppendOfAnEmptyViewChangesNothing) {
    IMSTR<char> s;
    s.Assign(Bytes(std::string("a\0b", 3)).View());
    char* block = s.m_data;
    // An empty view is a true no-op: the block, the length 3 and the byte after the embedded 0 all
    // survive. A non-empty view whose text is empty is different, since it rebuilds the holder and
    // cuts it at its first 0.
    EXPECT_EQ(s.Append(Ptr()), 1);
    EXPECT_EQ(s.m_data, block);
    EXPECT_EQ(s.m_len, 3);
}

TEST(StrHolder, AppendOfItselfAndFailure) {
    IMSTR<char> s;
    s.Assign(Ptr("ab"));
    EXPECT_EQ(s.Append(s), 1) << "the tail views the old block, which must outlive the copy";
    EXPECT_EQ(Str(s), "abab");

    char* block = s.m_data;
    // Append builds the joined text in a new block and lets go of the old one only once that has
    // succeeded. The unchanged address and text after the forced failure depend on this order.
    IMOS_FailAllocAfter(0);
    EXPECT_EQ(s.Append(Ptr("cd")), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(s.m_data, block) << "a failed append keeps the old text";
    EXPECT_EQ(Str(s), "abab");
}

TEST(StrHolder, DetachSwapAndFree) {
    IMSTR<char> a, b;
    a.Assign(Ptr("one"));
    b.Assign(Ptr("two"));
    a.Swap(b);
    EXPECT_EQ(Str(a), "two");
    EXPECT_EQ(Str(b), "one");

    // Detach gives the block to the caller, who then has to release it with IM_FreeMemory. The
    // length is not handed over, so the terminator is all that marks the end of the detached text.
    char* block = a.Detach();
    EXPECT_EQ(a.m_data, nullptr);
    EXPECT_EQ(a.m_len, 0);
    EXPECT_STREQ(block, "two");
    IM_FreeMemory(block);

    // The A form frees a char holder and the W form a wchar_t one. Both reset the holder to {null,
    // 0}, which is what makes a second call harmless.
    IMOS_FreeStrA(b);
    EXPECT_EQ(b.m_data, nullptr);
    EXPECT_EQ(b.m_len, 0);
    IMSTR<wchar_t> w;
    w.Alloc(4);
    IMOS_FreeStrW(w);
    EXPECT_EQ(w.m_data, nullptr);
    IMOS_FreeStrW(w);  // freeing an empty holder is harmless
}

// ---------------------------------------------------------------------------------------------
// C strings and the empty view

TEST(StrCString, HelpersAndTheEmptyView) {
    EXPECT_EQ(IM_RawStrLen(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(IM_RawStrLen(""), 0);
    EXPECT_EQ(IM_RawStrLen("ab\0c"), 2);
    EXPECT_EQ(IM_RawStrLen(static_cast<const wchar_t*>(nullptr)), 0);
    EXPECT_EQ(IM_RawStrLen(L"wide"), 4);

    // NULLPTRA is empty but its pointer is not null, so it can be told from a default view by
    // address. The list replacement tests use this to recognise an entry that was replaced by
    // nothing.
    EXPECT_EQ(NULLPTRA.m_data, IM_GetNullStr()) << "one static empty string";
    EXPECT_EQ(NULLPTRA.m_len, 0);
    EXPECT_EQ(NULLPTRA.IsEmpty(), 1);
    EXPECT_STREQ(IM_GetNullStr(), "");

    EXPECT_EQ(IM_IsNullStr(nullptr), 1);
    EXPECT_EQ(IM_IsNullStr(""), 1);
    EXPECT_EQ(IM_IsNullStr("a"), 0);
    const char* text = "x";
    // A non-null string comes back as the same pointer and not as a copy, so its lifetime remains
    // that of the argument. Null is replaced by the shared empty string, which must not be freed.
    EXPECT_EQ(IM_GetSafeStr(text), text);
    EXPECT_EQ(IM_GetSafeStr(nullptr), IM_GetNullStr());
}

// ---------------------------------------------------------------------------------------------
// Characters and case

TEST(StrCase, CharacterMappingTouchesOnlyAsciiLetters) {
    // The loop counts in int because a char counter could not hold the bound 256. Upper and lower
    // case letters are 32 apart in ASCII ('A' is 65 and 'a' is 97), and bytes from 0x80 up have to
    // come back unchanged whatever the locale.
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const char lower = (i >= 'A' && i <= 'Z') ? static_cast<char>(i + 32) : c;
        const char upper = (i >= 'a' && i <= 'z') ? static_cast<char>(i - 32) : c;
        EXPECT_EQ(IMOS_ToLower(c), lower) << i;
        EXPECT_EQ(IMOS_ToUpper(c), upper) << i;
    }
}

TEST(StrCase, InPlaceConversionCoversEveryByte) {
    // The 0 in the middle is followed by letters of both cases and by 0xC4, so the test shows that
    // the conversion runs by length and leaves the non-ASCII byte alone.
    Bytes b(std::string("aB\0Z\xC4q", 6));
    Ptr v = b.View();
    IMOS_ToLower(v);
    EXPECT_EQ(b.Str(), std::string("ab\0z\xC4q", 6))
        << "bytes after an embedded 0 are converted too";
    IMOS_ToUpper(v);
    EXPECT_EQ(b.Str(), std::string("AB\0Z\xC4Q", 6));

    // This view has a valid-looking pointer but length 0. The conversion has to go by the length
    // alone, because a write here would change the empty string that other code shares.
    Ptr empty = NULLPTRA;  // points at the static empty string: must not be written
    IMOS_ToUpper(empty);
    Ptr null;
    IMOS_ToLower(null);
    EXPECT_STREQ(IM_GetNullStr(), "");
}

TEST(StrCase, AllLowerAllUpper) {
    // The functions answer "contains no letter of the other case" and not "contains letters of
    // this case". That is why a text without ASCII letters, or an empty one, gives 1 for both.
    struct Row {
        std::string s;
        int lower, upper;
        const char* why;
    } rows[] = {
        {"abc1", 1, 0, "lower letters and a digit"},
        {"ABC1", 0, 1, "upper letters"},
        {"", 1, 1, "empty is all of both"},
        {"12 \xC3\x89", 1, 1, "no ASCII letters"},
        {std::string("ab\0C", 4), 0, 0, "a letter after an embedded 0 counts"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes b(r.s);
        EXPECT_EQ(IMOS_IsAllLower(b.View()), r.lower);
        EXPECT_EQ(IMOS_IsAllUpper(b.View()), r.upper);
    }
}

TEST(StrCase, IsMatchLooksAtTheSetsText) {
    struct Row {
        char c;
        std::string set;
        int len;  // -1: the whole set
        int expect;
        const char* why;
    } rows[] = {
        {'b', "abc", -1, 1, "in the set"},
        {'d', "abc", -1, 0, "not in the set"},
        {'c', std::string("ab\0c", 4), -1, 0, "the set ends at its 0 byte"},
        {'\0', std::string("a\0", 2), -1, 0, "0 is never in a set"},
        {'c', "abc", 2, 0, "only len bytes of the set"},
        {'a', "", -1, 0, "empty set"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes b(r.set);
        Ptr set = b.View();
        // Shortening only the length leaves the third byte in the block, so a match function that
        // ignored m_len would still find 'c' there and fail the row.
        if (r.len >= 0)
            set.m_len = r.len;
        EXPECT_EQ(IMOS_IsMatch(r.c, set), r.expect);
    }
}

TEST(StrCase, ByteReplaceCountsAndWritesInPlace) {
    Bytes b(std::string("a.b\0.c", 6));
    Ptr v = b.View();
    // The return value is the number of bytes changed and the change happens in the viewed memory.
    // The view's length does not change, so the '.' after the embedded 0 is reached and counted
    // too.
    EXPECT_EQ(IMOS_Replace(v, '.', '/'), 2);
    EXPECT_EQ(b.Str(), std::string("a/b\0/c", 6));
    EXPECT_EQ(IMOS_Replace(v, '\0', ' '), 1) << "embedded 0 bytes are bytes like any other";
    EXPECT_EQ(b.Str(), "a/b /c");
    Ptr empty;
    EXPECT_EQ(IMOS_Replace(empty, 'a', 'b'), 0);
}

TEST(StrCase, PtrAToBufCopiesAndTerminates) {
    // The size includes room for the terminator: at most size - 1 bytes are copied and the return
    // value leaves the terminator out. With "abc" and size 3 the buffer receives "ab" and a 0, and
    // the result is 2.
    struct Row {
        std::string s;
        int size;
        int expectCount;
        std::string expect;  // buffer contents up to and including the terminator
        const char* why;
    } rows[] = {
        {"abc", 10, 3, std::string("abc\0", 4), "fits"},
        {"abc", 4, 3, std::string("abc\0", 4), "exactly fits with the terminator"},
        {"abc", 3, 2, std::string("ab\0", 3), "cut to size - 1"},
        {"abc", 1, 0, std::string("\0", 1), "room for the terminator only"},
        {"", 5, 0, std::string("\0", 1), "empty view writes an empty string"},
        {std::string("a\0b", 3), 8, 3, std::string("a\0b\0", 4), "embedded 0 copied"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes s(r.s);
        std::unique_ptr<char[]> buf(new char[static_cast<size_t>(r.size)]);
        // The buffer is filled with '#' so that a forgotten terminator shows up in the comparison,
        // and it has exactly r.size bytes so that AddressSanitizer catches a write beyond it.
        std::memset(buf.get(), '#', static_cast<size_t>(r.size));
        EXPECT_EQ(IMOS_PtrAToBuf(s.View(), buf.get(), r.size), r.expectCount);
        EXPECT_EQ(std::string(buf.get(), r.expect.size()), r.expect);
    }
    char guard[2] = {'#', '#'};
    // With no room at all even the terminator is left out, so after a size of 0 or less the buffer
    // cannot be read as a string. The result 0 looks the same as for an empty text.
    EXPECT_EQ(IMOS_PtrAToBuf(Ptr("abc"), guard, 0), 0) << "size 0 writes nothing";
    EXPECT_EQ(IMOS_PtrAToBuf(Ptr("abc"), guard, -4), 0);
    EXPECT_EQ(guard[0], '#');
    EXPECT_EQ(IMOS_PtrAToBuf(Ptr("abc"), nullptr, 10), 0);
}

// ---------------------------------------------------------------------------------------------
// Comparison

// An absent view in a table row.
const std::string kNull = std::string("\x01null\x01", 6);

// Turns the marker into a Bytes without a block, which gives the {null, 0} view, while "" gives an
// empty view with a pointer. The marker is needed because std::string has no null value of its
// own.
Bytes Make(const std::string& s) { return s == kNull ? Bytes() : Bytes(s); }

TEST(StrCompare, Table) {
    // For "a" against "a" followed by 0xC3, the first text ends and reads as 0 while the other
    // byte is -61 as a signed char, so the shorter text is the greater one. For "a[" and "A{" the
    // plain order is decided by 97 > 65, but after folding by 91 < 123, which turns the sign
    // round.
    struct Row {
        std::string a, b;
        int cmp, icmp;
        const char* why;
    } rows[] = {
        {kNull, "", 0, 0, "null and empty are the same"},
        {"a", kNull, 1, 1, "any text after null"},
        {kNull, "a", -1, -1, "null before any text"},
        {"B", "a", -1, 1, "case matters unless folded"},
        {"\xC3", "A", -1, -1, "bytes compare signed: 0xC3 before A"},
        {"\x80", "\x7F", -1, -1, "0x80 is the smallest byte"},
        {"ab", "abc", -1, -1, "a prefix sorts first"},
        {"a", "a\xC3", 1, 1,
         "unless the longer text goes on with a byte below 0: the end reads as 0"},
        {"abc", "ab", 1, 1, "the longer text sorts after its prefix"},
        {"abd", "abc", 1, 1, "last byte decides"},
        {"abc", "abd", -1, -1, "last byte decides, other way"},
        {"abc", "abc", 0, 0, "equal"},
        {"ABC", "abc", -1, 0, "fold equal"},
        {"a[", "A{", 1, -1, "only letters fold: [ sorts below {"},
        {"axc", "ayc", -1, -1, "difference in the middle"},
        {std::string("a\0", 2), "a", 0, 0, "a trailing 0 equals the end of a view"},
        {std::string("a\0x", 3), std::string("a\0y", 3), -1, -1,
         "the byte just after a shared 0 is still compared"},
        {std::string("a\0xq", 4), std::string("a\0xz", 4), 0, 0, "nothing after that byte is"},
        {"x", "y", -1, -1, "single bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes a = Make(r.a), b = Make(r.b);
        // The results are compared with exact values, so the functions must return -1, 0 or 1 and
        // not a byte difference.
        EXPECT_EQ(IMOS_Strcmp(a.View(), b.View()), r.cmp);
        EXPECT_EQ(IMOS_Stricmp(a.View(), b.View()), r.icmp);
        // Swapping the arguments must flip the sign exactly. Sorting depends on this, and a
        // comparison that handled the end of only one side would break it.
        EXPECT_EQ(IMOS_Strcmp(b.View(), a.View()), -r.cmp) << "swapped";
        EXPECT_EQ(IMOS_Stricmp(b.View(), a.View()), -r.icmp) << "swapped";
    }
}

TEST(StrCompare, OnlyLenBytesAreRead) {
    // The 2-byte view lies over a block that goes on with 'c'. A comparison that looked one byte
    // too far would find "abc" and report a difference from "ab", or equality with the full view.
    Bytes abc("abc");
    Ptr ab(abc.Data(), 2);
    EXPECT_EQ(IMOS_Strcmp(ab, Ptr("ab")), 0);
    EXPECT_EQ(IMOS_Strcmp(ab, abc.View()), -1);
    EXPECT_EQ(IMOS_Strcmp(abc.View(), abc.View()), 0) << "the same view";
    EXPECT_EQ(IMOS_Stricmp(Ptr(abc.Data(), -1), Ptr()), 0) << "negative length is empty";
}

TEST(StrCompare, AgreesWithSignedStrcmpOnPlainTexts) {
    // Without embedded 0 bytes the order is that of terminated texts compared as signed bytes:
    // a prefix sorts first unless the longer text goes on with a byte of 0x80-0xFF, which is
    // below the terminator. An empty text sorts before every other one.
    const std::vector<std::string> words = {"",       "a",        "A",     "ab",   "abc",  "abd",
                                            "b",      "\xC3\xA9", "\xC3",  "Z",    "z",    "zz",
                                            "aB",     "\x7F",     "\x80",  "0",    "a b",  "ab ",
                                            "ab\xC3", "\xFF\xFF", "abcde", "ABCD", "abcd", "Ab"};
    auto reference = [](const std::string& a, const std::string& b, bool fold) {
        // Empty texts are settled before any keys are built. With keys alone, the terminator 0 of
        // an empty text would sort after a text starting with 0xC3, which is negative as a signed
        // byte, and the expected order is the other way round.
        if (a.empty() || b.empty())
            return a.empty() ? (b.empty() ? 0 : -1) : 1;
        auto key = [fold](const std::string& s) {
            // The keys hold signed chars so that vector comparison gives the same order on
            // platforms where plain char is unsigned. With the 0 appended, "ab" becomes {97, 98,
            // 0} and sorts before "abc", because 0 < 99 at the third place.
            std::vector<signed char> k;
            for (char c : s)
                k.push_back(static_cast<signed char>(fold && c >= 'A' && c <= 'Z' ? c + 32 : c));
            k.push_back(0);  // the terminator takes part in the order
            return k;
        };
        const auto ka = key(a), kb = key(b);
        return ka < kb ? -1 : (kb < ka ? 1 : 0);
    };
    // Each word meets each word, itself included, and in both orders, so equality and antisymmetry
    // are covered along with the order itself.
    for (const std::string& a : words) {
        for (const std::string& b : words) {
            Bytes x(a), y(b);
            EXPECT_EQ(IMOS_Strcmp(x.View(), y.View()), reference(a, b, false)) << a << " / " << b;
            EXPECT_EQ(IMOS_Stricmp(x.View(), y.View()), reference(a, b, true)) << a << " / " << b;
        }
    }
}

TEST(StrCompareX, Modes) {
    // The result is the index of the first entry that matches, or -1, so the order of this list is
    // part of the expectations. Text "ab" in mode -2 skips "abc", which is not used up, and gives
    // 1 for the entry "ab".
    Patterns list{"abc", "ab", "b"};
    struct Row {
        std::string s;
        int len;  // -1: all of s
        // Mode -2 asks that the entry is used up inside s, mode -1 that s is used up inside the
        // entry, and mode n >= 0 that n bytes agree. In mode 3 the text "ab" fails even against
        // the equal entry "ab", because neither has a third byte.
        int noCase, mode, expect;
        const char* why;
    } rows[] = {
        {"abd", -1, 0, -2, 1, "-2: the entry ab is a prefix of s; abc differs"},
        {"ab", -1, 0, -2, 1, "-2: abc is not used up by ab"},
        {"ab", -1, 0, -1, 0, "-1: s is used up inside abc"},
        {"abx", -1, 0, -1, -1, "-1: s is not a prefix of any entry"},
        {"ab", -1, 0, 0, 0, "0: the first entry matches at once"},
        {"ab", -1, 0, 2, 0, "2: two bytes of abc compare equal"},
        {"ab", -1, 0, 3, -1, "3: s has only two bytes"},
        {"bcd", -1, 0, 1, 2, "1: first byte b"},
        {"abc", -1, 0, -3, 0, "-3: as mode len(s)"},
        {"ab", -1, 0, -3, 0, "-3: abc starts with ab"},
        {"ABD", -1, 1, -2, 1, "folded prefix"},
        {"ABD", -1, 0, -2, -1, "case kept without noCase"},
        {"b", -1, 0, -4, -1, "no such mode"},
        {"abX", 2, 0, -1, 0, "-1 on an unterminated view: its end is the terminator"},
        {"abcq", 3, 0, -2, 0, "-2 on an unterminated view: abc fits in its 3 bytes"},
        {std::string("a\0", 2), -1, 0, -1, 0, "-1: s used up at its embedded 0"},
        {"", -1, 0, 0, -1, "empty s never matches"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes b(r.s);
        Ptr s = b.View();
        if (r.len >= 0)
            s.m_len = r.len;
        EXPECT_EQ(IMOS_CompareX(s, list.List(), r.noCase, r.mode), r.expect);
    }
}

TEST(StrCompareX, EntriesEndAtTheirZeroOrTheirLength) {
    Patterns zeroInside{std::string("a\0z", 3)};
    EXPECT_EQ(IMOS_CompareX(Ptr("ab"), zeroInside.List(), 0, -2), 0) << "entry used up at its 0";
    Bytes unterminated("abZ");
    // This list is built by hand to get an entry that is followed by a further byte, 'Z', and not
    // by a 0. Only the entry's length can stop the comparison there.
    Ptr entries[] = {Ptr(unterminated.Data(), 2), Ptr()};
    EXPECT_EQ(IMOS_CompareX(Ptr("abq"), entries, 0, -2), 0) << "entry used up at its length";
    // A non-null entry of length 0 ends the list just as {null, 0} does. The entry "a" after it
    // would match at once in mode 0, so the result -1 shows that it is not reached.
    Ptr endsAtOnce[] = {Ptr(unterminated.Data(), 0), Ptr("a"), Ptr()};
    EXPECT_EQ(IMOS_CompareX(Ptr("a"), endsAtOnce, 0, 0), -1)
        << "a list whose first entry is empty has no entries";
}

TEST(StrCompareX, NullListIsReported) {
    imtest::ScopedLog log;
    EXPECT_EQ(IMOS_CompareX(Ptr("a"), nullptr, 0, -2), -1);
    auto reports = log->Reports();
    // The count is asserted first because reports[0] on an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tag, "IFs");
    EXPECT_EQ(reports[0].text, "pDst == NULL");
    EXPECT_EQ(reports[0].category, "im");
    EXPECT_EQ(reports[0].a, 1);
    EXPECT_EQ(reports[0].b, 1);
    EXPECT_EQ(reports[0].file, "imos/imos_str_base");
    // The reported file name and line are part of the expected output, so they are compared with
    // fixed values. If the report is deliberately given another position, this number has to
    // follow it.
    EXPECT_EQ(reports[0].line, 342);
    // Clearing the log separates the two calls, so the check below sees only what the second one
    // adds. It pins the order of the checks: empty text first, then the missing list.
    log->Clear();
    EXPECT_EQ(IMOS_CompareX(Ptr(), nullptr, 0, -2), -1);
    EXPECT_TRUE(log->Reports().empty()) << "an empty s is answered before the list is looked at";
}

// ---------------------------------------------------------------------------------------------
// Search

TEST(StrSearch, FindAndRevFindOfAByte) {
    // Results are byte offsets and not character counts: in 0xC3 0xA9 0xC3 the last hit is at 2.
    // The scan is bounded by the view's length alone, so a 0 is an ordinary byte that can be
    // passed over or searched for.
    struct Row {
        std::string s;
        char c;
        int noCase, first, last;
        const char* why;
    } rows[] = {
        {"Hello", 'l', 0, 2, 3, "two hits"},
        {"Hello", 'L', 0, -1, -1, "case kept"},
        {"Hello", 'L', 1, 2, 3, "case folded"},
        {"Hello", 'h', 1, 0, 0, "folded upper in the text"},
        {std::string("a\0b", 3), 'b', 0, 2, 2, "searches past an embedded 0"},
        {std::string("a\0b", 3), '\0', 0, 1, 1, "finds the 0 byte itself"},
        {"", 'a', 0, -1, -1, "empty"},
        {"xyz", 'q', 1, -1, -1, "absent"},
        {"\xC3\xA9\xC3", '\xC3', 0, 0, 2, "bytes, not characters"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes b(r.s);
        EXPECT_EQ(IMOS_Find(b.View(), r.c, r.noCase), r.first);
        EXPECT_EQ(IMOS_RevFind(b.View(), r.c, r.noCase), r.last);
    }
}

TEST(StrSearch, FindMatchStepsByCharacters) {
    // An index that is returned need not be a match. In "ab", 0, " c" the search for a blank stops
    // at the 0 and gives 2, not the blank at 3. Callers have to look at the byte found; -1 means
    // that the scan reached the end of the view.
    struct Row {
        std::string s, set;
        int inSet, expect;
        const char* why;
    } rows[] = {
        {"  x", " ", 0, 2, "first byte not in the set"},
        {"  x", " ", 1, 0, "first byte in the set"},
        {"abc", "", 0, 0, "empty set: position 0 when looking outside it"},
        {"abc", "", 1, -1, "empty set: nothing is in it"},
        {"", " ", 0, -1, "empty text"},
        {"   ", " ", 0, -1, "runs to the end"},
        {std::string("ab\0 c", 5), " ", 1, 2, "a 0 byte stops the scan (in set)"},
        {std::string("  \0x", 4), " ", 0, 2, "a 0 byte stops the scan (not in set)"},
        {"\xC3\xA9 x", "\xA9", 1, -1, "a continuation byte inside a sequence is not a character"},
        {"\xC3 x", " ", 1, 1, "an invalid lead byte is a character of its own"},
        {"x\xC3\xA9", "\xC3", 1, 1, "a character's first byte is compared"},
        {"\xC3\xA9x", "\xC3", 0, 2, "the whole sequence is stepped over"},
        {"ab", std::string("\0b", 2), 1, -1, "the set ends at its 0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes s(r.s), set(r.set);
        EXPECT_EQ(IMOS_FindMatch(s.View(), set.View(), r.inSet), r.expect);
    }
}

TEST(StrSearch, NextUtf8) {
    // The result is the number of bytes to step over, so a caller's loop moves on even through
    // broken input. For 0xE2 0x82 0x41 the lead asks for 3 bytes but the third is no continuation
    // byte, so the step is 1 and the flag 0. Only an empty or null input gives 0.
    struct Row {
        std::string bytes;
        int len;  // -1: all bytes
        int expect, multi;
        const char* why;
    } rows[] = {
        {"\xC3\xA9", -1, 2, 1, "two-byte sequence"},
        {"\xC3\xA9", 1, 1, 0, "truncated by len"},
        {"A", -1, 1, 0, "ASCII"},
        {"\xE2\x82\xAC", -1, 3, 1, "three bytes"},
        {"\xF0\x9F\x98\x80", -1, 4, 1, "four bytes"},
        {"\xF8\x88\x80\x80\x80", -1, 5, 1, "five-byte lead by the step rule"},
        {"\xFC\x84\x80\x80\x80\x80", -1, 6, 1, "six-byte lead by the step rule"},
        {"\xE2\x82\x41", -1, 1, 0, "a non-continuation byte breaks the sequence"},
        {"\xA9\xA9", -1, 1, 0, "a continuation byte as lead"},
        {"\xFE\x80", -1, 1, 0, "0xFE is never a lead"},
        {"\xFF", -1, 1, 0, "0xFF is never a lead"},
        {std::string("\xC3\0", 2), -1, 1, 0, "0 is no continuation byte"},
        {std::string("\0", 1), -1, 1, 0, "a 0 byte is one byte"},
        {"x", 0, 0, 0, "len 0"},
        {"x", -7, 0, 0, "negative len"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes b(r.bytes);
        // Here -1 in the table stands for "all bytes", so a row that really wants a negative
        // length passes another value, such as -7, which goes through unchanged.
        const int len = r.len >= 0 || r.len < -1 ? r.len : static_cast<int>(r.bytes.size());
        // The start value 7 is none of the expected results, so the check below also shows that
        // the flag is written when the step is 0 or 1.
        int multi = 7;
        EXPECT_EQ(IMOS_NextUtf8(b.Data(), len, &multi), r.expect);
        EXPECT_EQ(multi, r.multi);
        EXPECT_EQ(IMOS_NextUtf8(b.Data(), len, nullptr), r.expect) << "the flag is optional";
    }
    int multi = 7;
    EXPECT_EQ(IMOS_NextUtf8(nullptr, 4, &multi), 0);
    EXPECT_EQ(multi, 0);
}

TEST(StrSearch, FindTags) {
    // At each character the skips are tried before the tags, and a skip that matches moves the
    // scan past its whole text. In "abcbc" the skip "ab" jumps from 0 to 2, nothing starts there,
    // and "bc" is found at 3. In "abc" the same jump leaves only "c", so the tag at 1 is missed.
    struct Row {
        std::string s;
        std::vector<std::string> tags;
        std::vector<std::string> skips;  // empty: no skip list
        int noCase, expect, which;
        const char* why;
    } rows[] = {
        {"say <b> and <i>",
         {"<i>", "<b>"},
         {},
         0,
         4,
         1,
         "the earliest position wins, not list order"},
        {"x<b>y<i>", {"<b>", "<i>"}, {"<b>"}, 0, 5, 1, "a skip hides the tag at its position"},
        {"abc", {"bc"}, {"ab"}, 0, -1, -1, "no tag inside a skipped span"},
        {"abcbc", {"bc"}, {"ab"}, 0, 3, 0, "found after the skipped span"},
        {"xAB", {"ab"}, {}, 1, 1, 0, "folded"},
        {"xAB", {"ab"}, {}, 0, -1, -1, "case kept"},
        {"\xC3\xA9", {"\xA9"}, {}, 0, -1, -1, "never inside a valid sequence"},
        {"\xC3\x41", {"A"}, {}, 0, 1, 0, "an invalid lead is one character"},
        {"ab", {std::string("\0", 1), "b"}, {}, 0, 1, 1, "a tag whose text is empty never matches"},
        {"ab", {"abc"}, {}, 0, -1, -1, "a tag longer than the rest"},
        {std::string("a\0b", 3), {"b"}, {}, 0, 2, 0, "the scan goes on past an embedded 0"},
        {"aa", {"a"}, {std::string("\0", 1)}, 0, 0, 0, "a skip whose text is empty never matches"},
        {"abab", {std::string("b\0x", 3)}, {}, 0, 1, 0, "a tag ends at its 0"},
        {"xyz", {"q"}, {}, 0, -1, -1, "absent"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes s(r.s);
        Patterns tags(r.tags), skips(r.skips);
        // The value 99 is no valid index here, so the rows that expect -1 prove that a failed
        // search writes the index too.
        int which = 99;
        // A row without skips passes a null list, which means there is nothing to skip. Only the
        // tag list is required.
        EXPECT_EQ(IMOS_Find(s.View(), tags.List(), r.skips.size() ? skips.List() : nullptr,
                            r.noCase, &which),
                  r.expect);
        EXPECT_EQ(which, r.which);
        EXPECT_EQ(IMOS_Find(s.View(), tags.List(), r.skips.size() ? skips.List() : nullptr,
                            r.noCase, nullptr),
                  r.expect);
    }
}

TEST(StrSearch, FindTagsReportsEmptyTextAndNullTags) {
    imtest::ScopedLog log;
    Patterns tags{"a"};
    int which = 5;
    // Empty text is reported here, while IMOS_CompareX takes an empty s silently. Code that may
    // hold empty text should check it before the call if it does not want an entry in the log.
    EXPECT_EQ(IMOS_Find(Ptr(), tags.List(), nullptr, 0, &which), -1);
    EXPECT_EQ(which, -1);
    EXPECT_EQ(IMOS_Find(Ptr("abc"), nullptr, nullptr, 0, &which), -1);
    auto reports = log->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "src.IsEmpty()");
    // The two reports come in call order, and their line numbers belong to two separate checks,
    // with the text checked before the tag list.
    EXPECT_EQ(reports[0].line, 831);
    EXPECT_EQ(reports[1].text, "pTags == NULL");
    EXPECT_EQ(reports[1].line, 836);
    for (const auto& r : reports) {
        EXPECT_EQ(r.tag, "IFs");
        EXPECT_EQ(r.category, "im");
        EXPECT_EQ(r.file, "imos/imos_str_base");
    }
}

// ---------------------------------------------------------------------------------------------
// Trimming

TEST(StrTrim, Table) {
    // The two sides work differently: the left trim steps by whole characters and compares their
    // first bytes, the right trim steps by single bytes. A right set with a continuation byte can
    // therefore cut a character in half, as in the row that leaves "x" and a lone 0xC3.
    struct Row {
        std::string s, left, right;
        int len;             // -1: all of s
        const char* expect;  // null: {null, 0}
        int offset;          // where the result starts in s
        const char* why;
    } rows[] = {
        {"  x \t", " \t", " \t", -1, "x", 2, "both sides"},
        {"   ", " ", " ", -1, nullptr, 0, "all blank"},
        {"  x ", "", " ", -1, "  x", 0, "empty left set keeps leading blanks"},
        {"  x ", " ", "", -1, "x ", 2, "empty right set keeps trailing blanks"},
        {std::string("x\0  ", 4), " ", " ", -1, "x", 0, "cut at the first 0"},
        {std::string("\0abc", 4), " ", " ", -1, nullptr, 0, "nothing before the 0"},
        {"", " ", " ", -1, nullptr, 0, "empty"},
        {"  ab  ", " ", " ", 4, "ab", 2, "only len bytes"},
        {"\xC3\xA9x", "\xA9", "", -1, "\xC3\xA9x", 0, "left compares first bytes of characters"},
        {"\xC3\xA9x", "\xC3", "", -1, "x", 2, "left steps over the whole character"},
        {"x\xC3\xA9", "", "\xA9", -1, "x\xC3", 0, "right steps over single bytes"},
        {"\r\n\tx\t\n\r ", "\r\n\t ", "\r\n\t ", -1, "x", 3, "the default blanks"},
        {"ab", std::string("\0a", 2), "", -1, "ab", 0, "a set ends at its 0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes s(r.s), left(r.left), right(r.right);
        Ptr sv = s.View();
        if (r.len >= 0)
            sv.m_len = r.len;
        const Ptr t = IMOS_Trim(sv, left.View(), right.View());
        // When nothing remains the result is {null, 0} and not an empty view at some position in
        // the text, so its pointer cannot be used for measuring offsets.
        if (r.expect == nullptr) {
            EXPECT_EQ(t.m_data, nullptr);
            EXPECT_EQ(t.m_len, 0);
        } else {
            EXPECT_EQ(Str(t), r.expect);
            // The result is a view into the input and not a copy: its pointer is the input's plus
            // the number of bytes trimmed on the left.
            EXPECT_EQ(t.m_data, s.Data() + r.offset);
        }
    }
}

TEST(StrTrim, TrimFloat) {
    // Normally only the length of the view shrinks. When the text starts with the point and
    // nothing but zeros follows, the point itself is overwritten: ".00" becomes "000" in memory
    // and the first byte is returned as "0". The input must therefore be writable and may not be a
    // string literal.
    struct Row {
        std::string s;
        std::string expect;
        std::string after;  // the input after the call
        const char* why;
    } rows[] = {
        {"1.500", "1.5", "1.500", "trailing fraction zeros"},
        {"1.000", "1", "1.000", "only zeros: the point goes too"},
        {"1.", "1", "1.", "bare point"},
        {".00", "0", "000", "point first: it becomes the 0"},
        {".000", "0", "0000", "point first, more zeros"},
        {".", "0", "0", "a lone point"},
        {"10", "10", "10", "no point: integer zeros stay"},
        {"100.0", "100", "100.0", "integer zeros before the point stay"},
        {"-0.50", "-0.5", "-0.50", "sign kept"},
        {"0.0", "0", "0.0", "zero"},
        {"1.0e10", "1.0e10", "1.0e10", "an exponent is not a fraction digit"},
        {"2.50f", "2.50f", "2.50f", "a suffix is not a fraction digit"},
        {std::string("1.50\0\0", 6), "1.5", std::string("1.50\0\0", 6),
         "looks at the text before the 0"},
        {"", "", "", "empty"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        // Zeros are cut only if everything after the point is digits. Blindly removing trailing
        // zeros would turn "1.0e10" into "1.0e1", which is a different number.
        Bytes s(r.s);
        const Ptr t = IMOS_TrimFloat(s.View());
        EXPECT_EQ(Str(t), r.expect);
        if (!t.IsEmpty()) {
            EXPECT_EQ(t.m_data, s.Data()) << "a prefix of the input";
        }
        EXPECT_EQ(s.Str(), r.after);
    }
}

// ---------------------------------------------------------------------------------------------
// Splitting

struct SplitRow {
    std::string text;
    std::vector<std::string> seps;
    // The rows here and the pattern test together show the bits: 0x01 appends the matched
    // separators, 0x02 the pieces, 0x04 trims pieces, 0x10 appends the pattern entries and 0x20
    // trims separators. With neither pieces nor separators asked for, the list stays empty.
    unsigned flags;
    // The limit counts the separators that may cut, not the pieces: 1 gives up to two pieces, and
    // the rest keeps its separators. Only -1 means no limit.
    int noCase, limit;
    std::vector<std::string> expect;
    const char* why;
};

TEST(StrSplit, Table) {
    // Dropping works at different moments for the two kinds. A piece is judged before it is
    // trimmed, so " " between two commas stays as "" under 0x06, while a separator is judged after
    // trimming, so " " under 0x21 disappears.
    const SplitRow rows[] = {
        {"a,,b", {","}, 0x02, 0, -1, {"a", "b"}, "empty pieces are dropped"},
        {"a,,b", {","}, 0x03, 0, -1, {"a", ",", ",", "b"}, "pieces and separators"},
        {"a,,b", {","}, 0x02, 0, 1, {"a", ",b"}, "limit 1: only the first separator cuts"},
        {"a,,b", {","}, 0x02, 0, 0, {"a,,b"}, "limit 0: no separator"},
        {"a,,b", {","}, 0x02, 0, -2, {"a,,b"}, "a negative limit other than -1 takes none"},
        {"a,,b", {","}, 0x01, 0, -1, {",", ","}, "separators only"},
        {"a,,b", {","}, 0x00, 0, -1, {}, "no flags: nothing appended"},
        {",a,", {","}, 0x02, 0, -1, {"a"}, "separators at both ends"},
        {",a,", {","}, 0x03, 0, -1, {",", "a", ","}, "separators at both ends, kept"},
        {" a , ,b ", {","}, 0x02, 0, -1, {" a ", " ", "b "}, "untrimmed pieces"},
        {" a , ,b ",
         {","},
         0x06,
         0,
         -1,
         {"a", "", "b"},
         "trimmed pieces stay even when the trim empties them"},
        {"a,,b", {","}, 0x06, 0, -1, {"a", "b"}, "a piece empty before the trim is still dropped"},
        {"a , b", {" , "}, 0x21, 0, -1, {","}, "separator text trimmed"},
        {"a b", {" "}, 0x21, 0, -1, {}, "separator trimmed to nothing is dropped"},
        {"a , b", {" , "}, 0x23, 0, -1, {"a", ",", "b"}, "pieces and trimmed separators"},
        {"a--b",
         {"-", "--"},
         0x03,
         0,
         -1,
         {"a", "-", "-", "b"},
         "an earlier entry wins over a longer later one"},
        {"a--b", {"--", "-"}, 0x03, 0, -1, {"a", "--", "b"}, "longer entry first"},
        {"aXbxc", {"x"}, 0x02, 1, -1, {"a", "b", "c"}, "folded separators"},
        {"aXbxc", {"x"}, 0x02, 0, -1, {"aXb", "c"}, "case kept"},
        {"a\xC3\xA9"
         "b",
         {"\xA9"},
         0x02,
         0,
         -1,
         {"a\xC3\xA9"
          "b"},
         "never cut inside a valid sequence"},
        {"a\xA9"
         "b",
         {"\xA9"},
         0x02,
         0,
         -1,
         {"a", "b"},
         "a stray continuation byte is a character"},
        {"\xC3\xA9\xA9,",
         {"\xA9", ","},
         0x03,
         0,
         -1,
         {"\xC3\xA9", "\xA9", ","},
         "stray byte after a sequence"},
        {"a\xC3\xA9"
         "b",
         {"\xC3\xA9"},
         0x02,
         0,
         -1,
         {"a", "b"},
         "a multi-byte separator"},
        {std::string("a,b\0,c", 6), {","}, 0x02, 0, -1, {"a", "b"}, "the text ends at its first 0"},
        {"a,b",
         {std::string("\0", 1), ","},
         0x02,
         0,
         -1,
         {"a", "b"},
         "a separator whose text is empty never matches"},
        {"a,b",
         {std::string(",\0x", 3)},
         0x03,
         0,
         -1,
         {"a", ",", "b"},
         "a separator ends at its 0"},
        {"a,", {",,"}, 0x02, 0, -1, {"a,"}, "a separator longer than the rest"},
        {"abc", {","}, 0x03, 0, -1, {"abc"}, "no separator in the text"},
        {"a;b,c", {",", ";"}, 0x02, 0, -1, {"a", "b", "c"}, "two separators"},
        {"aXbYc", {"x", "y"}, 0x02, 1, 1, {"a", "bYc"}, "limit with several folded separators"},
    };
    for (const SplitRow& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes text(r.text);
        Patterns seps(r.seps);
        PieceList out;
        const int n = IMOS_Split(out, text.View(), seps.List(), r.flags, r.noCase, r.limit);
        // The list holds views and not copies, so text has to stay alive and unmoved while the
        // pieces are read.
        EXPECT_EQ(Pieces(out), r.expect);
        EXPECT_EQ(n, out.GetCount());
        for (auto pos = out.GetHeadPosition(); pos;)
            EXPECT_TRUE(Inside(out.GetNext(pos), text.View())) << "every view points into the text";
        out.RemoveAll();
    }
}

TEST(StrSplit, PatternFlagAppendsTheEntriesThemselves) {
    Bytes text("aXbxc");
    Patterns seps{"x"};
    PieceList out;
    // 0x13 is 0x01 + 0x02 + 0x10. Each of the two cuts adds the matched text and then the pattern
    // entry, so the list is a, X, x, b, x, x, c, which makes 7.
    EXPECT_EQ(IMOS_Split(out, text.View(), seps.List(), 0x13, 1, -1), 7);
    std::vector<Ptr> views;
    for (auto pos = out.GetHeadPosition(); pos;)
        views.push_back(out.GetNext(pos));
    ASSERT_EQ(views.size(), 7u);
    EXPECT_EQ(Str(views[1]), "X") << "matched text comes from the text";
    EXPECT_EQ(views[1].m_data, text.Data() + 1);
    // A pattern entry points into the separator list, so with this flag the separators have to
    // outlive the result as well as the text. With folded matching its letters can differ from
    // those in the text, as "x" and "X" do here.
    EXPECT_EQ(views[2].m_data, seps[0].m_data) << "the pattern view, not the text";
    EXPECT_EQ(views[2].m_len, seps[0].m_len);
    EXPECT_EQ(views[5].m_data, seps[0].m_data);
    out.RemoveAll();
}

TEST(StrSplit, EmptiesTheListFirstAndAcceptsEmptyInput) {
    PieceList out;
    Fill(out, {Ptr("stale"), Ptr("nodes")});
    Patterns seps{","};
    // The old entries go even though there is nothing to split, so a caller can read the list
    // after any call without finding pieces of an earlier text.
    EXPECT_EQ(IMOS_Split(out, Ptr(), seps.List(), 0x03, 0, -1), 0);
    EXPECT_EQ(out.GetCount(), 0);
    EXPECT_EQ(out.IsEmpty(), 1);

    EXPECT_EQ(IMOS_Split(out, Ptr("a,b"), nullptr, 0x03, 0, -1), 1)
        << "no separators: the whole text";
    EXPECT_EQ(Pieces(out), std::vector<std::string>{"a,b"});
    // A list that holds only the end entry behaves like a null one: no cut is made and the whole
    // text is the single piece.
    Ptr none[] = {Ptr()};
    EXPECT_EQ(IMOS_Split(out, Ptr("a,b"), none, 0x03, 0, -1), 1);
    out.RemoveAll();
}

TEST(StrSplit, ReusesTheListsOldNodes) {
    Patterns seps{","};
    // The list is deliberately kept across the rows without clearing, so each split starts with
    // the nodes of the one before: 0, 3, 1, 4 and 4 of them. This drives the shrinking, growing
    // and equal cases in turn.
    PieceList out;
    struct Row {
        const char* text;
        std::vector<std::string> expect;
        const char* why;
    } rows[] = {
        {"a,b,c", {"a", "b", "c"}, "fresh list"},
        {"x", {"x"}, "fewer pieces than old nodes: the rest are removed"},
        {"p,q,r,s", {"p", "q", "r", "s"}, "more pieces than old nodes: new ones are added"},
        {"1,2,3,4", {"1", "2", "3", "4"}, "as many as before"},
        {",", {}, "no pieces at all"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Bytes text{std::string(r.text)};
        EXPECT_EQ(IMOS_Split(out, text.View(), seps.List(), 0x02, 0, -1),
                  static_cast<int>(r.expect.size()));
        EXPECT_EQ(Pieces(out), r.expect);
        EXPECT_EQ(out.GetCount(), static_cast<int>(r.expect.size()));
        if (!r.expect.empty()) {
            // In these rows the last piece is a single character, so its address plus one is the
            // end of the text. The check finds a tail position that still refers to an old node
            // after the surplus was removed.
            EXPECT_EQ(out.GetAt(out.GetTailPosition()).m_data + 1,
                      text.Data() + std::strlen(r.text))
                << "the tail is the last piece";
        }
    }
}

TEST(StrSplit, AFailedNodeAfterReusedOnesLeavesTheListEmpty) {
    Patterns seps{","};
    PieceList out;
    // Two old nodes take the first two pieces and the third needs a new one, which is made to
    // fail. The reused nodes must not stay behind with half a result, so the count has to be 0.
    Fill(out, {Ptr("old1"), Ptr("old2")});
    IMOS_FailAllocAfter(0);  // the first new node, after the two reused ones
    EXPECT_EQ(IMOS_Split(out, Ptr("a,b,c"), seps.List(), 0x02, 0, -1), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(out.GetCount(), 0);
}

// A fresh list gets the pooled node allocator; a list that already holds nodes keeps its own,
// since each node must go back to the allocator it came from.
TEST(StrSplit, AFreshListTakesItsNodesFromThePool) {
    Patterns seps{","};
    // Counting from the current number of live blocks keeps the test independent of blocks that
    // other code still holds.
    const long long live = IMOS_LiveBlockCount();
    {
        // The inner scope destroys the list before the count is taken again, so the destructor
        // alone has to return the nodes.
        PieceList fresh;
        EXPECT_EQ(IMOS_Split(fresh, Ptr("a,b,c"), seps.List(), 0x02, 0, -1), 3);
        EXPECT_NE(fresh.GetAllocCallback(), nullptr);
        EXPECT_EQ(IMOS_LiveBlockCount(), live + 3) << "one pool block per piece";
        EXPECT_EQ(Pieces(fresh), (std::vector<std::string>{"a", "b", "c"}));
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), live) << "the nodes went back to the pool";

    // A long split: its first nodes are pool blocks, the rest plain blocks; both kinds are
    // freed where they came from.
    std::string many;
    // The text ends with a comma, but the empty piece after it is dropped, so there are exactly
    // 100 pieces and the last one is "99".
    for (int i = 0; i < 100; ++i)
        many += std::to_string(i) + ",";
    {
        PieceList fresh;
        EXPECT_EQ(IMOS_Split(fresh, Ptr(many.c_str()), seps.List(), 0x02, 0, -1), 100);
        EXPECT_EQ(IMOS_LiveBlockCount(), live + 100);
        EXPECT_EQ(Pieces(fresh).back(), "99");
        // After this 99 nodes remain. The next split reuses 2 of them and has to free the other
        // 97, some from the pool and some plain, which is where a wrong choice of allocator would
        // show.
        fresh.RemoveTail();
        EXPECT_EQ(IMOS_Split(fresh, Ptr("a,b"), seps.List(), 0x02, 0, -1), 2);
        EXPECT_EQ(IMOS_LiveBlockCount(), live + 2) << "the surplus nodes are freed";
    }
    EXPECT_EQ(IMOS_LiveBlockCount(), live);

    PieceList used;
    Fill(used, {Ptr("old")});
    // Nodes added by hand leave the callback null. The split then adds one more node next to the
    // reused one, and switching the allocator at that point would free the first node in the wrong
    // place.
    ASSERT_EQ(used.GetAllocCallback(), nullptr);
    EXPECT_EQ(IMOS_Split(used, Ptr("x,y"), seps.List(), 0x02, 0, -1), 2);
    EXPECT_EQ(used.GetAllocCallback(), nullptr);
    EXPECT_EQ(Pieces(used), (std::vector<std::string>{"x", "y"}));
}

TEST(StrSplit, AFailedNodeLeavesTheListEmpty) {
    Patterns seps{","};
    PieceList out;
    int failures = 0;
    const long long live = IMOS_LiveBlockCount();
    // Round k lets k allocations succeed and makes the following one fail, so the failure moves
    // one allocation further each time until a split gets through. Each failed round leaves the
    // list empty, so the next one starts without nodes to reuse.
    for (int k = 0;; ++k) {
        IMOS_FailAllocAfter(k);
        const int n = IMOS_Split(out, Ptr("a,b,c"), seps.List(), 0x03, 0, -1);
        IMOS_FailAllocAfter(-1);
        // "a,b,c" with 0x03 gives three pieces and two separators, so 5 means that the whole split
        // succeeded.
        if (n == 5)
            break;
        ++failures;
        EXPECT_EQ(n, 0) << "allocation " << k;
        EXPECT_EQ(out.GetCount(), 0) << "allocation " << k;
        // An equal block count shows that the nodes already added before the failure were freed
        // too, and not merely unlinked.
        EXPECT_EQ(IMOS_LiveBlockCount(), live) << "allocation " << k;
        ASSERT_LT(k, 100) << "never succeeded";
    }
    EXPECT_GE(failures, 5) << "every one of the five nodes was made to fail once";
    EXPECT_EQ(Pieces(out), (std::vector<std::string>{"a", ",", "b", ",", "c"}));
    out.RemoveAll();
}

// ---------------------------------------------------------------------------------------------
// Joining

TEST(StrConnect, Table) {
    struct Row {
        // Separators go between the parts in any case, flag 0x01 adds one after the last part and
        // 0x02 one before the first. An empty list has no last part, so 0x01 adds nothing there,
        // but 0x02 still writes its separator.
        std::vector<std::string> parts;
        std::string sep;
        unsigned flags;
        const char* expect;  // null: out stays {null, 0}
        const char* why;
    } rows[] = {
        {{"a", "b"}, "-", 0x00, "a-b", "between parts"},
        {{"a", "b"}, "-", 0x01, "a-b-", "also after the last"},
        {{"a", "b"}, "-", 0x02, "-a-b", "also first"},
        {{"a", "b"}, "-", 0x03, "-a-b-", "first and last"},
        {{}, "-", 0x02, "-", "empty list, leading separator"},
        {{}, "-", 0x01, nullptr, "empty list has no last part"},
        {{}, "-", 0x00, nullptr, "empty list"},
        {{"a"}, "-", 0x00, "a", "one part"},
        {{"", ""}, "-", 0x00, "-", "empty parts are still separated"},
        {{"a", "b"}, "", 0x03, "ab", "no separator"},
        {{"a", "b"}, std::string("-\0x", 3), 0x00, "a-b", "the separator ends at its 0"},
        {{"", ""}, "", 0x03, nullptr, "a total of 0 bytes"},
        {{"ab", "cde", "f"}, ", ", 0x00, "ab, cde, f", "longer separator"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<std::unique_ptr<Bytes>> keep;
        std::vector<Ptr> views;
        for (const std::string& p : r.parts) {
            // The copies are owned outside the list because the list stores only views. They have
            // to live until IMOS_Connect has read them.
            keep.emplace_back(new Bytes(p));
            views.push_back(keep.back()->View());
        }
        PieceList parts;
        Fill(parts, views);
        Bytes sep(r.sep);
        IMSTR<char> out;
        // The old text makes sure that an empty result really clears the holder and does not
        // merely leave it untouched.
        out.Assign(Ptr("stale"));
        const int n = IMOS_Connect(out, parts, sep.View(), r.flags);
        // The return value is the length without the terminator: for "ab, cde, f" it is 6 bytes of
        // parts plus 2 separators of 2 bytes, so 10.
        EXPECT_EQ(n, out.m_len);
        if (r.expect == nullptr) {
            EXPECT_EQ(out.m_data, nullptr);
            EXPECT_EQ(out.m_len, 0);
        } else {
            EXPECT_EQ(Str(out), r.expect);
            ExpectTerminated(out);
        }
        parts.RemoveAll();
    }
}

TEST(StrConnect, CopiesAllBytesOfAPart) {
    Bytes part(std::string("a\0b", 3));
    PieceList parts;
    // The middle part has null data but m_len 4. It must count as length 0, or the total would be
    // 10 and not 3 + 0 + 1 bytes plus 2 separators = 6, and the copy would read through null.
    // Parts are copied by length, unlike the separator, which ends at its 0.
    Fill(parts, {part.View(), Ptr(nullptr, 4), Ptr("c")});
    IMSTR<char> out;
    EXPECT_EQ(IMOS_Connect(out, parts, Ptr("+"), 0), 6);
    EXPECT_EQ(Str(out), std::string("a\0b++c", 6)) << "embedded 0 kept; a null part adds nothing";
    parts.RemoveAll();
}

TEST(StrConnect, PartsMayViewTheOutputsOwnBlock) {
    IMSTR<char> out;
    out.Assign(Ptr("a,b,c"));
    Patterns seps{","};
    PieceList parts;
    ASSERT_EQ(IMOS_Split(parts, out, seps.List(), 0x02, 0, -1), 3);
    // The parts and the separator all point into the block that out is about to replace, so the
    // new text must be complete before the old block is freed. The length is 3 letters plus 2
    // commas.
    EXPECT_EQ(IMOS_Connect(out, parts, out.Mid(1, 1), 0x00), 5)
        << "the separator views the old block too";
    EXPECT_EQ(Str(out), "a,b,c");
    // The first join replaced the block the old parts pointed into. The text has to be split again
    // before the next join, although it reads the same as before.
    ASSERT_EQ(IMOS_Split(parts, out, seps.List(), 0x02, 0, -1), 3);
    EXPECT_EQ(IMOS_Connect(out, parts, Ptr(" + "), 0x00), 9);
    EXPECT_EQ(Str(out), "a + b + c");
    parts.RemoveAll();
}

TEST(StrConnect, FailedAllocationLeavesTheHolderEmpty) {
    PieceList parts;
    Fill(parts, {Ptr("a"), Ptr("b")});
    IMSTR<char> out;
    out.Assign(Ptr("old"));
    IMOS_FailAllocAfter(0);
    // The result 0 is also what an empty join returns, so the return value alone does not tell a
    // failure from a join with nothing in it.
    EXPECT_EQ(IMOS_Connect(out, parts, Ptr("-"), 0), 0);
    IMOS_FailAllocAfter(-1);
    EXPECT_EQ(out.m_data, nullptr);
    parts.RemoveAll();
}

TEST(StrConnect, RestoresASplitThatKeptItsSeparators) {
    const char* texts[] = {"a,b,,c", ",lead", "trail,", ",", "none", "\xC3\xA9,\xA9,x", "a, b ,c"};
    // 0xA9 is a separator here and also the second byte of the sequence 0xC3 0xA9 in one of the
    // texts. Only the stray 0xA9 is cut, and either way no byte may get lost.
    Patterns seps{",", "\xA9"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        Bytes text{std::string(t)};
        PieceList parts;
        // With 0x03 the list holds the pieces and the separators in text order. Dropped pieces are
        // empty and contribute no bytes, so joining without a separator gives the original back.
        IMOS_Split(parts, text.View(), seps.List(), 0x03, 0, -1);
        IMSTR<char> out;
        IMOS_Connect(out, parts, Ptr(), 0);
        EXPECT_EQ(Str(out), t);
        parts.RemoveAll();
    }
}

// ---------------------------------------------------------------------------------------------
// Replacing list entries

TEST(StrReplace, WholeEntries) {
    struct Row {
        int noCase;
        bool withList;
        // The lists are paired by index: entry i of what is replaced by entry i of with. Here with
        // has one entry, so "c" at index 1 has no partner and becomes NULLPTRA, which still counts
        // as a replacement. The last part is a null view, matches nothing and stays as it was.
        std::vector<std::string> expect;  // "<null>" marks NULLPTRA
        int count;
        const char* why;
    } rows[] = {
        {1,
         true,
         {"a", "X", "<null>", "X", ""},
         3,
         "folded: B and b both match b; c has no replacement"},
        {0, true, {"a", "B", "<null>", "X", ""}, 2, "case kept"},
        {0, false, {"a", "B", "<null>", "<null>", ""}, 2, "no replacement list at all"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        PieceList parts;
        Fill(parts, {Ptr("a"), Ptr("B"), Ptr("c"), Ptr("b"), Ptr()});
        Patterns what{"b", "c"}, with{"X"};
        EXPECT_EQ(IMOS_Replace(parts, what.List(), r.withList ? with.List() : nullptr, r.noCase),
                  r.count);
        std::vector<std::string> got;
        for (auto pos = parts.GetHeadPosition(); pos;) {
            const Ptr v = parts.GetNext(pos);
            // NULLPTRA and a default view are both empty and would both print as "". Only the data
            // pointer tells a part that was replaced by nothing from one that was not touched.
            got.push_back(v.m_data == NULLPTRA.m_data && v.m_len == 0 ? "<null>" : Str(v));
        }
        EXPECT_EQ(got, r.expect);
        parts.RemoveAll();
    }
}

TEST(StrReplace, FirstEqualEntryWinsAndNullWhatDoesNothing) {
    PieceList parts;
    Fill(parts, {Ptr("k")});
    // With folding, "k" is equal to both entries, and index 0 decides, so it becomes "first".
    // Where entries differ only in case, their order in the list matters.
    Patterns what{"K", "k"}, with{"first", "second"};
    EXPECT_EQ(IMOS_Replace(parts, what.List(), with.List(), 1), 1);
    EXPECT_EQ(Pieces(parts), std::vector<std::string>{"first"});
    // Without a list to search for, nothing is replaced and the count is 0, even though a
    // replacement list is given.
    EXPECT_EQ(IMOS_Replace(parts, nullptr, with.List(), 1), 0);
    EXPECT_EQ(Pieces(parts), std::vector<std::string>{"first"});
    parts.RemoveAll();
}

}  // namespace
