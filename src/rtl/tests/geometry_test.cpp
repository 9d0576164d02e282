/*
 * Checks the arithmetic of points, sizes and rectangles, then the two shapes built on them,
 * polygons and regions. Most tests run a table of cases and name each one in a trace, so that a
 * failure tells which row it came from. Polygon and Region answer differently on purpose: a
 * polygon counts its edges as inside and uses the even-odd rule, while a region is a set of
 * pixels, filled by winding number and kept as rectangles. The polygon fill is compared pixel by
 * pixel with a separate calculation made here.
 */
#include "src/rtl/point.h"
#include "src/rtl/polygon.h"
#include "src/rtl/rect.h"
#include "src/rtl/region.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

namespace kav {

// Has to be in the namespace of Rect, since GoogleTest finds it by argument-dependent lookup;
// elsewhere a failure would not print the coordinates.
void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

void PrintTo(const Point& p, std::ostream* out)
{
    *out << "(" << p.x << ", " << p.y << ")";
}

}

namespace {

using kav::Point;
using kav::Polygon;
using kav::Rect;
using kav::Region;
using kav::Size;

TEST(Point, ArithmeticWithPointsSizesAndRectangles)
{
    const Point p(3, 4);
    const Size s(10, 20);
    EXPECT_EQ(p + Point(1, 2), Point(4, 6));
    EXPECT_EQ(p + s, Point(13, 24));
    EXPECT_EQ(s + p, Point(13, 24));
    EXPECT_EQ(s + Size(1, 1), Size(11, 21));
    // The kind of result depends on the operands: a point with a size gives a point, while a point
    // minus a point gives a size, the distance between them.
    EXPECT_EQ(p - s, Point(-7, -16));
    EXPECT_EQ(s - p, Point(7, 16));
    EXPECT_EQ(p - Point(1, 1), Size(2, 3));
    EXPECT_EQ(s - Size(1, 2), Size(9, 18));
    EXPECT_EQ(-p, Point(-3, -4));
    EXPECT_EQ(-s, Size(-10, -20));
    EXPECT_EQ(Point(s), Point(10, 20));
    EXPECT_EQ(Size(p), Size(3, 4));
    EXPECT_NE(p, Point(3, 5));
    EXPECT_NE(s, Size(11, 20));

    Point moved = p;
    moved.offset(1, 1);
    moved.offset(Point(1, 1));
    moved.offset(Size(1, 1));
    moved += Point(10, 10);
    moved += Size(100, 100);
    moved -= Point(1, 2);
    moved -= Size(2, 1);
    // Spelled out as start, plus three offsets of 1, plus 10 and 100, minus 1 + 2 across and 2 + 1
    // down: (113, 114).
    EXPECT_EQ(moved, Point(3 + 3 + 110 - 3, 4 + 3 + 110 - 3));
    moved.set(-1, -2);
    EXPECT_EQ(moved, Point(-1, -2));
    Size grown = s;
    grown += Size(1, 2);
    grown -= Size(3, 3);
    EXPECT_EQ(grown, Size(8, 19));

    const Rect r(0, 0, 5, 5);
    // The rectangle is given by pointer here and by reference with a size. It is moved by the
    // point and keeps its width and height.
    EXPECT_EQ(p + &r, Rect(3, 4, 8, 9));
    // Subtracting moves the rectangle back by the point and does not subtract the rectangle from
    // it: 0 - 3, 0 - 4, 5 - 3, 5 - 4.
    EXPECT_EQ(p - &r, Rect(-3, -4, 2, 1));
    EXPECT_EQ(s + r, Rect(10, 20, 15, 25));
    EXPECT_EQ(s - r, Rect(-10, -20, -5, -15));
}

TEST(Rect, ConstructionMeasuresAndTests)
{
    const Rect r(Point(2, 3), Size(10, 20));
    EXPECT_EQ(r, Rect(2, 3, 12, 23));
    EXPECT_EQ(Rect(Point(2, 3), Point(12, 23)), r);
    EXPECT_EQ(Rect(&r), r);
    EXPECT_EQ(r.width(), 10);
    EXPECT_EQ(r.height(), 20);
    EXPECT_EQ(r.size(), Size(10, 20));
    EXPECT_EQ(r.top_left(), Point(2, 3));
    EXPECT_EQ(r.bottom_right(), Point(12, 23));

    Rect corners(0, 0, 1, 1);
    // On a non-const rectangle the corners are references into it, so assigning to one changes the
    // rectangle. The next line sets only the right side, and the bottom stays 1.
    corners.top_left() = Point(-5, -6);
    corners.bottom_right().x = 9;
    EXPECT_EQ(corners, Rect(-5, -6, 9, 1));
    Point read = corners.top_left();
    EXPECT_EQ(read, Point(-5, -6));

    struct Case {
        Rect rect;
        Point center;
        bool empty;
        bool null;
    };
    // The centre is rounded toward zero: -3 and 0 give -1, -3 and 2 give 0, 0 and 5 give 2. A
    // rectangle is empty as soon as one side has no positive length, which includes reversed
    // corners, but null only when all four numbers are 0.
    const Case cases[] = {
        { Rect(-3, -3, 0, 0), Point(-1, -1), false, false },
        { Rect(-3, -3, 2, 2), Point(0, 0), false, false },
        { Rect(0, 0, 0, 0), Point(0, 0), true, true },
        { Rect(0, 0, 0, 5), Point(0, 2), true, false },
        { Rect(10, 10, 0, 0), Point(5, 5), true, false },
        { Rect(0, 0, 1, 1), Point(0, 0), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rect));
        EXPECT_EQ(c.rect.center_point(), c.center);
        EXPECT_EQ(c.rect.empty(), c.empty);
        EXPECT_EQ(c.rect.is_null(), c.null);
    }

