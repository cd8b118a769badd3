// Rectangles: ImRect with 32-bit integer edges, ImRectF with 32-bit float edges.
//
// Plain values: four public edges in the order left, top, right, bottom, stored as given.
// Nothing keeps left <= right or top <= bottom; width and height are right - left and
// bottom - top, negative when the edges are reversed. Default construction gives the 1 by 1
// rectangle (0, 0, 1, 1), not an empty one. They hold no resources and call nothing else.
//
// ImRect's integer arithmetic wraps around in 32 bits (never undefined). Its float-to-integer
// conversions truncate toward zero unless said otherwise, saturate at INT_MIN and INT_MAX, and
// give 0 for NaN.
//
// Tests answer 1 or 0. The integer PtInRect includes all four edges; the float one includes left
// and top but not right and bottom. Touching edges count as intersecting in both.
//
// Every operation takes its arguments before writing this rectangle, so an argument may be this
// rectangle itself (r.IntersectRect(r, o), r.ScaleRect(r, ratio)).
#pragma once

#include "imobj/imdefs.h"

class ImRectF;

// A rectangle with 32-bit integer edges (see above).
class IMOBJ_API ImRect {
public:
    // The left edge.
    int left;
    // The top edge.
    int top;
    // The right edge.
    int right;
    // The bottom edge.
    int bottom;

    // (0, 0, 1, 1).
    ImRect();
    // (l, t, r, b).
    ImRect(int l, int t, int r, int b);
    // Each edge truncated.
    ImRect(float l, float t, float r, float b);
    // A copy of o.
    ImRect(const ImRect& o) = default;
    // Takes o's edges.
    ImRect& operator=(const ImRect& o) = default;

    // Becomes (l, t, r, b).
    void SetRect(int l, int t, int r, int b);
    // Each edge truncated.
    void SetRectF(float l, float t, float r, float b);
    // (x, y, x + w, y + h).
    void SetRectWH(int x, int y, int w, int h);
    // (x, y, x + w, y + h), each sum formed in float, then each edge truncated.
    void SetRectWHF(float x, float y, float w, float h);
    // Takes o's edges.
    void SetRect(const ImRect& o);
    // Each edge rounded half up: floor(edge + 0.5).
    void SetRectF(const ImRectF& f);

    // right - left.
    int Width() const;
    // bottom - top.
    int Height() const;
    // 1 when left <= x <= right and top <= y <= bottom.
    int PtInRect(int x, int y) const;
    // 1 unless left < right and top < bottom.
    int HasNoArea() const;

    // Moves left and right by dx, top and bottom by dy.
    void OffsetRect(int dx, int dy);
    // (left - dx, top - dy, right + dx, bottom + dy): negative values shrink.
    void InflateRect(int dx, int dy);

    // 1 when all four edges are equal.
    int IsEqual(const ImRect& o) const;
    // IsEqual(o).
    int operator==(const ImRect& o) const;
    // 1 - IsEqual(o).
    int operator!=(const ImRect& o) const;
    // 1 unless o lies wholly left of, right of, above or below this rectangle.
    int IsIntersectRect(const ImRect& o) const;
    // 1 when o lies inside this rectangle, edges included.
    int RectInRect(const ImRect& o) const;

    // Becomes the bounding rectangle of itself and o.
    void CombineRect(const ImRect& o);
    // Becomes (max left, max top, min right, min bottom) of a and b: reversed edges (HasNoArea
    // 1) when they do not overlap.
    void IntersectRect(const ImRect& a, const ImRect& b);
    // Becomes the largest rectangle of height-to-width ratio ratio centred in outer: full width
    // when ratio < H / W (in float), else full height. The other side is truncated and the
    // margins halved by integer division.
    void ScaleRect(const ImRect& outer, float ratio);
};

// A rectangle with 32-bit float edges (see above).
class IMOBJ_API ImRectF {
public:
    // The left edge.
    float left;
    // The top edge.
    float top;
    // The right edge.
    float right;
    // The bottom edge.
    float bottom;

    // (0, 0, 1, 1).
    ImRectF();
    // (l, t, r, b).
    ImRectF(float l, float t, float r, float b);
    // A copy of o.
    ImRectF(const ImRectF& o) = default;
    // Takes o's edges.
    ImRectF& operator=(const ImRectF& o) = default;

    // Becomes (l, t, r, b).
    void SetRect(float l, float t, float r, float b);
    // (x, y, x + w, y + h).
    void SetRectWH(float x, float y, float w, float h);
    // Takes o's edges.
    void SetRect(const ImRectF& o);

    // right - left.
    float Width() const;
    // bottom - top.
    float Height() const;
    // 1 when left <= x < right and top <= y < bottom.
    int PtInRect(float x, float y) const;
    // 1 unless left < right and top < bottom (so also when an edge is NaN).
    int HasNoArea() const;

    // Moves left and right by dx, top and bottom by dy.
    void OffsetRect(float dx, float dy);
    // (left - dx, top - dy, right + dx, bottom + dy): negative values shrink.
    void InflateRect(float dx, float dy);

    // 1 unless o lies wholly left of, right of, above or below this rectangle.
    int IsIntersectRect(const ImRectF& o) const;

    // Becomes the bounding rectangle of itself and o.
    void CombineRect(const ImRectF& o);
    // Becomes (max left, max top, min right, min bottom) of a and b: reversed edges (HasNoArea
    // 1) when they do not overlap.
    void IntersectRect(const ImRectF& a, const ImRectF& b);
    // As ImRect::ScaleRect, all in float, the margins halved by multiplying by 0.5.
    void ScaleRect(const ImRectF& outer, float ratio);
};
