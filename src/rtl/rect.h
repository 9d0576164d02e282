#pragma once

#include "src/rtl/point.h"

namespace kav {

/// An integer rectangle; right and bottom lie outside it. It is empty unless
/// left < right and top < bottom, and null when all four fields are 0.
/// Default construction leaves the fields unset.
struct KAV_EXPORT Rect {
    /// A corner of a rectangle that reads as a Point and writes through to the rectangle's fields.
    struct corner {
        int& x;
        int& y;
        operator Point() const { return Point(x, y); }
        corner& operator=(const Point& point)
        {
            x = static_cast<int>(point.x);
            y = static_cast<int>(point.y);
            return *this;
        }
        corner& operator=(const corner& other) { return *this = static_cast<Point>(other); }
    };

    Rect() = default;
    Rect(int left, int top, int right, int bottom)
        : left(left)
        , top(top)
        , right(right)
        , bottom(bottom)
    {
    }
    explicit Rect(const Rect* other)
        : Rect(*other)
    {
    }
    Rect(const Point& top_left, const Size& size);
    Rect(const Point& top_left, const Point& bottom_right);

    Point top_left() const { return Point(left, top); }
    Point bottom_right() const { return Point(right, bottom); }
    corner top_left() { return corner { left, top }; }
    corner bottom_right() { return corner { right, bottom }; }

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    Size size() const { return Size(width(), height()); }
    /// The middle, each coordinate halved toward zero.
    Point center_point() const;
    bool empty() const { return !(left < right && top < bottom); }
    bool is_null() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

    void set(int new_left, int new_top, int new_right, int new_bottom);
    void set(const Point& new_top_left, const Point& new_bottom_right);
    void clear() { set(0, 0, 0, 0); }

    void inflate(int dx, int dy) { inflate(dx, dy, dx, dy); }
    void inflate(const Size& by) { inflate(by.cx, by.cy); }
    void inflate(int l, int t, int r, int b);
    void inflate(const Rect* by) { inflate(by->left, by->top, by->right, by->bottom); }
    void deflate(int dx, int dy) { inflate(-dx, -dy); }
    void deflate(const Size& by) { deflate(by.cx, by.cy); }
    void deflate(int l, int t, int r, int b) { inflate(-l, -t, -r, -b); }
    void deflate(const Rect* by) { deflate(by->left, by->top, by->right, by->bottom); }

    void offset(int dx, int dy);
    void offset(const Size& by) { offset(by.cx, by.cy); }
    void offset(const Point& by) { offset(static_cast<int>(by.x), static_cast<int>(by.y)); }

    /// Move the rectangle so that left (top) becomes the value, keeping its size.
    void move_to_x(int x);
    void move_to_y(int y);
    void move_to_xy(int x, int y);
    void move_to_xy(const Point& point) { move_to_xy(static_cast<int>(point.x), static_cast<int>(point.y)); }

    /// Swaps left and right when right < left, and top and bottom when bottom < top.
    void normalize();
    /// left <= x < right and top <= y < bottom.
    bool pt_in_rect(const Point& point) const;

    /// Becomes the overlap of a and b; all 0 and false when they do not overlap
    /// (touching is not overlapping) or either is empty.
    bool intersect(const Rect& a, const Rect& b);
    /// Becomes the smallest rectangle holding both non-empty ones; all 0 and false when both are empty.
    bool union_rect(const Rect& a, const Rect& b);
    /// Becomes a with b cut away where b covers a whole side of a; false when
    /// they do not overlap. A null argument gives false and leaves this rectangle unchanged.
    bool subtract(const Rect& a, const Rect& b);

    Rect& operator+=(const Rect* by)
    {
        inflate(by);
        return *this;
    }
    Rect& operator-=(const Rect* by)
    {
        deflate(by);
        return *this;
    }
    Rect& operator+=(const Size& by)
    {
        offset(by);
        return *this;
    }
    Rect& operator+=(const Point& by)
    {
        offset(by);
        return *this;
    }
    Rect& operator-=(const Size& by)
    {
        offset(-by);
        return *this;
    }
    Rect& operator-=(const Point& by)
    {
        offset(-by);
        return *this;
    }
    Rect& operator&=(const Rect& other)
    {
        intersect(*this, other);
        return *this;
    }
    Rect& operator|=(const Rect& other)
    {
        union_rect(*this, other);
        return *this;
    }

    Rect operator+(const Size& by) const { return moved(by.cx, by.cy); }
    Rect operator+(const Point& by) const { return moved(by.x, by.y); }
    Rect operator-(const Size& by) const { return moved(-static_cast<long>(by.cx), -static_cast<long>(by.cy)); }
    Rect operator-(const Point& by) const { return moved(-by.x, -by.y); }
    Rect operator+(const Rect* by) const
    {
        Rect result = *this;
        result.inflate(by);
        return result;
    }
    Rect operator-(const Rect* by) const
    {
        Rect result = *this;
        result.deflate(by);
        return result;
    }
    Rect operator&(const Rect& other) const
    {
        Rect result;
        result.intersect(*this, other);
        return result;
    }
    Rect operator|(const Rect& other) const
    {
        Rect result;
        result.union_rect(*this, other);
        return result;
    }

    bool operator==(const Rect& other) const = default;

    int left;
    int top;
    int right;
    int bottom;

private:
    Rect moved(long dx, long dy) const
    {
        Rect result = *this;
        result.offset(static_cast<int>(dx), static_cast<int>(dy));
        return result;
    }
};

/// The rectangle moved by the point or size (+), or by its negation (-).
inline Rect operator+(const Point& by, const Rect* rect) { return *rect + by; }
inline Rect operator-(const Point& by, const Rect* rect) { return *rect - by; }
inline Rect operator+(const Size& by, const Rect& rect) { return rect + by; }
inline Rect operator-(const Size& by, const Rect& rect) { return rect - by; }

}