    const Rect square(0, 0, 10, 10);
    // Left and top belong to the rectangle, right and bottom do not: in a square of 10, the point
    // 9, 9 is inside and 10, 5 is not.
    for (auto [point, inside] : std::vector<std::pair<Point, bool>> {
             { Point(0, 0), true }, { Point(9, 9), true }, { Point(10, 5), false },
             { Point(5, 10), false }, { Point(-1, 5), false }, { Point(5, 5), true } }) {
        SCOPED_TRACE(::testing::PrintToString(point));
        EXPECT_EQ(square.pt_in_rect(point), inside);
    }
}

TEST(Rect, MovingGrowingAndNormalizing)
{
    const Rect base(10, 20, 30, 40);
    const Rect by(1, 2, 3, 4);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; by is handed in
        // as the second argument for the cases that need a rectangle.
        void (*change)(Rect&, const Rect&);
        Rect expected;
    };
    // Adding a size or a point moves the rectangle, but adding a rectangle inflates it, each of
    // its numbers pushing one side outward: 10 - 1, 20 - 2, 30 + 3, 40 + 4. Deflating pulls the
    // same sides inward. The move_to forms keep the width and height of 20, so moving to x = -5
    // puts the right side at 15. Normalizing swaps each axis on its own, and only where it is
    // reversed.
    const Case cases[] = {
        { "inflate dx dy", [](Rect& r, const Rect&) { r.inflate(1, 2); }, Rect(9, 18, 31, 42) },
        { "inflate size", [](Rect& r, const Rect&) { r.inflate(Size(1, 2)); }, Rect(9, 18, 31, 42) },
        { "inflate four", [](Rect& r, const Rect&) { r.inflate(1, 2, 3, 4); }, Rect(9, 18, 33, 44) },
        { "inflate rect", [](Rect& r, const Rect& b) { r.inflate(&b); }, Rect(9, 18, 33, 44) },
        { "+= rect", [](Rect& r, const Rect& b) { r += &b; }, Rect(9, 18, 33, 44) },
        { "deflate dx dy", [](Rect& r, const Rect&) { r.deflate(1, 2); }, Rect(11, 22, 29, 38) },
        { "deflate size", [](Rect& r, const Rect&) { r.deflate(Size(1, 2)); }, Rect(11, 22, 29, 38) },
        { "deflate four", [](Rect& r, const Rect&) { r.deflate(1, 2, 3, 4); }, Rect(11, 22, 27, 36) },
        { "deflate rect", [](Rect& r, const Rect& b) { r.deflate(&b); }, Rect(11, 22, 27, 36) },
        { "-= rect", [](Rect& r, const Rect& b) { r -= &b; }, Rect(11, 22, 27, 36) },
        { "offset", [](Rect& r, const Rect&) { r.offset(-10, 5); }, Rect(0, 25, 20, 45) },
        { "offset size", [](Rect& r, const Rect&) { r.offset(Size(1, 1)); }, Rect(11, 21, 31, 41) },
        { "offset point", [](Rect& r, const Rect&) { r.offset(Point(-1, -1)); }, Rect(9, 19, 29, 39) },
        { "+= size", [](Rect& r, const Rect&) { r += Size(2, 3); }, Rect(12, 23, 32, 43) },
        { "+= point", [](Rect& r, const Rect&) { r += Point(2, 3); }, Rect(12, 23, 32, 43) },
        { "-= size", [](Rect& r, const Rect&) { r -= Size(2, 3); }, Rect(8, 17, 28, 37) },
        { "-= point", [](Rect& r, const Rect&) { r -= Point(2, 3); }, Rect(8, 17, 28, 37) },
        { "+ size", [](Rect& r, const Rect&) { r = r + Size(2, 3); }, Rect(12, 23, 32, 43) },
        { "- point", [](Rect& r, const Rect&) { r = r - Point(2, 3); }, Rect(8, 17, 28, 37) },
        { "+ rect", [](Rect& r, const Rect& b) { r = r + &b; }, Rect(9, 18, 33, 44) },
        { "- rect", [](Rect& r, const Rect& b) { r = r - &b; }, Rect(11, 22, 27, 36) },
        { "move to x", [](Rect& r, const Rect&) { r.move_to_x(-5); }, Rect(-5, 20, 15, 40) },
        { "move to y", [](Rect& r, const Rect&) { r.move_to_y(0); }, Rect(10, 0, 30, 20) },
        { "move to xy", [](Rect& r, const Rect&) { r.move_to_xy(1, 2); }, Rect(1, 2, 21, 22) },
        { "move to point", [](Rect& r, const Rect&) { r.move_to_xy(Point(1, 2)); }, Rect(1, 2, 21, 22) },
        { "set", [](Rect& r, const Rect&) { r.set(1, 2, 3, 4); }, Rect(1, 2, 3, 4) },
        { "set points", [](Rect& r, const Rect&) { r.set(Point(1, 2), Point(3, 4)); }, Rect(1, 2, 3, 4) },
        { "clear", [](Rect& r, const Rect&) { r.clear(); }, Rect(0, 0, 0, 0) },
        { "normalize", [](Rect& r, const Rect&) { r.set(10, 10, 0, 0); r.normalize(); }, Rect(0, 0, 10, 10) },
        { "normalize one axis", [](Rect& r, const Rect&) { r.set(0, 10, 5, 0); r.normalize(); }, Rect(0, 0, 5, 10) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so no change carries over to the next.
        Rect r = base;
        c.change(r, by);
        EXPECT_EQ(r, c.expected);
    }
}

