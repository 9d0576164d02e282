/*
 * Changes and combines rectangles in place. The set operations write their result into this
 * rectangle, which may also be one of the arguments, as in &= and |=. subtract builds on intersect
 * through operator&.
 */
#include "src/rtl/rect.h"

#include <algorithm>
#include <utility>

namespace kav {

// right and bottom read the new left and top, which relies on the fields being declared in that
// order.
Rect::Rect(const Point& top_left, const Size& size)
    : left(static_cast<int>(top_left.x))
    , top(static_cast<int>(top_left.y))
    , right(left + size.cx)
    , bottom(top + size.cy)
{
}

Rect::Rect(const Point& top_left, const Point& bottom_right)
    : left(static_cast<int>(top_left.x))
    , top(static_cast<int>(top_left.y))
    , right(static_cast<int>(bottom_right.x))
    , bottom(static_cast<int>(bottom_right.y))
{
}

Point Rect::center_point() const
{
    // In long, so that the sums cannot overflow.
    return Point((static_cast<long>(left) + right) / 2, (static_cast<long>(top) + bottom) / 2);
}

void Rect::set(int new_left, int new_top, int new_right, int new_bottom)
{
    left = new_left;
    top = new_top;
    right = new_right;
    bottom = new_bottom;
}

void Rect::set(const Point& new_top_left, const Point& new_bottom_right)
{
    *this = Rect(new_top_left, new_bottom_right);
}

void Rect::inflate(int l, int t, int r, int b)
{
    left -= l;
    top -= t;
    right += r;
    bottom += b;
}

void Rect::offset(int dx, int dy)
{
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
}

void Rect::move_to_x(int x)
{
    // width() reads left, so right must be set before left changes.
    right = x + width();
    left = x;
}

void Rect::move_to_y(int y)
{
    bottom = y + height();
    top = y;
}

void Rect::move_to_xy(int x, int y)
{
    move_to_x(x);
    move_to_y(y);
}

void Rect::normalize()
{
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
}

bool Rect::pt_in_rect(const Point& point) const
{
    // An empty rectangle contains no point, since no x or y can meet both bounds.
    return left <= point.x && point.x < right && top <= point.y && point.y < bottom;
}

bool Rect::intersect(const Rect& a, const Rect& b)
{
    // The strict comparisons reject touching edges: with a.right 5 and b.left 5, b.left < a.right
    // fails.
    if (a.empty() || b.empty() || !(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)) {
        clear();
        return false;
    }
    set(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    return true;
}

bool Rect::union_rect(const Rect& a, const Rect& b)
{
    if (a.empty() && b.empty()) {
        clear();
        return false;
    }
    // An empty rectangle is left out, or its coordinates would stretch the result.
    if (a.empty()) {
        *this = b;
        return true;
    }
    if (b.empty()) {
        *this = a;
        return true;
    }
    set(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom));
    return true;
}

bool Rect::subtract(const Rect& a, const Rect& b)
{
    if (a.is_null() || b.is_null())
        return false;
    // Taken before the assignment below, which would overwrite b if b is this rectangle.
    const Rect cut = a & b;
    *this = a;
    if (cut.empty())
        return false;
    // b spans the full height, so a left or right strip can go: (0, 0, 10, 10) less (6, 0, 12, 10)
    // has the cut (6, 0, 10, 10) and leaves (0, 0, 6, 10). A cut touching neither side leaves a
    // whole, yet the result is still true.
    if (cut.top == top && cut.bottom == bottom) {
        if (cut.left == left)
            left = cut.right;
        else if (cut.right == right)
            right = cut.left;
        return true;
    }
    if (cut.left == left && cut.right == right) {
        if (cut.top == top)
            top = cut.bottom;
        else if (cut.bottom == bottom)
            bottom = cut.top;
    }
    return true;
}

}
