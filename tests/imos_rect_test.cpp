// Integer and float rectangles: construction and conversion, measures and tests, editing,
// combining and aspect-preserving fitting, including extreme and reversed edges and arguments
// that alias the rectangle itself.
#include "imos/imos_rect.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

using Edges = std::array<int, 4>;
using EdgesF = std::array<float, 4>;

// Flattens the edges in left, top, right, bottom order so that one EXPECT_EQ checks all four and a
// failure prints them all. Expected arrays are therefore edges and not x, y, width, height: a 30
// by 40 box at 10, 20 reads {10, 20, 40, 60}.
Edges E(const ImRect& r) { return {r.left, r.top, r.right, r.bottom}; }
// The float arrays are compared with plain ==, without a tolerance. The expected edges must
// therefore be exactly representable, as 12.5 and 0.25 are, and a NaN edge could not be checked
// this way because NaN differs from itself.
EdgesF E(const ImRectF& r) { return {r.left, r.top, r.right, r.bottom}; }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- ImRect: construction and conversion

TEST(ImRect, DefaultIsTheUnitRectangle) {
    // The default is not an empty rectangle, so HasNoArea() answers 0 for it. Tests further down
    // rely on this start value: a setter that did nothing would leave {0, 0, 1, 1}, which none of
    // their tables expects.
    const ImRect r;
    EXPECT_EQ(E(r), (Edges{0, 0, 1, 1}));
    EXPECT_EQ(r.Width(), 1);
    EXPECT_EQ(r.Height(), 1);
    EXPECT_EQ(r.HasNoArea(), 0);
    const ImRectF f;
    EXPECT_EQ(E(f), (EdgesF{0, 0, 1, 1}));
    EXPECT_EQ(f.HasNoArea(), 0);
}

TEST(ImRect, StoresEdgesAsGiven) {
    EXPECT_EQ(E(ImRect(1, 2, 3, 4)), (Edges{1, 2, 3, 4}));
    // No constructor or setter sorts the edges. Here Width() would be -5 - 5 = -10, so code that
    // needs left <= right has to check it for itself.
    EXPECT_EQ(E(ImRect(5, 6, -5, -6)), (Edges{5, 6, -5, -6})) << "reversed edges are kept";
    ImRect r;
    r.SetRect(INT_MIN, INT_MAX, 0, -1);
    EXPECT_EQ(E(r), (Edges{INT_MIN, INT_MAX, 0, -1}));
    ImRect copy(7, 8, 9, 10);
    r.SetRect(copy);
    EXPECT_EQ(E(r), (Edges{7, 8, 9, 10}));
    r = ImRect(11, 12, 13, 14);
    EXPECT_EQ(E(r), (Edges{11, 12, 13, 14}));
    r.SetRect(r);
    EXPECT_EQ(E(r), (Edges{11, 12, 13, 14})) << "copy from itself";
}

// Float edges truncate toward zero; values an int cannot hold saturate and NaN gives 0.
TEST(ImRect, FloatEdgesTruncate) {
    // Near 2^31 neighbouring floats are 128 apart, so 2147483520 = 2^31 - 128 is the last one an
    // int can hold. -2^31 is exactly INT_MIN and converts without saturating, while +2^31 is one
    // past INT_MAX and does not fit.
    struct Case {
        const char* why;
        float l, t, r, b;
        Edges expected;
    } const cases[] = {
        {"toward zero on both sides", -1.7f, 2.7f, 3.5f, -0.5f, {-1, 2, 3, 0}},
        {"whole values stay", -3.0f, 0.0f, 4.0f, 100.0f, {-3, 0, 4, 100}},
        {"largest float below 2^31 fits",
         2147483520.0f,
         -2147483648.0f,
         0,
         0,
         {2147483520, INT_MIN, 0, 0}},
        {"2^31 saturates to INT_MAX", 2147483648.0f, 0, 0, 0, {INT_MAX, 0, 0, 0}},
        {"far out of range saturates",
         1e30f,
         -1e30f,
         kInf,
         -kInf,
         {INT_MAX, INT_MIN, INT_MAX, INT_MIN}},
        {"NaN gives 0", kNaN, kNaN, kNaN, kNaN, {0, 0, 0, 0}},
    };
    // The four-float constructor and SetRectF run through the same table, which holds both to one
    // conversion rule. A plain cast would not do for the out-of-range and NaN rows, since C++
    // leaves such a conversion undefined.
    for (const auto& c : cases) {
        EXPECT_EQ(E(ImRect(c.l, c.t, c.r, c.b)), c.expected) << "constructor: " << c.why;
        ImRect r;
        r.SetRectF(c.l, c.t, c.r, c.b);
        EXPECT_EQ(E(r), c.expected) << "SetRectF: " << c.why;
    }
}