TEST(Rect, IntersectionUnionAndSubtraction)
{
    enum Operation { intersect, union_rect, subtract };
    struct Case {
        Operation operation;
        Rect a, b;
        Rect expected;
        bool result;
    };
    // Not all zeros, so a result that was cleared can be told from one that was left untouched.
    const Rect start(7, 7, 7, 7);
    // A failed intersection or union clears the result, and sharing only an edge is no
    // intersection. Subtraction cuts only when the second rectangle spans the first from side to
    // side: (5, -1, 15, 11) covers its full height and leaves (0, 0, 5, 10). A hole in the middle
    // cannot be expressed as one rectangle, so the first comes back whole, still with true.
    // Without overlap it comes back whole with false, and when either rectangle is empty the
    // result is not written at all.
    const Case cases[] = {
        { intersect, Rect(0, 0, 10, 10), Rect(5, 5, 15, 15), Rect(5, 5, 10, 10), true },
        { intersect, Rect(0, 0, 10, 10), Rect(10, 0, 20, 10), Rect(0, 0, 0, 0), false },
        { intersect, Rect(0, 0, 10, 10), Rect(2, 2, 2, 8), Rect(0, 0, 0, 0), false },
        { intersect, Rect(0, 0, 10, 10), Rect(-5, 3, 20, 4), Rect(0, 3, 10, 4), true },
        { union_rect, Rect(0, 0, 10, 10), Rect(3, 3, 3, 3), Rect(0, 0, 10, 10), true },
        { union_rect, Rect(3, 3, 3, 3), Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), true },
        { union_rect, Rect(3, 3, 3, 3), Rect(5, 5, 0, 0), Rect(0, 0, 0, 0), false },
        { union_rect, Rect(0, 0, 10, 10), Rect(20, -5, 25, 5), Rect(0, -5, 25, 10), true },
        { subtract, Rect(0, 0, 10, 10), Rect(5, -1, 15, 11), Rect(0, 0, 5, 10), true },
        { subtract, Rect(0, 0, 10, 10), Rect(-5, -1, 4, 11), Rect(4, 0, 10, 10), true },
        { subtract, Rect(0, 0, 10, 10), Rect(-1, -1, 11, 3), Rect(0, 3, 10, 10), true },
        { subtract, Rect(0, 0, 10, 10), Rect(-1, 6, 11, 12), Rect(0, 0, 10, 6), true },
        { subtract, Rect(0, 0, 10, 10), Rect(2, 2, 4, 4), Rect(0, 0, 10, 10), true },
        { subtract, Rect(0, 0, 10, 10), Rect(20, 20, 30, 30), Rect(0, 0, 10, 10), false },
        { subtract, Rect(0, 0, 10, 10), Rect(0, 0, 0, 0), start, false },
        { subtract, Rect(0, 0, 0, 0), Rect(0, 0, 10, 10), start, false },
    };
    // Indexed by Operation, so the order must follow the enum.
    const char* names[] = { "intersect", "union", "subtract" };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << names[c.operation] << " " << ::testing::PrintToString(c.a) << " "
                                          << ::testing::PrintToString(c.b));
        Rect r = start;
        bool result = c.operation == intersect ? r.intersect(c.a, c.b)
            : c.operation == union_rect        ? r.union_rect(c.a, c.b)
                                               : r.subtract(c.a, c.b);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r, c.expected);
    }

    Rect r(0, 0, 10, 10);
    r &= Rect(5, 5, 15, 15);
    EXPECT_EQ(r, Rect(5, 5, 10, 10));
    // A union is the smallest rectangle around both, so it also takes in area that neither covers.
    r |= Rect(0, 0, 1, 1);
    EXPECT_EQ(r, Rect(0, 0, 10, 10));
    EXPECT_EQ((Rect(0, 0, 10, 10) & Rect(10, 10, 20, 20)), Rect(0, 0, 0, 0));
    EXPECT_EQ((Rect(0, 0, 10, 10) | Rect(10, 10, 20, 20)), Rect(0, 0, 20, 20));
    // Either argument may be the rectangle itself.
    Rect self(0, 0, 10, 10);
    // The destination is also an input here, so a side that was already written must not be read
    // again as if it were the old one.
    EXPECT_TRUE(self.subtract(self, Rect(5, -1, 15, 11)));
    EXPECT_EQ(self, Rect(0, 0, 5, 10));
    Rect other(2, 2, 20, 20);
    // The same for the second argument of an intersection.
    EXPECT_TRUE(other.intersect(Rect(0, 0, 10, 10), other));
    EXPECT_EQ(other, Rect(2, 2, 10, 10));
}

