/*
 * Provides plain arithmetic on positions and extents, with Point holding long fields and Size int
 * fields. The operand types choose the result: a Point combined with a Size stays a Point, while
 * the difference of two Points is a Size. Going from Point to Size narrows, and going back widens.
 * The compound operators on Point all pass through offset(long, long).
 */
#pragma once

namespace kav {

struct Size;

/// A point in window coordinates (x to the right, y downwards). Default
/// construction leaves the fields unset.
struct KAV_EXPORT Point {
    Point() = default;
    Point(long x, long y)
        : x(x)
        , y(y)
    {
    }
    explicit Point(const Size& size);

    void set(int new_x, int new_y)
    {
        x = new_x;
        y = new_y;
    }
    void offset(long dx, long dy)
    {
        x += dx;
        y += dy;
    }
    // The fields are passed on by value before either changes, so p += p doubles both coordinates.
    void offset(const Point& by) { offset(by.x, by.y); }
    void offset(const Size& by);

    Point& operator+=(const Point& by)
    {
        offset(by);
        return *this;
    }
    Point& operator-=(const Point& by)
    {
        offset(-by.x, -by.y);
        return *this;
    }
    Point& operator+=(const Size& by);
    Point& operator-=(const Size& by);

    Point operator-() const { return Point(-x, -y); }

    bool operator==(const Point& other) const = default;

    long x;
    long y;
};

/// An extent: a width and a height. Default construction leaves the fields unset.
struct KAV_EXPORT Size {
    Size() = default;
    Size(int cx, int cy)
        : cx(cx)
        , cy(cy)
    {
    }
    // Only coordinates within the range of int keep their value here.
    explicit Size(const Point& point)
        : cx(static_cast<int>(point.x))
        , cy(static_cast<int>(point.y))
    {
    }

    void set(int new_cx, int new_cy)
    {
        cx = new_cx;
        cy = new_cy;
    }

    Size& operator+=(const Size& by)
    {
        cx += by.cx;
        cy += by.cy;
        return *this;
    }
    Size& operator-=(const Size& by)
    {
        cx -= by.cx;
        cy -= by.cy;
        return *this;
    }

    Size operator-() const { return Size(-cx, -cy); }

    bool operator==(const Size& other) const = default;

    int cx;
    int cy;
};

// Defined below Size because reading cx and cy needs the complete type; inline lets several source
// files include the header.
inline Point::Point(const Size& size)
    : x(size.cx)
    , y(size.cy)
{
}

inline void Point::offset(const Size& by)
{
    offset(by.cx, by.cy);
}

inline Point& Point::operator+=(const Size& by)
{
    offset(by);
    return *this;
}

inline Point& Point::operator-=(const Size& by)
{
    // Widening comes before the negation, since the smallest int has no positive counterpart in
    // int.
    offset(-static_cast<long>(by.cx), -static_cast<long>(by.cy));
    return *this;
}

inline Point operator+(const Point& a, const Point& b) { return Point(a.x + b.x, a.y + b.y); }
inline Point operator+(const Point& a, const Size& b) { return Point(a.x + b.cx, a.y + b.cy); }
inline Point operator+(const Size& a, const Point& b) { return Point(a.cx + b.x, a.cy + b.y); }
inline Size operator+(const Size& a, const Size& b) { return Size(a.cx + b.cx, a.cy + b.cy); }
inline Point operator-(const Point& a, const Size& b) { return Point(a.x - b.cx, a.y - b.cy); }
inline Point operator-(const Size& a, const Point& b) { return Point(a.cx - b.x, a.cy - b.y); }
// Subtracts in long and narrows only the result, so distant points work while their difference
// fits an int: (7, 5) - (3, 1) gives 4 by 4.
inline Size operator-(const Point& a, const Point& b)
{
    return Size(static_cast<int>(a.x - b.x), static_cast<int>(a.y - b.y));
}
inline Size operator-(const Size& a, const Size& b) { return Size(a.cx - b.cx, a.cy - b.cy); }

}