// From an ImRectF each edge rounds half up: floor(edge + 0.5).
TEST(ImRect, SetRectFromFloatRectRoundsHalfUp) {
    // Traces: -1.7 + 0.5 = -1.2 floors to -2, and -2.5 + 0.5 = -2 stays -2. For 0.49999997f a
    // float sum with 0.5 would round to 1.0 and floor to 1, so the expected 0 requires the sum to
    // be formed in a wider type.
    struct Case {
        const char* why;
        ImRectF f;
        Edges expected;
    } const cases[] = {
        {"half up on both sides of zero", ImRectF(-1.7f, 2.7f, 3.5f, -0.5f), {-2, 3, 4, 0}},
        {"negative halves round up, toward +inf",
         ImRectF(-2.5f, -1.5f, 1.5f, 2.5f),
         {-2, -1, 2, 3}},
        {"just below a half rounds down (no rounding in the sum)",
         ImRectF(0.49999997f, -0.50000006f, 0, 0),
         {0, -1, 0, 0}},
        {"out of range saturates, NaN gives 0",
         ImRectF(1e20f, -1e20f, kNaN, 2147483520.0f),
         {INT_MAX, INT_MIN, 0, 2147483520}},
    };
    for (const auto& c : cases) {
        ImRect r;
        // The overload decides the rule: given an ImRectF, SetRectF rounds, but given four
        // separate floats it truncates. The same edge -1.7 gives -2 here and -1 there, so swapping
        // one call for the other moves edges.
        r.SetRectF(c.f);
        EXPECT_EQ(E(r), c.expected) << c.why;
    }
}

TEST(ImRect, SetRectWidthHeight) {
    // The far edges are x + w and y + h, so 20 + -40 gives a bottom of -20 with no reordering. In
    // the last row INT_MAX + 1 must come out as INT_MIN; signed overflow is undefined in C++, so a
    // plain int addition cannot be relied on for that.
    struct Case {
        const char* why;
        int x, y, w, h;
        Edges expected;
    } const cases[] = {
        {"plain", 10, 20, 30, 40, {10, 20, 40, 60}},
        {"negative size reverses the edges", 10, 20, -30, -40, {10, 20, -20, -20}},
        {"sum past INT_MAX wraps", INT_MAX, 0, 1, 0, {INT_MAX, 0, INT_MIN, 0}},
    };
    for (const auto& c : cases) {
        ImRect r;
        r.SetRectWH(c.x, c.y, c.w, c.h);
        EXPECT_EQ(E(r), c.expected) << c.why;
    }
}

// Each sum is formed in float and truncated after: 1.5 + 1.6 = 3.1 gives 3, where truncating
// first would give 1 + 1 = 2.
TEST(ImRect, SetRectWidthHeightFromFloats) {
    // For the negative origin, right is -1.5 + 1.0 = -0.5, which truncates to 0, and bottom is
    // -2.5 + 0.25 = -2.25, which gives -2. A NaN width spoils only the right edge: left stays 5
    // and bottom is still 6 + 1 = 7.
    struct Case {
        const char* why;
        float x, y, w, h;
        Edges expected;
    } const cases[] = {
        {"sums formed before truncation", 1.5f, 1.5f, 1.6f, 1.6f, {1, 1, 3, 3}},
        {"negative origin truncates toward zero", -1.5f, -2.5f, 1.0f, 0.25f, {-1, -2, 0, -2}},
        {"sum out of range saturates", 2e9f, 0, 2e9f, 0, {2000000000, 0, INT_MAX, 0}},
        {"NaN size gives 0 for its edge", 5.0f, 6.0f, kNaN, 1.0f, {5, 6, 0, 7}},
    };
    for (const auto& c : cases) {
        ImRect r;
        r.SetRectWHF(c.x, c.y, c.w, c.h);
        EXPECT_EQ(E(r), c.expected) << c.why;
    }
}