// The vector dies when this returns, so the polygon must keep its own copy of the points.
Polygon polygon(std::vector<Point> points)
{
    return Polygon(static_cast<int>(points.size()), points.data());
}

TEST(Polygon, PointsAndBounds)
{
    Polygon none;
    EXPECT_TRUE(none.empty());
    // Without points there is nothing to measure, and the bounds are all zeros.
    EXPECT_EQ(none.get_bounds(), Rect(0, 0, 0, 0));
    EXPECT_FALSE(none.contains_point(Point(0, 0)));

    Polygon shape = polygon({ { 3, -2 }, { 10, 4 }, { -1, 7 } });
    // Right and bottom are the greatest coordinates themselves, not one past them: x runs from -1
    // to 10 and y from -2 to 7.
    EXPECT_EQ(shape.get_bounds(), Rect(-1, -2, 10, 7));
    Polygon copy = shape;
    shape.clear();
    EXPECT_TRUE(shape.empty());
    // The copy keeps its three points after the original is cleared.
    EXPECT_EQ(copy.get_points().size(), 3u);
    std::vector<Point> points = copy.get_points();
    points.clear();
    EXPECT_EQ(copy.get_points().size(), 3u) << "the non-const form hands out a copy";
}

TEST(Polygon, ContainsPointEdgesInsideEvenOdd)
{
    const Polygon square = polygon({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } });
    // A U shape, open at the top between x = 4 and x = 6.
    const Polygon cup = polygon({ { 0, 0 }, { 4, 0 }, { 4, 6 }, { 6, 6 }, { 6, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } });
    // A diamond whose left and right vertices lie on rays through y = 5.
    const Polygon diamond = polygon({ { 5, 0 }, { 10, 5 }, { 5, 10 }, { 0, 5 } });
    // A five-pointed star drawn in one line: its centre is outside by the even-odd rule.
    const Polygon star = polygon({ { 50, 0 }, { 79, 90 }, { 2, 35 }, { 98, 35 }, { 21, 90 } });
    // With one or two points there is no area, so only the rule that edges are inside can make
    // these answer true.
    const Polygon dot = polygon({ { 3, 3 } });
    const Polygon stick = polygon({ { 0, 0 }, { 10, 10 } });

    struct Case {
        const char* name;
        // A reference, so the polygons above have to outlive the table.
        const Polygon& shape;
        Point point;
        bool inside;
    };
    // A ray to the right from (5, 3) in the cup meets the sides x = 6 and x = 10, an even number,
    // so the point is outside; from (2, 3) it also meets x = 4, which makes three. From the
    // diamond's centre the ray leaves through the vertex (10, 5), where two edges meet. Counting
    // both would make the crossing even and put the centre outside, so a vertex has to count once.
    const Case cases[] = {
        { "square centre", square, { 5, 5 }, true },
        { "square right of it", square, { 15, 5 }, false },
        { "square top edge", square, { 5, 0 }, true },
        { "square right edge", square, { 10, 5 }, true },
        { "square corner", square, { 10, 10 }, true },
        { "square left edge", square, { 0, 5 }, true },
        { "square bottom edge", square, { 5, 10 }, true },
        { "square left of it on an edge line", square, { -3, 0 }, false },
        { "square below it", square, { 5, 11 }, false },
        { "cup wall", cup, { 2, 3 }, true },
        { "cup opening", cup, { 5, 3 }, false },
        { "cup opening edge", cup, { 5, 6 }, true },
        { "cup base, ray through the opening", cup, { 2, 8 }, true },
        { "cup left of it, ray along the opening's bottom", cup, { -2, 6 }, false },
        { "diamond centre, ray through a vertex", diamond, { 5, 5 }, true },
        { "diamond left of it, ray through two vertices", diamond, { -1, 5 }, false },
        { "diamond near the top, ray through no vertex", diamond, { 5, 1 }, true },
        { "diamond outside a corner", diamond, { 1, 1 }, false },
        { "star centre", star, { 50, 45 }, false },
        { "star point", star, { 50, 10 }, true },
        { "star outside", star, { 0, 0 }, false },
        { "dot itself", dot, { 3, 3 }, true },
        { "dot elsewhere", dot, { 3, 4 }, false },
        { "stick on it", stick, { 4, 4 }, true },
        { "stick beside it", stick, { 4, 5 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shape.contains_point(c.point), c.inside);
    }
}

