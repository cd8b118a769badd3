// Rectangles.
//
// Integer edges add and subtract through uint32_t, so an edge that runs past INT_MAX wraps around
// as 32-bit arithmetic does instead of being undefined. Float edges become integers only through
// ToInt, which saturates: a plain cast of an out-of-range float or a NaN is undefined.
#include "imos/imos_rect.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// Two kinds of rectangle, integer and float, each held as four edges that are stored as given:
// left may exceed right, and HasNoArea reports such a rectangle as empty. Methods that compute new
// edges pass all four to SetRect, whose by-value parameters are complete before the first store,
// so an argument may be the rectangle being changed. The tests return 1 or 0 as int.
static_assert(sizeof(int) == 4, "ImRect edges are 32-bit");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "ImRectF edges are IEEE 32-bit floats (division by zero gives an infinity)");
static_assert(sizeof(ImRect) == 16 && sizeof(ImRectF) == 16, "four edges, no padding");
static_assert(std::is_standard_layout_v<ImRect> && std::is_trivially_copyable_v<ImRect>,
              "plain value");
static_assert(std::is_standard_layout_v<ImRectF> && std::is_trivially_copyable_v<ImRectF>,
              "plain value");

namespace {

int Add(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int Sub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// v truncated toward zero, saturated to the int range; NaN gives 0.
template <class F>
int ToInt(F v) {
    // Must come first: a NaN fails both range comparisons below and would reach the cast.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0)  // 2^31: the first value past INT_MAX
        return INT_MAX;
    // Strict, because -2^31 itself fits an int, while 2^31 above does not.
    if (v < -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// Half up: floor(v + 0.5), formed in double so that the sum itself does not round (in float,
// 0.49999997f + 0.5f is already 1).
int RoundHalfUp(float v) { return ToInt(std::floor(static_cast<double>(v) + 0.5)); }

template <class T>
T Min(T a, T b) {
    // A comparison with NaN is false, so a is returned: Min(NaN, 1) is NaN but Min(1, NaN) is 1.
    // Max behaves the same way.
    return b < a ? b : a;
}
template <class T>
T Max(T a, T b) {
    return a < b ? b : a;
}

}  // namespace

// ---- ImRect

ImRect::ImRect() : left(0), top(0), right(1), bottom(1) {}

ImRect::ImRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

ImRect::ImRect(float l, float t, float r, float b)
    : left(ToInt(l)), top(ToInt(t)), right(ToInt(r)), bottom(ToInt(b)) {}

void ImRect::SetRect(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
}

void ImRect::SetRectF(float l, float t, float r, float b) {
    SetRect(ToInt(l), ToInt(t), ToInt(r), ToInt(b));
}

void ImRect::SetRectWH(int x, int y, int w, int h) { SetRect(x, y, Add(x, w), Add(y, h)); }

void ImRect::SetRectWHF(float x, float y, float w, float h) {
    SetRect(ToInt(x), ToInt(y), ToInt(x + w), ToInt(y + h));
}

void ImRect::SetRect(const ImRect& o) { *this = o; }

// Rounds each edge by itself, unlike the overload with four floats, which truncates: 2.7 becomes 3
// here and 2 there.
void ImRect::SetRectF(const ImRectF& f) {
    SetRect(RoundHalfUp(f.left), RoundHalfUp(f.top), RoundHalfUp(f.right), RoundHalfUp(f.bottom));
}

// Negative when the edges are inverted, and also when the distance passes INT_MAX.
int ImRect::Width() const { return Sub(right, left); }

int ImRect::Height() const { return Sub(bottom, top); }

// The right and bottom edges count as inside: with left 0 and right 10, x = 10 is a hit.
// ImRectF::PtInRect leaves them out.
int ImRect::PtInRect(int x, int y) const {
    return left <= x && x <= right && top <= y && y <= bottom ? 1 : 0;
}

int ImRect::HasNoArea() const { return left < right && top < bottom ? 0 : 1; }

void ImRect::OffsetRect(int dx, int dy) {
    SetRect(Add(left, dx), Add(top, dy), Add(right, dx), Add(bottom, dy));
}

// Each side moves by the full amount, so the width grows by 2 * dx. A negative dx shrinks and can
// invert the edges: 0..10 with dx = -6 becomes 6..4.
void ImRect::InflateRect(int dx, int dy) {
    SetRect(Sub(left, dx), Sub(top, dy), Add(right, dx), Add(bottom, dy));
}

int ImRect::IsEqual(const ImRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom ? 1 : 0;
}

int ImRect::operator==(const ImRect& o) const { return IsEqual(o); }

// Relies on IsEqual giving exactly 0 or 1.
int ImRect::operator!=(const ImRect& o) const { return 1 - IsEqual(o); }

// Looks for a gap on either axis; rectangles that only share an edge have none and count as
// intersecting.
int ImRect::IsIntersectRect(const ImRect& o) const {
    return o.right < left || right < o.left || o.bottom < top || bottom < o.top ? 0 : 1;
}

int ImRect::RectInRect(const ImRect& o) const {
    return left <= o.left && o.right <= right && top <= o.top && o.bottom <= bottom ? 1 : 0;
}

// An empty rectangle is not skipped: joining 10,10,20,20 with 0,0,0,0 gives 0,0,20,20.
void ImRect::CombineRect(const ImRect& o) {
    SetRect(Min(left, o.left), Min(top, o.top), Max(right, o.right), Max(bottom, o.bottom));
}

// Replaces this rectangle. Disjoint inputs leave inverted edges: 0..10 and 20..30 give left 20,
// right 10, which HasNoArea reports.
void ImRect::IntersectRect(const ImRect& a, const ImRect& b) {
    SetRect(Max(a.left, b.left), Max(a.top, b.top), Min(a.right, b.right), Min(a.bottom, b.bottom));
}

// Centres in outer the largest rectangle whose height / width is ratio. For outer 0,0,200,100 and
// ratio 1, the full height is kept, w becomes 100 and the result is 50,0,150,100.
void ImRect::ScaleRect(const ImRect& outer, float ratio) {
    const int ol = outer.left;
    const int ot = outer.top;
    const int W = outer.Width();
    const int H = outer.Height();
    int w;
    int h;
    // A ratio below outer's own means the width is the limit. A zero W with positive H divides to
    // infinity, so a finite ratio takes this branch and both sizes become 0.
    if (ratio < static_cast<float>(H) / static_cast<float>(W)) {
        w = W;
        h = ToInt(static_cast<float>(W) * ratio);
    } else {
        h = H;
        w = ToInt(static_cast<float>(H) / ratio);
    }
    // The halving drops a remainder, so an odd spare unit lands on the right: W = 5, w = 2 leaves
    // 1 before and 2 after.
    const int l = Add(ol, Sub(W, w) / 2);
    const int t = Add(ot, Sub(H, h) / 2);
    SetRect(l, t, Add(l, w), Add(t, h));
}

// ---- ImRectF

ImRectF::ImRectF() : left(0), top(0), right(1), bottom(1) {}

ImRectF::ImRectF(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}

void ImRectF::SetRect(float l, float t, float r, float b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
}

void ImRectF::SetRectWH(float x, float y, float w, float h) { SetRect(x, y, x + w, y + h); }

void ImRectF::SetRect(const ImRectF& o) { *this = o; }

float ImRectF::Width() const { return right - left; }

float ImRectF::Height() const { return bottom - top; }

int ImRectF::PtInRect(float x, float y) const {
    return left <= x && x < right && top <= y && y < bottom ? 1 : 0;
}

// Phrased as the negation of "has area", so a NaN edge also gives 1.
int ImRectF::HasNoArea() const { return left < right && top < bottom ? 0 : 1; }

void ImRectF::OffsetRect(float dx, float dy) {
    SetRect(left + dx, top + dy, right + dx, bottom + dy);
}

void ImRectF::InflateRect(float dx, float dy) {
    SetRect(left - dx, top - dy, right + dx, bottom + dy);
}

// Touching edges intersect here too, although PtInRect excludes the right and bottom ones.
int ImRectF::IsIntersectRect(const ImRectF& o) const {
    return o.right < left || right < o.left || o.bottom < top || bottom < o.top ? 0 : 1;
}

void ImRectF::CombineRect(const ImRectF& o) {
    SetRect(Min(left, o.left), Min(top, o.top), Max(right, o.right), Max(bottom, o.bottom));
}

void ImRectF::IntersectRect(const ImRectF& a, const ImRectF& b) {
    SetRect(Max(a.left, b.left), Max(a.top, b.top), Min(a.right, b.right), Min(a.bottom, b.bottom));
}

void ImRectF::ScaleRect(const ImRectF& outer, float ratio) {
    const float ol = outer.left;
    const float ot = outer.top;
    const float W = outer.Width();
    const float H = outer.Height();
    float w;
    float h;
    if (ratio < H / W) {
        w = W;
        h = W * ratio;
    } else {
        h = H;
        w = H / ratio;
    }
    const float l = ol + (W - w) * 0.5f;
    const float t = ot + (H - h) * 0.5f;
    SetRect(l, t, l + w, t + h);
}