// ---- ImRect: measures and tests

TEST(ImRect, WidthAndHeight) {
    EXPECT_EQ(ImRect(1, 2, 11, 32).Width(), 10);
    EXPECT_EQ(ImRect(1, 2, 11, 32).Height(), 30);
    EXPECT_EQ(ImRect(11, 32, 1, 2).Width(), -10) << "reversed";
    EXPECT_EQ(ImRect(11, 32, 1, 2).Height(), -30) << "reversed";
    // INT_MAX - INT_MIN is 2^32 - 1, whose low 32 bits read as -1; the reversed case gives -(2^32
    // - 1), which reads as 1. The sign of Width() or Height() therefore says nothing reliable
    // about the order of very distant edges.
    EXPECT_EQ(ImRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX).Width(), -1) << "wraps in 32 bits";
    EXPECT_EQ(ImRect(INT_MAX, INT_MAX, INT_MIN, INT_MIN).Height(), 1) << "wraps in 32 bits";
}

TEST(ImRect, PointTestIncludesAllFourEdges) {
    // The range is closed on both ends, so this rectangle holds the 11 columns 0 to 10 although
    // Width() is 10. Code that steps over its points by width would miss the last column.
    const ImRect r(0, 0, 10, 10);
    struct Case {
        const char* why;
        int x, y, expected;
    } const cases[] = {
        {"inside", 5, 5, 1},      {"top left corner", 0, 0, 1}, {"bottom right corner", 10, 10, 1},
        {"right edge", 10, 3, 1}, {"bottom edge", 3, 10, 1},    {"left of", -1, 5, 0},
        {"right of", 11, 5, 0},   {"above", 5, -1, 0},          {"below", 5, 11, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.PtInRect(c.x, c.y), c.expected) << c.why;
    // With left 10 and right 0 no x can be both >= 10 and <= 0, so the two comparisons reject each
    // point without a special case for reversed edges.
    EXPECT_EQ(ImRect(10, 10, 0, 0).PtInRect(5, 5), 0) << "a reversed rectangle holds no point";
}

TEST(ImRect, HasNoArea) {
    // The answer has to come from comparing edges and not from the sign of Width(): for the widest
    // rectangle the width wraps to -1, yet the row expects 0. Equal edges already count as no
    // area, although PtInRect would still accept points on such a line.
    struct Case {
        const char* why;
        ImRect r;
        int expected;
    } const cases[] = {
        {"1 by 1", ImRect(0, 0, 1, 1), 0},
        {"zero width", ImRect(5, 0, 5, 10), 1},
        {"zero height", ImRect(0, 5, 10, 5), 1},
        {"reversed horizontally", ImRect(10, 0, 0, 10), 1},
        {"reversed vertically", ImRect(0, 10, 10, 0), 1},
        {"the widest rectangle has area", ImRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.r.HasNoArea(), c.expected) << c.why;
}

TEST(ImRect, Equality) {
    const ImRect base(1, 2, 3, 4);
    // Each edge is changed alone in one row, so a comparison that forgot an edge would fail
    // exactly there. The last row has equal width and height but another position, which shows
    // that size alone is not compared.
    struct Case {
        const char* why;
        ImRect other;
        int equal;
    } const cases[] = {
        {"same edges", ImRect(1, 2, 3, 4), 1},     {"left differs", ImRect(0, 2, 3, 4), 0},
        {"top differs", ImRect(1, 0, 3, 4), 0},    {"right differs", ImRect(1, 2, 0, 4), 0},
        {"bottom differs", ImRect(1, 2, 3, 0), 0}, {"same size elsewhere", ImRect(2, 3, 4, 5), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.IsEqual(c.other), c.equal) << c.why;
        EXPECT_EQ(base == c.other, c.equal) << c.why;
        // The expected value is 1 - c.equal, so the operators and IsEqual have to yield exactly 0
        // or 1; some other nonzero value for "equal" would fail here.
        EXPECT_EQ(base != c.other, 1 - c.equal) << c.why;
        EXPECT_EQ(c.other.IsEqual(base), c.equal) << c.why << " (swapped)";
    }
}

// Touching edges and corners intersect; the answer is the same both ways round.
TEST(ImRect, IntersectionTest) {
    const ImRect r(0, 0, 10, 10);
    // A result of 1 does not promise an area. For the shared corner IntersectRect would give {10,
    // 10, 10, 10}, for which HasNoArea() is 1, so code that needs a real overlap should test the
    // intersection and not this answer.
    struct Case {
        const char* why;
        ImRect o;
        int expected;
    } const cases[] = {
        {"shared corner", ImRect(10, 10, 20, 20), 1},
        {"shared right edge", ImRect(10, 0, 20, 10), 1},
        {"overlap", ImRect(5, 5, 15, 15), 1},
        {"contained", ImRect(2, 2, 3, 3), 1},
        {"containing", ImRect(-5, -5, 15, 15), 1},
        {"wholly right", ImRect(11, 0, 20, 10), 0},
        {"wholly left", ImRect(-10, 0, -1, 10), 0},
        {"wholly below", ImRect(0, 11, 10, 20), 0},
        {"wholly above", ImRect(0, -10, 10, -1), 0},
        {"diagonal, no shared point", ImRect(11, 11, 20, 20), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.IsIntersectRect(c.o), c.expected) << c.why;
        EXPECT_EQ(c.o.IsIntersectRect(r), c.expected) << c.why << " (swapped)";
    }
}

TEST(ImRect, RectInRectIncludesEdges) {
    const ImRect r(0, 0, 10, 10);
    // The receiver is the container and the argument the rectangle to be held. The last row guards
    // that direction: the larger rectangle passed as the argument must give 0, where a swapped
    // test would give 1.
    struct Case {
        const char* why;
        ImRect o;
        int expected;
    } const cases[] = {
        {"itself", ImRect(0, 0, 10, 10), 1},
        {"strictly inside", ImRect(1, 1, 9, 9), 1},
        {"a point on the corner", ImRect(10, 10, 10, 10), 1},
        {"left edge out", ImRect(-1, 1, 9, 9), 0},
        {"top edge out", ImRect(1, -1, 9, 9), 0},
        {"right edge out", ImRect(1, 1, 11, 9), 0},
        {"bottom edge out", ImRect(1, 1, 9, 11), 0},
        {"containing", ImRect(-1, -1, 11, 11), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.RectInRect(c.o), c.expected) << c.why;
}

// ---- ImRect: editing and combining

TEST(ImRect, OffsetAndInflate) {
    // The steps build on one another, each starting from the edges the previous one left.
    // InflateRect moves both opposite edges by the amount, so inflating by 2 turns left 11 and
    // right 13 into 9 and 15 and widens the box by 4, not 2.
    ImRect r(1, 2, 3, 4);
    r.OffsetRect(10, -20);
    EXPECT_EQ(E(r), (Edges{11, -18, 13, -16}));
    r.InflateRect(2, 3);
    EXPECT_EQ(E(r), (Edges{9, -21, 15, -13}));
    r.InflateRect(-2, -3);
    EXPECT_EQ(E(r), (Edges{11, -18, 13, -16})) << "negative values shrink";
    // Left becomes 11 + 5 = 16 and right 13 - 5 = 8. Nothing is clamped at the centre, so a caller
    // that shrinks by a variable amount should ask HasNoArea() afterwards.
    r.InflateRect(-5, 0);
    EXPECT_EQ(E(r), (Edges{16, -18, 8, -16})) << "shrinking past the centre reverses the edges";

    ImRect edge(INT_MAX, INT_MIN, INT_MAX, INT_MIN);
    edge.OffsetRect(1, -1);
    EXPECT_EQ(E(edge), (Edges{INT_MIN, INT_MAX, INT_MIN, INT_MAX})) << "offset wraps in 32 bits";
    // INT_MIN - 1 wraps to INT_MAX and INT_MAX + 1 to INT_MIN, so growing the widest rectangle by
    // one turns it into a reversed one.
    ImRect wide(INT_MIN, 0, INT_MAX, 0);
    wide.InflateRect(1, 0);
    EXPECT_EQ(E(wide), (Edges{INT_MAX, 0, INT_MIN, 0})) << "inflate wraps in 32 bits";
}

TEST(ImRect, CombineAndIntersect) {
    // The union takes the smaller left and top and the larger right and bottom; the intersection
    // does the opposite. For the disjoint pair that gives left max(0, 20) = 20 and right min(10,
    // 40) = 10, a reversed rectangle instead of a special empty value.
    struct Case {
        const char* why;
        ImRect a, b;
        Edges combined, intersected;
    } const cases[] = {
        {"overlapping", ImRect(0, 0, 10, 10), ImRect(5, -5, 15, 5), {0, -5, 15, 10}, {5, 0, 10, 5}},
        {"nested", ImRect(0, 0, 10, 10), ImRect(2, 3, 4, 5), {0, 0, 10, 10}, {2, 3, 4, 5}},
        {"disjoint: reversed intersection",
         ImRect(0, 0, 10, 10),
         ImRect(20, 30, 40, 50),
         {0, 0, 40, 50},
         {20, 30, 10, 10}},
    };
    for (const auto& c : cases) {
        // CombineRect widens its receiver in place, hence the fresh copy for each direction, while
        // IntersectRect overwrites its receiver from two arguments, so cut can be used twice.
        ImRect combined = c.a;
        combined.CombineRect(c.b);
        EXPECT_EQ(E(combined), c.combined) << c.why;
        ImRect swapped = c.b;
        swapped.CombineRect(c.a);
        EXPECT_EQ(E(swapped), c.combined) << c.why << " (swapped)";
        ImRect cut;
        cut.IntersectRect(c.a, c.b);
        EXPECT_EQ(E(cut), c.intersected) << c.why;
        cut.IntersectRect(c.b, c.a);
        EXPECT_EQ(E(cut), c.intersected) << c.why << " (swapped)";
    }
    ImRect disjoint;
    // These two are apart only horizontally: the result is {20, 0, 10, 10}, whose height is still
    // 10. One reversed axis must be enough for HasNoArea(), which is how callers recognise an
    // empty intersection.
    disjoint.IntersectRect(ImRect(0, 0, 10, 10), ImRect(20, 0, 30, 10));
    EXPECT_EQ(disjoint.HasNoArea(), 1);
    EXPECT_LT(disjoint.right, disjoint.left);
}

TEST(ImRect, ArgumentsMayBeTheRectangleItself) {
    const ImRect other(5, 5, 15, 15);
    ImRect r(0, 0, 10, 10);
    r.IntersectRect(r, other);
    EXPECT_EQ(E(r), (Edges{5, 5, 10, 10})) << "first argument is this";
    r = ImRect(0, 0, 10, 10);
    r.IntersectRect(other, r);
    EXPECT_EQ(E(r), (Edges{5, 5, 10, 10})) << "second argument is this";
    r.CombineRect(r);
    EXPECT_EQ(E(r), (Edges{5, 5, 10, 10})) << "combined with itself";
    r = ImRect(0, 0, 100, 50);
    // ScaleRect is the sensitive case for aliasing, since each new edge depends on the old width
    // and height. If left = 25 were stored before the width was read, the width would appear as 75
    // and not 100.
    r.ScaleRect(r, 1.0f);
    EXPECT_EQ(E(r), (Edges{25, 0, 75, 50})) << "scaled inside itself";
}

// The largest rectangle of height/width ratio centred in outer: full width when ratio < H / W,
// else full height; the other side truncated, the margins halved toward zero.
TEST(ImRect, ScaleRectFitsTheRatio) {
    // H / W is 50 / 100 = 0.5 for the wide box. Ratio 0.25 is below it, so the width stays 100,
    // the height is 25 and the top margin 25 / 2 = 12, giving 12 to 37. Ratio 1 is not below it,
    // so the height stays 50, the width is 50 / 1 and the left margin 25.
    struct Case {
        const char* why;
        ImRect outer;
        float ratio;
        // Comparisons with NaN are false, so that row falls into the full-height branch with width
        // 0 and margin 50. In the reversed box the margin is (-101 - 50) / 2 = -75.5, cut to -75.
        // In the widest box both sizes wrap to -1, so the margin is 0 and INT_MIN + -1 wraps back
        // to INT_MAX.
        Edges expected;
    } const cases[] = {
        {"square in a wide box: full height", ImRect(0, 0, 100, 50), 1.0f, {25, 0, 75, 50}},
        {"flat in a wide box: full width, margin 12.5 truncated",
         ImRect(0, 0, 100, 50),
         0.25f,
         {0, 12, 100, 37}},
        {"ratio equal to the box's: full height", ImRect(0, 0, 100, 50), 0.5f, {0, 0, 100, 50}},
        {"tall in a square box", ImRect(0, 0, 100, 100), 2.0f, {25, 0, 75, 100}},
        {"offset box", ImRect(10, 20, 110, 70), 1.0f, {35, 20, 85, 70}},
        {"odd margin truncated", ImRect(0, 0, 101, 50), 1.0f, {25, 0, 75, 50}},
        {"side truncated: 10 * 0.33 = 3.3", ImRect(0, 0, 10, 100), 0.33f, {0, 48, 10, 51}},
        {"ratio 0: a line across the middle", ImRect(0, 0, 100, 50), 0.0f, {0, 25, 100, 25}},
        {"infinite ratio: a line down the middle", ImRect(0, 0, 100, 50), kInf, {50, 0, 50, 50}},
        {"NaN ratio takes full height, width 0", ImRect(0, 0, 100, 50), kNaN, {50, 0, 50, 50}},
        {"zero-width box: H / W is infinite", ImRect(0, 0, 0, 10), 1.0f, {0, 5, 0, 5}},
        {"reversed box: negative margin halved toward zero",
         ImRect(0, 0, -101, 50),
         1.0f,
         {-75, 0, -25, 50}},
        {"widest box: sizes wrap, no overflow",
         ImRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
         1.0f,
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
    };
    for (const auto& c : cases) {
        // Starting from unrelated edges shows that the result depends on outer and ratio alone.
        ImRect r(1, 2, 3, 4);
        r.ScaleRect(c.outer, c.ratio);
        EXPECT_EQ(E(r), c.expected) << c.why;
    }
}

// ---- ImRectF

TEST(ImRectF, ConstructionAndEditing) {
    ImRectF r(1.5f, 2.5f, 3.5f, 4.5f);
    EXPECT_EQ(E(r), (EdgesF{1.5f, 2.5f, 3.5f, 4.5f}));
    EXPECT_EQ(r.Width(), 2.0f);
    EXPECT_EQ(r.Height(), 2.0f);
    r.SetRectWH(1.0f, 2.0f, 0.5f, -4.0f);
    EXPECT_EQ(E(r), (EdgesF{1.0f, 2.0f, 1.5f, -2.0f}));
    EXPECT_EQ(r.Height(), -4.0f) << "reversed";
    r.OffsetRect(0.5f, -1.0f);
    EXPECT_EQ(E(r), (EdgesF{1.5f, 1.0f, 2.0f, -3.0f}));
    // The vertical amount is negative, yet the box grows further reversed: top goes from 1 to 2
    // and bottom from -3 to -4, so the height changes from -4 to -6. The edges are moved by fixed
    // signs, whatever their order.
    r.InflateRect(0.25f, -1.0f);
    EXPECT_EQ(E(r), (EdgesF{1.25f, 2.0f, 2.25f, -4.0f}));
    ImRectF copy;
    copy.SetRect(r);
    EXPECT_EQ(E(copy), E(r));
    copy.SetRect(9, 8, 7, 6);
    EXPECT_EQ(E(copy), (EdgesF{9, 8, 7, 6}));
    copy = r;
    EXPECT_EQ(E(copy), E(r));
}

// The float point test excludes the right and bottom edges, unlike the integer one.
TEST(ImRectF, PointTestIsHalfOpen) {
    // With half-open edges two rectangles that share a border do not both claim a point on it. The
    // NaN row also fixes the form of the test: all conditions must hold for a 1, because a check
    // that rejects only x < left or x >= right would let NaN through.
    const ImRectF r(0, 0, 10, 10);
    struct Case {
        const char* why;
        float x, y;
        int expected;
    } const cases[] = {
        {"inside", 5, 5, 1},
        {"top left corner", 0, 0, 1},
        {"bottom right corner", 10, 10, 0},
        {"right edge", 10, 5, 0},
        {"bottom edge", 5, 10, 0},
        {"just inside the right edge", std::nextafter(10.0f, 0.0f), 5, 1},
        {"left of", -0.5f, 5, 0},
        {"above", 5, -0.5f, 0},
        {"NaN point", kNaN, 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.PtInRect(c.x, c.y), c.expected) << c.why;
    EXPECT_EQ(ImRect(0, 0, 10, 10).PtInRect(10, 10), 1) << "the integer test includes the corner";
}

TEST(ImRectF, HasNoArea) {
    // A NaN edge makes both right > left and right <= left false. The answer 1 for it therefore
    // needs the test written as "not larger", since checking for right <= left would report an
    // area.
    struct Case {
        const char* why;
        ImRectF r;
        int expected;
    } const cases[] = {
        {"thin but positive", ImRectF(0, 0, 0.001f, 5), 0},
        {"zero width", ImRectF(1, 0, 1, 5), 1},
        {"zero height", ImRectF(0, 1, 5, 1), 1},
        {"reversed", ImRectF(5, 5, 0, 0), 1},
        {"NaN edge has no area", ImRectF(0, 0, kNaN, 5), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.r.HasNoArea(), c.expected) << c.why;
}

TEST(ImRectF, IntersectionTestCombineAndIntersect) {
    const ImRectF a(0, 0, 10, 10);
    // Rectangle intersection is closed for floats too, unlike the point test: the corner 10, 10 is
    // not a point of a by PtInRect, but two rectangles that meet there intersect.
    EXPECT_EQ(a.IsIntersectRect(ImRectF(10, 10, 20, 20)), 1) << "shared corner";
    EXPECT_EQ(a.IsIntersectRect(ImRectF(10.5f, 0, 20, 10)), 0) << "wholly right";
    EXPECT_EQ(a.IsIntersectRect(ImRectF(0, -20, 10, -0.5f)), 0) << "wholly above";
    EXPECT_EQ(ImRectF(10.5f, 0, 20, 10).IsIntersectRect(a), 0) << "wholly left";
    EXPECT_EQ(ImRectF(0, -20, 10, -0.5f).IsIntersectRect(a), 0) << "wholly below";

    ImRectF c = a;
    c.CombineRect(ImRectF(5, -5, 15.5f, 5));
    EXPECT_EQ(E(c), (EdgesF{0, -5, 15.5f, 10}));
    ImRectF i;
    i.IntersectRect(a, ImRectF(5, -5, 15.5f, 5));
    EXPECT_EQ(E(i), (EdgesF{5, 0, 10, 5}));
    // The receiver is also the first argument and holds {5, 0, 10, 5}. Left and top rise to 20
    // while right and bottom keep 10 and 5, so both axes end up reversed.
    i.IntersectRect(i, ImRectF(20, 20, 30, 30));
    EXPECT_EQ(E(i), (EdgesF{20, 20, 10, 5})) << "disjoint, aliased first argument";
    EXPECT_EQ(i.HasNoArea(), 1);
}

TEST(ImRectF, ScaleRectStaysInFloat) {
    // The same fitting rule as for ImRect but without truncation: in the flat case the margin is
    // (50 - 25) / 2 = 12.5 and the bottom 37.5, where the integer version gives 12 and 37. The
    // offset box starts at -10 + 25 = 15 and ends at 15 + 50 = 65.
    struct Case {
        const char* why;
        ImRectF outer;
        float ratio;
        EdgesF expected;
    } const cases[] = {
        {"square in a wide box", ImRectF(0, 0, 100, 50), 1.0f, {25, 0, 75, 50}},
        {"flat in a wide box: margin 12.5 kept",
         ImRectF(0, 0, 100, 50),
         0.25f,
         {0, 12.5f, 100, 37.5f}},
        {"odd margin kept", ImRectF(0, 0, 101, 50), 1.0f, {25.5f, 0, 75.5f, 50}},
        {"offset box", ImRectF(-10, -20, 90, 30), 1.0f, {15, -20, 65, 30}},
        {"tall in a square box", ImRectF(0, 0, 100, 100), 2.0f, {25, 0, 75, 100}},
    };
    for (const auto& c : cases) {
        ImRectF r;
        r.ScaleRect(c.outer, c.ratio);
        EXPECT_EQ(E(r), c.expected) << c.why;
    }
    ImRectF self(0, 0, 100, 50);
    self.ScaleRect(self, 0.25f);
    EXPECT_EQ(E(self), (EdgesF{0, 12.5f, 100, 37.5f})) << "scaled inside itself";
}

}  // namespace