TEST(Region, WithoutAShape)
{
    // A region built without a shape is not the same as an empty one. It converts to false, equals
    // nothing, not even another like it, ignores a move and makes combine fail on either side.
    Region none;
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_FALSE(none.contains_point(Point(0, 0)));
    EXPECT_TRUE(none.get_rects().empty());
    EXPECT_FALSE(none == Region());
    EXPECT_FALSE(none == Region(Rect(0, 0, 1, 1)));
    none.offset(5, 5);
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(none.combine(Region(Rect(0, 0, 1, 1)), Region::rgn_or), Region::region_error);
    EXPECT_EQ(Region(Rect(0, 0, 1, 1)).combine(none, Region::rgn_or), Region::region_error);

    // Zero width gives a real region with no pixels in it. It converts to true, and two such
    // regions are equal wherever their rectangles were.
    Region empty(Rect(5, 5, 5, 9));
    EXPECT_TRUE(static_cast<bool>(empty));
    EXPECT_TRUE(empty.get_rects().empty());
    EXPECT_TRUE(empty == Region(Rect(0, 0, 0, 0)));
}

TEST(Region, RectanglesAreValuesThatMoveAndCompare)
{
    // Corners given in reverse are put in order, unlike in Rect, which keeps them as given until
    // normalized.
    Region region(Rect(10, 10, 0, 0));
    EXPECT_EQ(region.get_rects(), std::vector<Rect> { Rect(0, 0, 10, 10) });
    EXPECT_TRUE(region.contains_point(Point(0, 0)));
    EXPECT_TRUE(region.contains_point(Point(9, 9)));
    // As with rectangles, the right and bottom sides are outside.
    EXPECT_FALSE(region.contains_point(Point(10, 5)));
    EXPECT_FALSE(region.contains_point(Point(5, -1)));

    Region copy = region;
    copy.offset(Point(5, 5));
    EXPECT_EQ(copy.get_rects(), std::vector<Rect> { Rect(5, 5, 15, 15) });
    EXPECT_EQ(region.get_rects(), std::vector<Rect> { Rect(0, 0, 10, 10) }) << "copies do not share";
    copy.offset(Size(-5, -5));
    EXPECT_TRUE(copy == region);
    copy.offset(1, 0);
    EXPECT_FALSE(copy == region);
    // The right side is at 11, so adding INT_MAX would overflow. The whole move is refused and the
    // region stays at 1, not partly moved.
    copy.offset(INT_MAX, 0);
    EXPECT_EQ(copy.get_rects(), std::vector<Rect> { Rect(1, 0, 11, 10) }) << "no move past the int range";

    Region assigned;
    assigned = copy;
    // Takes over the argument's value, replacing what assigned held, rather than copying into the
    // argument.
    assigned.copy(region);
    EXPECT_TRUE(assigned == region);
}

TEST(Region, Combinations)
{
    const Region a(Rect(0, 0, 10, 10));
    const Region b(Rect(5, 5, 15, 15));
    // The field answer is the kind of region that combine reports: null for no pixels, simple for
    // one rectangle, complex for several.
    struct Case {
        const char* name;
        long mode;
        long answer;
        std::vector<Rect> rects;
    };
    // Rectangles come as horizontal bands from top to bottom, and from left to right within a
    // band. For "or", rows 0 to 5 hold only a, rows 5 to 10 both, joined into 0 to 15, and rows 10
    // to 15 only b. For "xor" the middle band loses 5 to 10 and splits in two. "copy" keeps the
    // region it is called on and not the argument, and an unknown mode reports an error and
    // changes nothing.
    const Case cases[] = {
        { "and", Region::rgn_and, Region::simple_region, { Rect(5, 5, 10, 10) } },
        { "or", Region::rgn_or, Region::complex_region,
          { Rect(0, 0, 10, 5), Rect(0, 5, 15, 10), Rect(5, 10, 15, 15) } },
        { "xor", Region::rgn_xor, Region::complex_region,
          { Rect(0, 0, 10, 5), Rect(0, 5, 5, 10), Rect(10, 5, 15, 10), Rect(5, 10, 15, 15) } },
        { "diff", Region::rgn_diff, Region::complex_region, { Rect(0, 0, 10, 5), Rect(0, 5, 5, 10) } },
        { "copy", Region::rgn_copy, Region::simple_region, { Rect(0, 0, 10, 10) } },
        { "unknown mode", 9, Region::region_error, { Rect(0, 0, 10, 10) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region r = a;
        // The region is both the first operand and the place for the result, which is why r starts
        // as a copy of a.
        EXPECT_EQ(r.combine(b, c.mode), c.answer);
        EXPECT_EQ(r.get_rects(), c.rects);
    }

    Region apart = a;
    EXPECT_EQ(apart.combine(Region(Rect(20, 20, 30, 30)), Region::rgn_and), Region::null_region);
    EXPECT_TRUE(apart.get_rects().empty());

    // Halves joined again make the same region as the whole.
    Region halves(Rect(0, 0, 5, 10));
    // The halves meet at x = 5 and must merge into one rectangle for the answer to be simple.
    EXPECT_EQ(halves.combine(Region(Rect(5, 0, 10, 10)), Region::rgn_or), Region::simple_region);
    EXPECT_TRUE(halves == a);
    Region rows(Rect(0, 0, 10, 3));
    // The same for parts stacked on each other: bands 0 to 3 and 3 to 10 with equal sides have to
    // become one, or regions covering the same pixels would compare as different.
    rows.combine(Region(Rect(0, 3, 10, 10)), Region::rgn_or);
    EXPECT_TRUE(rows == a);
}

// The winding number of the pixel centre (x + 0.5, y + 0.5), computed independently.
int winding_at(const std::vector<Point>& points, long x, long y)
{
    // Vertices have whole coordinates, so the half keeps py from ever equalling a vertex's y, and
    // horizontal edges are never counted.
    const double px = x + 0.5, py = y + 0.5;
    int winding = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& a = points[i];
        // The remainder joins the last point to the first, closing the outline.
        const Point& b = points[(i + 1) % points.size()];
        // A cross product whose sign tells on which side of the line from a to b the centre lies.
        const double left = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
        // Only edges to the right of the centre count, +1 where y increases along the edge and -1
        // where it decreases. In the square of 10, the pixel (5, 5) has py = 5.5: the side x = 10
        // gives 4.5 * 10 = 45 and adds 1, while the side x = 0 runs the other way with +55 and
        // adds nothing. The total is 1, so the pixel is inside.
        if (a.y <= py && py < b.y && left > 0)
            ++winding;
        else if (b.y <= py && py < a.y && left < 0)
            --winding;
    }
    return winding;
}

TEST(Region, PolygonsCoverThePixelsWhoseCentresTheyWind)
{
    // The star and the last shape separate the winding rule from the even-odd one. The last is a
    // square with a triangle drawn inside it in the same direction, so the triangle's pixels have
    // winding number 2 and are covered, where even-odd would leave a hole. The lines from (0, 0)
    // to (10, 5) and back cancel each other.
    const std::vector<std::vector<Point>> shapes = {
        { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } },
        { { 0, 0 }, { 13, 4 }, { 3, 11 } },
        { { 0, 0 }, { 4, 0 }, { 4, 6 }, { 6, 6 }, { 6, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } },
        { { 50, 0 }, { 79, 90 }, { 2, 35 }, { 98, 35 }, { 21, 90 } },
        { { -7, -3 }, { 5, -9 }, { 2, 8 }, { 9, 9 }, { -4, 12 } },
        { { 0, 0 }, { 20, 0 }, { 20, 20 }, { 0, 20 }, { 0, 0 }, { 10, 5 }, { 15, 15 }, { 5, 15 }, { 10, 5 } },
    };
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        SCOPED_TRACE(::testing::Message() << "shape " << s);
        const std::vector<Point>& points = shapes[s];
        const Region region(polygon(points));
        const Rect bounds = polygon(points).get_bounds();
        long covered = 0;
        // One row and one column beyond the bounds are tested on each side, so pixels filled
        // outside the shape are noticed too. Row bounds.bottom already lies outside, since its
        // centres are half a pixel below the lowest vertex.
        for (long y = bounds.top - 1; y <= bounds.bottom; ++y) {
            for (long x = bounds.left - 1; x <= bounds.right; ++x) {
                const bool expected = winding_at(points, x, y) != 0;
                // An assertion and not an expectation, so the first wrong pixel ends the test
                // rather than reporting every one.
                ASSERT_EQ(region.contains_point(Point(x, y)), expected) << "pixel " << x << ", " << y;
                covered += expected;
            }
        }
        // The pixel test alone would not notice rectangles that overlap. If two shared a pixel,
        // their areas would add up to more than the number of covered pixels.
        long area = 0;
        for (const Rect& r : region.get_rects())
            area += static_cast<long>(r.width()) * r.height();
        EXPECT_EQ(area, covered) << "the rectangles cover each pixel once";
    }

    // The pixel centres inside this outline run from 0.5 to 9.5, the same pixels 0 to 9 that the
    // rectangle holds, so both ways of building must give equal regions.
    EXPECT_TRUE(Region(polygon({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } })) == Region(Rect(0, 0, 10, 10)));
    // A polygon without points still makes a region with a shape, an empty one, unlike a region
    // built from nothing.
    EXPECT_TRUE(static_cast<bool>(Region(Polygon())));
    EXPECT_TRUE(Region(Polygon()).get_rects().empty());
}

}
