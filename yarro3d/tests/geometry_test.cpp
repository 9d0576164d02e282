/*
 * Checks the geometry code with small figures whose results can be worked out by hand: vectors and
 * quaternions, axis-aligned and oriented boxes, triangles, planes, matrices and point links. The
 * sweep tests share one pattern: t starts at 1 for the whole motion, a hit lowers it to the
 * fraction travelled, and a miss returns -1 and leaves it at 1. Box corner and face numbers are
 * pinned down first, and later tests rely on them, for instance when a ray reports the face it
 * enters. Rotations are compared through rotate(), so a change in its turning direction would show
 * in many tests at once. Exact comparisons are used where the expected value can be met without
 * rounding, and tolerances elsewhere.
 */
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/box3d.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/oriented_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace yarro3d;

// Compares component by component with an absolute tolerance; passing 0 demands equal values. A
// failure is reported at the lines in here, not at the caller, which is why the loops below set a
// SCOPED_TRACE first.
void expect_near(const CalVector& actual, const CalVector& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Gives a box from at to at + 1 on each axis. The corner array is filled before the box is
// returned, so it can serve as either mover or obstacle in the sweep tests.
_box3d unit_box(const CalVector& at = CalVector())
{
    _box3d box(at, at + CalVector(1, 1, 1));
    box.fill_verts();
    return box;
}

// Fixes the turning direction that the expected values of later tests are worked out with.
TEST(VectorOpsTest, RotationConventions)
{
    // A positive angle about +z turns +x towards -y (Cal3D's left-handed rotations).
    const CalQuaternion quarter = quaternion_from_axis_angle(CalVector(0, 0, 1), 3.14159265f / 2);
    expect_near(rotate(CalVector(1, 0, 0), quarter), CalVector(0, -1, 0));
    // get_normal follows the cross product.
    expect_near(get_normal(CalVector(1, 0, 0), CalVector(0, 2, 0)), CalVector(0, 0, 1));
    // The second vector has length 3, so the result shows that the angle does not depend on
    // length. A zero vector has no direction, and the angle is then exactly 0 instead of NaN.
    EXPECT_NEAR(get_angle(CalVector(1, 0, 0), CalVector(0, 3, 0)), 3.14159265f / 2, 1e-5f);
    EXPECT_EQ(get_angle(CalVector(), CalVector(1, 0, 0)), 0.0f);

    // The quaternion from two vectors turns the first into the second.
    const CalVector pairs[][2] = { { { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 0, 2 }, { 1, 1, 0 } },
        { { 1, 0, 0 }, { -1, 0, 0 } }, { { 0, 1, 0 }, { 0, 1, 0 } } };
    // The pairs cover perpendicular vectors, unequal lengths, exactly opposite vectors, where the
    // cross product is zero and gives no axis, and equal vectors, where nothing should turn.
    // Inputs go in unnormalised; only the comparison uses unit vectors.
    for (const auto& pair : pairs) {
        // Packs the target vector into one number to identify the pair: (1, 1, 0) shows as 110 and
        // (-1, 0, 0) as -100.
        SCOPED_TRACE(pair[1].x * 100 + pair[1].y * 10 + pair[1].z);
        expect_near(rotate(normalized(pair[0]), quaternion_from_vectors(pair[0], pair[1])), normalized(pair[1]));
    }
}

TEST(VectorOpsTest, SmallOperations)
{
    // The second vector is the first times -2, so opposite directions count as well. In the next
    // line a deviation of 0.01 in one component is already too much.
    EXPECT_TRUE(coplanar(CalVector(1, 2, 3), CalVector(-2, -4, -6)));
    EXPECT_FALSE(coplanar(CalVector(1, 0, 0), CalVector(1, 0.01f, 0)));
    expect_near(normalized(CalVector(0, 3, 4)), CalVector(0, 0.6f, 0.8f));
    // A zero vector must stay zero rather than be divided by its length.
    expect_near(normalized(CalVector()), CalVector());
    EXPECT_EQ(lengthsq(CalVector(1, 2, 2)), 9.0f);
    CalVector v(1, -2, 3);
    expect_near(invert(v), CalVector(-1, 2, -3));
    CalVector low(1, 5, 3);
    expect_near(minimize(low, CalVector(2, 4, 3)), CalVector(1, 4, 3));
    CalVector high(1, 5, 3);
    expect_near(maximize(high, CalVector(2, 4, 3)), CalVector(2, 5, 3));
    // A vector counts as undefined only when it matches the marker as a whole: two components at
    // FLT_MAX and a third at 0 are still an ordinary vector.
    EXPECT_TRUE(is_undef(undef_vector()));
    EXPECT_FALSE(is_undef(CalVector(FLT_MAX, FLT_MAX, 0)));
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, 1, 2, 3);
    CalVector point(1, 1, 1);
    // Points take the translation: (1, 1, 1) moved by (1, 2, 3) gives (2, 3, 4).
    expect_near(transform(point, move), CalVector(2, 3, 4));
}

// Pins the numbering of corners, faces and edges in the static tables of _box3d. The tables refer
// to each other by index, so reordering one of them means reordering the rest.
TEST(Box3dTest, CornersAndFaces)
{
    const _box3d box(CalVector(1, 2, 3), CalVector(4, 5, 6));
    // Corners 0 to 3 go round the bottom in the order (min, min), (min, max), (max, max), (max,
    // min) for x and y. Corners 4 to 7 repeat this at the top, so corner i + 4 lies straight above
    // corner i.
    const CalVector corners[8] = { { 1, 2, 3 }, { 1, 5, 3 }, { 4, 5, 3 }, { 4, 2, 3 }, { 1, 2, 6 }, { 1, 5, 6 },
        { 4, 5, 6 }, { 4, 2, 6 } };
    // The copy is needed because box is const and fill_verts changes the object. get_vert must
    // give the same corners without that call.
    _box3d filled = box;
    filled.fill_verts();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        expect_near(box.get_vert(i), corners[i], 0);
        expect_near(filled.verts[i], corners[i], 0);
        // Each corner direction points from the centre towards the corner.
        const CalVector out = corners[i] - box.center();
        // The product of two vectors is their dot product, so a positive value means less than 90
        // degrees between them.
        EXPECT_GT(out * _box3d::normals[i], 0);
    }
    // An index outside 0 to 7 gives the zero vector instead of reading past the corners.
    expect_near(box.get_vert(8), CalVector(), 0);
    expect_near(box.get_vert(-1), CalVector(), 0);

    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        // The four corners of a face all lie on it, and opposite faces are opposite.
        const int axis = f % 3;
        // Faces 0 to 2 are the maximum sides of x, y and z, and 3 to 5 the minimum sides. Face 4
        // has axis 4 % 3 = 1 and so lies at min.y, which is 2 here.
        const float plane = f < 3 ? box.max[axis] : box.min[axis];
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(corners[_box3d::facevert[f][k]][axis], plane);
        expect_near(_box3d::facenorm[f] + _box3d::facenorm[(f + 3) % 6], CalVector(), 0);
    }
    for (int edge = 0; edge < 12; ++edge) {
        SCOPED_TRACE(edge);
        // The order of the two corners in edgevert matters: second minus first must point along
        // edgedir, not against it.
        const CalVector along = corners[_box3d::edgevert[edge][1]] - corners[_box3d::edgevert[edge][0]];
        expect_near(normalized(along), _box3d::edgedir[edge]);
        // edgedirth is the same direction at a hundredth of the length, and must be changed along
        // with edgedir.
        expect_near(_box3d::edgedirth[edge], _box3d::edgedir[edge] * 0.01f);
        EXPECT_NEAR(_box3d::edgenorm[edge] * _box3d::edgedir[edge], 0, 1e-6f);
    }
}

// Uses sides of 2, 4 and 6, so that a mixed-up axis gives a wrong number.
TEST(Box3dTest, Measures)
{
    _box3d box(CalVector(0, 0, 0), CalVector(2, 4, 6));
    // Portions are the eight half-size octants, counted from 1. Those checked here sit at the box
    // corner numbered one lower: portion 8 belongs to corner 7 (max x, min y, max z) and so spans
    // (1, 0, 3) to (2, 2, 6).
    expect_near(box.get_portion(1).min, CalVector(0, 0, 0), 0);
    expect_near(box.get_portion(1).max, CalVector(1, 2, 3), 0);
    expect_near(box.get_portion(7).min, CalVector(1, 2, 3), 0);
    expect_near(box.get_portion(7).max, CalVector(2, 4, 6), 0);
    expect_near(box.get_portion(8).min, CalVector(1, 0, 3), 0);
    expect_near(box.get_portion(8).max, CalVector(2, 2, 6), 0);
    // Numbers outside 1 to 8 give a default box.
    EXPECT_EQ(box.get_portion(9), _box3d());
    EXPECT_EQ(box.get_portion(0), _box3d());

    EXPECT_EQ(box.maxdim(), 6.0f);
    EXPECT_EQ(box.maxdimXZ(), 6.0f);
    _box3d cube = box;
    // The chosen axes grow to the largest side, 6, about their centre. For x, 0..2 centred on 1
    // becomes -2..4; z is 6 long already, and y keeps its 4 because its flag is false.
    cube.make_max_box(true, false, true);
    expect_near(cube.min, CalVector(-2, 0, 0), 0);
    expect_near(cube.max, CalVector(4, 4, 6), 0);

    struct Flat {
        CalVector size;
        bool flat;
    };
    // One thin side is enough to make a box flat, as 0.09 and 0.05 do here. A side of exactly 0.1
    // is not thin enough, even on all three axes.
    for (const Flat& f : { Flat { { 1, 0.09f, 1 }, true }, Flat { { 0.1f, 0.1f, 0.1f }, false },
             Flat { { 1, 1, 0.05f }, true } }) {
        SCOPED_TRACE(f.size.y);
        EXPECT_EQ(_box3d(CalVector(), f.size).is_flat(), f.flat);
    }

    const _box3d a(CalVector(0, 0, 0), CalVector(1, 1, 1));
    // Boxes a little apart still intersect: a gap of 0.005 is accepted and 0.02 is not.
    // Containment includes the boundary but has no such slack at 0.01.
    EXPECT_TRUE(a.intersect(_box3d(CalVector(1.005f, 0, 0), CalVector(2, 1, 1))));
    EXPECT_FALSE(a.intersect(_box3d(CalVector(1.02f, 0, 0), CalVector(2, 1, 1))));
    EXPECT_TRUE(a.contain(CalVector(1, 1, 1)));
    EXPECT_FALSE(a.contain(CalVector(1, 1, 1.01f)));
    EXPECT_TRUE(a.contain(_box3d(CalVector(0, 0.5f, 0), CalVector(1, 1, 1))));

    const CalVector points[8] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 },
        { 0, 0, -1 }, { 0, 0, 0 }, { 2, 2, 2 } };
    _box3d bounds(CalVector(7, 7, 7), CalVector(8, 8, 8));
    // With 0 the box keeps its old bounds instead of collapsing or turning inside out.
    bounds.init(points, 0);
    EXPECT_EQ(bounds, _box3d(CalVector(7, 7, 7), CalVector(8, 8, 8)));
    // The old bounds are dropped, not extended. The maximum of 2 occurs only in the last of the
    // eight points, so the 3 passed here is not a count of single points.
    bounds.init(points, 3);
    EXPECT_EQ(bounds, _box3d(CalVector(-1, -1, -1), CalVector(2, 2, 2)));

    _box2d r;
    r.min_u = 0, r.max_u = 4, r.min_v = 0, r.max_v = 2;
    _box3d proj(CalVector(0, 0, 0), CalVector(2, 2, 2));
    // The u range is 4 wide and replaces the x side about its centre: 0..2 centred on 1 becomes
    // -1..3. The v range is 2 wide, so y stays at 0..2.
    proj.set_proj(true, true, false, r);
    EXPECT_EQ(proj, _box3d(CalVector(-1, 0, 0), CalVector(3, 2, 2)));
    // Works on the box left by the call above, so the order of these checks matters. This time z
    // takes the width of 4, and x returns from -1..3 to 0..2.
    proj.set_proj(false, true, true, r);
    EXPECT_EQ(proj, _box3d(CalVector(0, 0, -1), CalVector(2, 2, 3)));
    // With a single flag set the box stays as the previous call left it.
    proj.set_proj(true, false, false, r);
    EXPECT_EQ(proj, _box3d(CalVector(0, 0, -1), CalVector(2, 2, 3)));

    _box3d moved = box + CalVector(1, 1, 1);
    EXPECT_EQ(moved, _box3d(CalVector(1, 1, 1), CalVector(3, 5, 7)));
    const _box3d& constant = box;
    // The same sum through a const reference must agree, which also shows that the first addition
    // did not change box itself.
    EXPECT_EQ(constant + CalVector(1, 1, 1), moved);
    // The result covers the box at its start and after the given fraction of the motion: 2 * 0.5 =
    // 1 moves the far side from 1 to 2, while the near side stays at 0.
    EXPECT_EQ(_box3d::temporary(a, CalVector(2, 0, 0), 0.5f), _box3d(CalVector(0, 0, 0), CalVector(2, 1, 1)));

    _box3d turned = a;
    // The quarter turn sends +x to -y and +y to +x, so the unit square becomes x 0..1, y -1..0.
    // The translation by 10 comes after the turn; the other order would give different bounds.
    turned.transform(quaternion_from_axis_angle(CalVector(0, 0, 1), 3.14159265f / 2), CalVector(10, 0, 0));
    expect_near(turned.min, CalVector(10, -1, 0));
    expect_near(turned.max, CalVector(11, 0, 1));
}

// Covers both forms of the box ray test: the one that gives the entry face and distances, and the
// one that gives a hit point and normal.
TEST(Box3dTest, SlabTest)
{
    const _box3d box(CalVector(0, 0, 0), CalVector(1, 1, 1));
    struct Case {
        const char* name;
        CalVector origin;
        CalVector direction;
        int face;
        float tnear;
    };
    // The face numbers are those of CornersAndFaces: a ray along +x enters through face 3, the
    // minimum x side. An x component of 0.00005 counts as parallel, so only the origin decides
    // whether the ray is inside that slab. From inside, the entry lies behind the origin and tnear
    // is negative, yet a face is still returned.
    const Case cases[] = {
        { "along +x from outside", { -1, 0.5f, 0.5f }, { 1, 0, 0 }, 3, 1 },
        { "along -x from outside", { 2, 0.5f, 0.5f }, { -1, 0, 0 }, 0, 1 },
        { "along +z", { 0.5f, 0.5f, -2 }, { 0, 0, 1 }, 5, 2 },
        { "nearly parallel to x", { 0.5f, 0.5f, -1 }, { 0.00005f, 0, 1 }, 5, 1 },
        { "parallel outside", { 2, 0.5f, -1 }, { 0.00005f, 0, 1 }, -1, 0 },
        { "pointing away", { -1, 0.5f, 0.5f }, { -1, 0, 0 }, -1, 0 },
        { "missing beside", { -1, 2, 0.5f }, { 1, 0, 0 }, -1, 0 },
        { "from inside", { 0.5f, 0.5f, 0.5f }, { 1, 0, 0 }, 3, -0.5f },
        { "inside, parallel everywhere", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, 1, -1e10f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float tnear = 0;
        float tfar = 0;
        EXPECT_EQ(box.ray_intersect(c.origin, c.direction, tnear, tfar), c.face);
        // On a miss the table's 0 is only a filler, so tnear is left unchecked.
        if (c.face >= 0) {
            EXPECT_NEAR(tnear, c.tnear, 1e-4f);
        }
    }

    CalVector hit;
    CalVector normal;
    // This overload returns 1 or -1 instead of a face number. The ray starts at x = -1 and enters
    // at x = 0, where the normal points back towards the origin of the ray.
    EXPECT_EQ(box.ray_intersect(CalVector(-1, 0.5f, 0.5f), CalVector(1, 0, 0), hit, normal), 1);
    expect_near(hit, CalVector(0, 0.5f, 0.5f));
    expect_near(normal, CalVector(-1, 0, 0));
    EXPECT_EQ(box.ray_intersect(CalVector(0.5f, 0.5f, 3), CalVector(0, 0, -1), hit, normal), 1);
    expect_near(hit, CalVector(0.5f, 0.5f, 1));
    expect_near(normal, CalVector(0, 0, 1));
    // From inside, the entry face lies behind the origin: no hit point.
    EXPECT_EQ(box.ray_intersect(CalVector(0.5f, 0.5f, 0.5f), CalVector(1, 0, 0), hit, normal), -1);
}

// Sweeps a unit box at the origin against a second unit box that stands still.
TEST(Box3dTest, SweptBoxAgainstBox)
{
    const _box3d mover = unit_box();
    struct Case {
        const char* name;
        CalVector other;
        CalVector v;
        int result;
        float t;
        CalVector normal;
    };
    // The time is the gap divided by the motion along that axis. In the falling case the other
    // box's top is at -2, the gap is 2 and the motion 4, so t is 0.5. The normal belongs to the
    // box that was hit and points against the motion.
    const Case cases[] = {
        { "touching the minimum-x face", { 1, 0, 0 }, { 1, 0, 0 }, 1, 0, { -1, 0, 0 } },
        { "a gap of one along x", { 2, 0, 0 }, { 2, 0, 0 }, 1, 0.5f, { -1, 0, 0 } },
        { "falling onto a box", { 0.25f, 0.25f, -3 }, { 0, 0, -4 }, 1, 0.5f, { 0, 0, 1 } },
        { "out of reach", { 5, 0, 0 }, { 1, 0, 0 }, -1, 1, { 0, 0, 0 } },
        { "moving away", { 2, 0, 0 }, { -1, 0, 0 }, -1, 1, { 0, 0, 0 } },
        { "passing beside", { 2, 3, 0 }, { 2, 0, 0 }, -1, 1, { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const _box3d other = unit_box(c.other);
        // Set anew for each case, because the call shortens it on a hit and the misses expect to
        // find 1 still there.
        float t = 1;
        CalVector normal;
        CalVector hit;
        EXPECT_EQ(mover.collide(other, c.v, t, normal, hit), c.result);
        EXPECT_NEAR(t, c.t, 1e-4f);
        if (c.result == 1)
            expect_near(normal, c.normal);
    }
}

TEST(Box3dTest, SweptEdgeAgainstEdge)
{
    // Two boxes turned so that only their edges can meet: the mover's edge along
    // y at x = 1 sweeps +x into the standing edge along z at x = 2.
    float t = 0;
    CalVector hit;
    // The arguments are the moving edge's two ends, its motion, then the standing edge's two ends.
    // The gap of 1 over a motion of 2 gives t = 0.5. The hit point is on the moving edge before it
    // moves, hence (1, 0, 0) and not (2, 0, 0).
    EXPECT_EQ(_box3d::edge_collision(CalVector(1, -1, 0), CalVector(1, 1, 0), CalVector(2, 0, 0), CalVector(2, 0, -1),
                  CalVector(2, 0, 1), t, hit),
        1);
    EXPECT_NEAR(t, 0.5f, 1e-5f);
    expect_near(hit, CalVector(1, 0, 0));
    // Standing edge on one side of the swept plane.
    EXPECT_EQ(_box3d::edge_collision(CalVector(1, -1, 0), CalVector(1, 1, 0), CalVector(2, 0, 0), CalVector(2, 0, 1),
                  CalVector(2, 0, 3), t, hit),
        -1);
    // Behind the moving edge.
    EXPECT_EQ(_box3d::edge_collision(CalVector(1, -1, 0), CalVector(1, 1, 0), CalVector(2, 0, 0), CalVector(0, 0, -1),
                  CalVector(0, 0, 1), t, hit),
        -1);
    // The time is written even though the result is -1: the standing edge at x = 0 would need a
    // backward motion. A caller must look at the result before using t.
    EXPECT_LT(t, 0);
    // Beyond the end of the moving edge.
    EXPECT_EQ(_box3d::edge_collision(CalVector(1, -1, 0), CalVector(1, 1, 0), CalVector(2, 0, 0), CalVector(2, 3, -1),
                  CalVector(2, 3, 1), t, hit),
        -1);
}

// Builds a triangle list over its own vertex array. The triangles point into that array once
// setup() has run, so call add() for all of them first and setup() last; a later add() may move
// the vertices and leave those pointers dangling.
struct TriangleSoup {
    // Vertices sit 48 bytes apart, as in an object's vertex array.
    struct Vertex {
        CalVector position;
        float rest[9];
    };
    std::vector<Vertex> vertices;
    std::vector<_triangle3d> triangles;

    // Each triangle gets three vertices of its own, even where corners coincide, so the second
    // triangle uses indices 3, 4 and 5.
    void add(const CalVector& a, const CalVector& b, const CalVector& c, uint32_t flags = 0)
    {
        // Indices are 16 bits wide, so the soup must stay within 65536 vertices; beyond that the
        // cast would wrap round to earlier ones.
        const auto first = static_cast<uint16_t>(vertices.size());
        for (const CalVector& p : { a, b, c })
            vertices.push_back({ p, {} });
        _triangle3d triangle;
        triangle.vertex_index[0] = first;
        triangle.vertex_index[1] = first + 1;
        triangle.vertex_index[2] = first + 2;
        triangle.flags = flags;
        triangles.push_back(triangle);
    }
    void setup()
    {
        // The triangles step through the vertices by a fixed stride. If the padding in Vertex no
        // longer matched it, setup() would read positions from the wrong places, so this stops the
        // build instead.
        static_assert(sizeof(Vertex) == _triangle3d::vertex_stride);
        for (_triangle3d& triangle : triangles)
            triangle.setup(vertices.data());
    }
};

// Checks the values derived by setup(), then the ray tests of a triangle and of a plane.
TEST(TriangleTest, SetupAndRay)
{
    TriangleSoup soup;
    soup.add(CalVector(0, 0, 0), CalVector(2, 0, 0), CalVector(0, 2, 0));
    // The three points lie on one line, so the cross product is zero and there is no true normal.
    // The check further down expects (0, 1, 0) as the fallback.
    soup.add(CalVector(0, 0, 0), CalVector(1, 1, 1), CalVector(2, 2, 2));
    soup.setup();
    const _triangle3d& floor = soup.triangles[0];
    expect_near(floor.normal, CalVector(0, 0, 1));
    EXPECT_EQ(floor.d, 0);
    // The centre is the average of the corners: (0 + 2 + 0) / 3 on both x and y.
    expect_near(floor.centre, CalVector(2.0f / 3, 2.0f / 3, 0));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // An edge normal lies in the triangle's plane and points inwards, so it makes a positive
        // product with the way from the edge's vertex to the centre.
        EXPECT_NEAR(floor.edge_normal[k] * floor.normal, 0, 1e-6f);
        EXPECT_GT(floor.edge_normal[k] * (floor.centre - *floor.vertex[k]), 0);
    }
    expect_near(soup.triangles[1].normal, CalVector(0, 1, 0));

    CalVector hit;
    float t = 0;
    EXPECT_EQ(floor.ray_intersect(CalVector(0.5f, 0.5f, 2), CalVector(0, 0, -1), hit, t), 1);
    EXPECT_NEAR(t, 2, 1e-5f);
    expect_near(hit, CalVector(0.5f, 0.5f, 0));
    // The ray meets the triangle from behind, moving along its normal, and does not count.
    EXPECT_EQ(floor.ray_intersect(CalVector(0.5f, 0.5f, -2), CalVector(0, 0, 1), hit, t), -1);
    EXPECT_EQ(floor.ray_intersect(CalVector(1.5f, 1.5f, 2), CalVector(0, 0, -1), hit, t), -1);
    // The slanted edge is x + y = 2. This point has a sum of 2.005 and is still accepted, while 3
    // in the line above is not, so rays slipping between neighbouring triangles are less likely.
    EXPECT_EQ(floor.ray_intersect(CalVector(1.005f, 1.0f, 2), CalVector(0, 0, -1), hit, t), 1);
    // The same ray hit the original above, so the flag 0x800 alone makes the difference. A copy is
    // changed because floor is const.
    _triangle3d unpickable = floor;
    unpickable.flags = 0x800;
    EXPECT_EQ(unpickable.ray_intersect(CalVector(0.5f, 0.5f, 2), CalVector(0, 0, -1), hit, t), -1);

    _plane_t plane;
    plane.from_points(CalVector(0, 0, 1), CalVector(1, 0, 1), CalVector(0, 1, 1));
    expect_near(plane.normal, CalVector(0, 0, 1));
    // d is the normal's product with a point on the plane: (0, 0, 1) * (0, 0, 1) = 1. Projection
    // then moves a point along the normal only, taking z from 7 to 1.
    EXPECT_EQ(plane.d, 1);
    expect_near(plane.project(CalVector(3, 4, 7)), CalVector(3, 4, 1));
    EXPECT_EQ(plane.ray_intersect(CalVector(0, 0, 3), CalVector(0, 0, -1), hit, t), 1);
    EXPECT_EQ(plane.ray_intersect(CalVector(0, 0, 3), CalVector(0, 0, 1), hit, t), -1);
}

// Sweeps a box against a triangle list, with one triangle the box can land on and one whose flag
// lets it through.
TEST(TriangleTest, SweptBoxAgainstTriangles)
{
    TriangleSoup soup;
    // A floor under the box, a wall ahead of it that boxes pass through, and a
    // wall behind it that faces away.
    soup.add(CalVector(-5, -5, -1), CalVector(15, -5, -1), CalVector(-5, 15, -1));
    soup.add(CalVector(3, -5, -5), CalVector(3, 5, -5), CalVector(3, -5, 5), 0x2000);
    soup.setup();

    struct Case {
        const char* name;
        CalVector v;
        int result;
        float t;
        CalVector normal;
    };
    // The floor is at z = -1 and the box's underside at 0. A fall of 2 covers that gap at t = 0.5,
    // while a fall of 0.5 ends above it.
    const Case cases[] = {
        { "falling onto the floor", { 0, 0, -2 }, 1, 0.5f, { 0, 0, 1 } },
        { "moving along it", { 1, 0, 0 }, -1, 1, {} },
        { "too short to reach it", { 0, 0, -0.5f }, -1, 1, {} },
        { "through the intangible wall", { 4, 0, 0 }, -1, 1, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh box and a fresh t for each case keep one sweep from affecting the next.
        _box3d box(CalVector(0, 0, 0), CalVector(1, 1, 1));
        float t = 1;
        CalVector normal;
        CalVector hit;
        EXPECT_EQ(box.collide(soup.triangles, c.v, t, normal, hit), c.result);
        EXPECT_NEAR(t, c.t, 1e-4f);
        if (c.result == 1) {
            expect_near(normal, c.normal);
            // The floor is the only triangle hit in the table, so the contact height can be a
            // constant. Here the hit is on the triangle itself.
            EXPECT_NEAR(hit.z, -1, 1e-4f);
        }
    }
}

TEST(TriangleTest, EdgeOfATriangleStopsABoxEdge)
{
    // An upright triangle in the plane y = 0, edge-on to the motion: no box
    // corner meets its face, only the box's front edges meet its near edge.
    TriangleSoup soup;
    // The near edge stands upright at x = 2, from z = -1 to 1. The box front starts at x = 1, so a
    // motion of 2 closes the gap at t = 0.5.
    soup.add(CalVector(2, 0, 1), CalVector(2, 0, -1), CalVector(4, 0, 0));
    soup.setup();
    // The box reaches from -0.5 to 0.5 in y, which puts the triangle's plane between its corners.
    _box3d box(CalVector(0, -0.5f, 0), CalVector(1, 0.5f, 1));
    float t = 1;
    CalVector normal;
    CalVector hit;
    // Stops the test on a miss, since the hit and normal checked below would then mean nothing.
    ASSERT_EQ(box.collide(soup.triangles, CalVector(2, 0, 0), t, normal, hit), 1);
    EXPECT_NEAR(t, 0.5f, 1e-4f);
    // The hit is the point of the box edge, where it started.
    EXPECT_NEAR(hit.x, 1, 1e-4f);
    // Only the side is checked: the normal must oppose the motion, whatever its exact direction.
    EXPECT_LT(normal * CalVector(2, 0, 0), 0);
}

// The flag decides on which side the new factor is multiplied: true puts it after what the matrix
// already does to a point, false before it.
TEST(Matrix3dTest, RotateFlagMeansTheOtherSide)
{
    const CalQuaternion q = quaternion_from_axis_angle(CalVector(0, 0, 1), 3.14159265f / 2);
    const CalVector p(5, 0, 0);
    _matrix3d m;
    m.rotate(q, true);
    m.translate(p, true);
    // Rotation first, then translation, for row vectors: R x T.
    D3DXMATRIX expected_r;
    // Negating w alone gives the inverse rotation, since a quaternion and its negative turn alike.
    // It is needed because D3DX turns the opposite way to rotate() for the same quaternion.
    const D3DXQUATERNION inverse(q.x, q.y, q.z, -q.w);
    D3DXMatrixRotationQuaternion(&expected_r, &inverse);
    D3DXMATRIX expected_t;
    D3DXMatrixTranslation(&expected_t, 5, 0, 0);
    D3DXMATRIX expected;
    D3DXMatrixMultiply(&expected, &expected_r, &expected_t);
    // One index walks all sixteen cells: i = 7 is row 1, column 3.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i / 4][i % 4], expected.m[i / 4][i % 4], 1e-6f) << i;

    // The matrix turns points as the quaternion does with Cal3D's product.
    CalVector point(1, 0, 0);
    transform(point, static_cast<D3DXMATRIX>(m));
    expect_near(point, rotate(CalVector(1, 0, 0), q) + p);

    // The other way round, the rotation applies to the translated point.
    _matrix3d n;
    n.rotate(q, false);
    n.translate(p, false);
    CalVector other(1, 0, 0);
    transform(other, static_cast<D3DXMATRIX>(n));
    expect_near(other, rotate(CalVector(1, 0, 0) + p, q));

    // The translation is put in front of the scale: (1 + 1) * 2 = 4. Appended after it, the result
    // would be 1 * 2 + 1 = 3.
    _matrix3d s;
    s.scale(CalVector(2, 2, 2), true);
    s.translate(CalVector(1, 0, 0), false);
    CalVector scaled(1, 0, 0);
    transform(scaled, static_cast<D3DXMATRIX>(s));
    expect_near(scaled, CalVector(4, 0, 0));
}

// A matrix times its inverse must give the identity, within rounding. The matrix mixes translation
// and scale, so both have to be undone in the right order.
TEST(Matrix3dTest, InverseAndProducts)
{
    _matrix3d m;
    m.translate(CalVector(1, 2, 3), true);
    m.scale(CalVector(2, 2, 2), true);
    _matrix3d product = m;
    product *= m.get_invert();
    const _matrix3d identity;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i / 4][i % 4], identity.m[i / 4][i % 4], 1e-5f) << i;

    _matrix3d singular;
    // A scale of 0 on x makes the determinant 0, so no inverse exists. get_invert then returns the
    // identity, which a caller cannot tell from a real result.
    singular.scale(CalVector(0, 1, 1), true);
    const _matrix3d inverse = singular.get_invert();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverse.m[i / 4][i % 4], identity.m[i / 4][i % 4]) << i;
}

TEST(GeometryTest, PowersOfTwo)
{
    struct Round {
        uint32_t v;
        bool up;
        uint32_t expected;
    };
    // Rounding up keeps an exact power, but rounding down goes to the next lower one, so 64 gives
    // 32 and 1 gives 0. For 0x80000001 the next power up does not fit in 32 bits, and the result
    // is 0.
    for (const Round& r : { Round { 64, false, 32 }, Round { 64, true, 64 }, Round { 65, true, 128 },
             Round { 65, false, 64 }, Round { 0, true, 0 }, Round { 1, false, 0 }, Round { 0x80000001u, true, 0 } }) {
        SCOPED_TRACE(testing::Message() << r.v << (r.up ? " up" : " down"));
        EXPECT_EQ(round_to_power_of_two(r.v, r.up), r.expected);
    }
    struct Exponent {
        uint32_t v;
        int expected;
    };
    // 0 and 1 both give 0, so the result does not tell them apart. 0x4000 is accepted, but 0x8000
    // gives -1 although it is a power of two, just as 96 does because it is none.
    for (const Exponent& e : { Exponent { 0, 0 }, Exponent { 1, 0 }, Exponent { 256, 8 }, Exponent { 0x4000, 14 },
             Exponent { 0x8000, -1 }, Exponent { 96, -1 } }) {
        SCOPED_TRACE(e.v);
        EXPECT_EQ(power_of_two_exponent(e.v), e.expected);
    }
    struct Parts {
        int w;
        int h;
        int expected;
    };
    // The accepted widths split into powers of two, each half the one before: 896 = 512 + 256 +
    // 128 is three parts and 768 = 512 + 256 two. 640 = 512 + 128 skips 256 and gives -1. A height
    // of 0 still lets 768 count as two.
    for (const Parts& p : { Parts { 768, 256, 2 }, Parts { 512, 256, 1 }, Parts { 640, 256, -1 },
             Parts { 896, 128, 3 }, Parts { 256, 256, -1 }, Parts { 768, 300, -1 }, Parts { 768, 0, 2 } }) {
        SCOPED_TRACE(testing::Message() << p.w << "x" << p.h);
        EXPECT_EQ(width_part_count(p.w, p.h), p.expected);
    }
}

// A link stores where a point lies relative to a transform, as angles among other things, and
// get_point must lead back to that point.
TEST(GeometryTest, PointLinkRoundTrips)
{
    const _TRANSFORM3D moved(CalVector(3, -2, 1), quaternion_from_axis_angle(CalVector(0.3f, -0.2f, 1), 0.7f),
        CalVector(1, 1, 1), CalVector(1, 1, 1));
    const _TRANSFORM3D transforms[] = { _TRANSFORM3D(), moved };
    // Forward, left and up amounts, covering both sides and the rear. All heights are well above
    // zero, because small or negative elevations are flattened to 0, as checked below, and would
    // not come back.
    const CalVector offsets[] = { { 2, 1, 0.5f }, { 2, -1, 0.5f }, { -1, 3, 2 }, { 0.5f, -4, 1 }, { 3, 0.2f, 0.3f } };
    for (const _TRANSFORM3D& transform : transforms) {
        // The axes are turned with the transform, so each offset means the same thing relative to
        // it in both transforms.
        const CalVector face = rotate(_TRANSFORM3D::trFACE, transform.rotation);
        const CalVector left = rotate(_TRANSFORM3D::trLEFT, transform.rotation);
        const CalVector up = rotate(_TRANSFORM3D::trUP, transform.rotation);
        for (const CalVector& offset : offsets) {
            SCOPED_TRACE(testing::Message() << offset.x << "," << offset.y << "," << offset.z);
            const CalVector point = transform.position + face * offset.x + left * offset.y + up * offset.z;
            _POINT_LINK link;
            link.init(transform, point);
            expect_near(link.get_point(transform), point, 1e-3f);
        }
    }

    // A point on the transform's left has a negative azimuth.
    _POINT_LINK left;
    left.init(_TRANSFORM3D(), CalVector(0, 2, 0));
    EXPECT_NEAR(left.azimuth, -3.14159265f / 2, 1e-5f);

    _POINT_LINK behind;
    behind.init(_TRANSFORM3D(), CalVector(-3, 0, 1));
    // Straight behind, the azimuth is 3.14 and not the full value of pi, so comparing it with pi
    // needs a tolerance.
    EXPECT_FLOAT_EQ(behind.azimuth, 3.14f);

    _POINT_LINK low;
    // A rise of 0.05 over a distance of 2 is about 0.025 radians, small enough to become exactly
    // 0. Points below the transform get 0 as well.
    low.init(_TRANSFORM3D(), CalVector(2, 0, 0.05f));
    EXPECT_EQ(low.elevation, 0);
    low.init(_TRANSFORM3D(), CalVector(2, 0, -1));
    EXPECT_EQ(low.elevation, 0);

    _POINT_LINK above;
    // Straight above there is no horizontal direction to measure, and the azimuth is then 0.
    above.init(_TRANSFORM3D(), CalVector(0, 0, 2));
    EXPECT_EQ(above.azimuth, 0);
    EXPECT_NEAR(above.elevation, 3.14159265f / 2, 1e-3f);
}

// Going to parent space and back must restore position and rotation. The second half fixes the
// order in which a local matrix applies its parts.
TEST(GeometryTest, ParentSpaceAndLocalMatrix)
{
    const CalVector pp(1, 2, 3);
    const CalQuaternion pq = quaternion_from_axis_angle(CalVector(1, 1, 0), 0.9f);
    CalVector p(4, -1, 2);
    CalQuaternion q = quaternion_from_axis_angle(CalVector(0, 0, 1), 0.4f);
    // Kept because p and q are passed through both conversions and must end up at these values
    // again.
    const CalVector p0 = p;
    const CalQuaternion q0 = q;
    to_parent_space(pp, pq, p, q);
    from_parent_space(pp, pq, p, q);
    expect_near(p, p0);
    EXPECT_NEAR(q.x, q0.x, 1e-5f);
    EXPECT_NEAR(q.w, q0.w, 1e-5f);

    _TRANSFORM3D t;
    t.position = CalVector(1, 0, 0);
    t.rotation = quaternion_from_axis_angle(CalVector(0, 0, 1), 3.14159265f / 2);
    t.scale = CalVector(2, 2, 2);
    t.outer_scale = CalVector(1, 1, 3);
    CalVector corner(1, 0, 1);
    // Traced through: (1, 0, 1) scaled by 2 is (2, 0, 2), turned it is (0, -2, 2), moved it is (1,
    // -2, 2), and the outer scale makes it (1, -2, 6). The outer scale comes last, so it would
    // stretch the translation as well.
    transform(corner, make_local_matrix(t));
    // Scaled, turned as Cal3D turns, moved, then scaled outside.
    CalVector expected = rotate(CalVector(2, 0, 2), t.rotation) + CalVector(1, 0, 0);
    expected.z *= 3;
    expect_near(corner, expected);

    D3DXVECTOR4 v(1, 2, 3, 1);
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, 1, 1, 1);
    // With w at 1 the translation takes full effect, and w itself stays 1.
    transform_vector4(v, move);
    EXPECT_EQ(v, D3DXVECTOR4(2, 3, 4, 1));
    EXPECT_FLOAT_EQ(parse_float("2.5"), 2.5f);
    // A null string reads as 0 instead of crashing.
    EXPECT_FLOAT_EQ(parse_float(nullptr), 0);
}

// Default objects must be usable as they are: the rotation is the identity and the scale 1, not 0,
// which would collapse all points. Links start at -1, since 0 could be mistaken for an index.
TEST(GeometryTest, ValueDefaults)
{
    const _Y3DSCREENPARAMS screen;
    EXPECT_EQ(screen.width, 800);
    EXPECT_EQ(screen.height, 600);
    EXPECT_EQ(screen.bits_per_pixel, 32);
    EXPECT_EQ(screen.full_screen, 0);
    const _TRANSFORM3D t;
    EXPECT_EQ(t.rotation, CalQuaternion(0, 0, 0, 1));
    EXPECT_EQ(t.scale, CalVector(1, 1, 1));
    const _triangle3d triangle;
    EXPECT_EQ(triangle.link[0], -1);
    EXPECT_EQ(triangle.link_more[1], -1);
    EXPECT_EQ(sizeof(_box2d), 12 * sizeof(float));
}

// The corners are derived from position, rotation and scale, so rebuild() is called after each set
// of changes before they are read.
TEST(OrientedBoxTest, CornersFollowTheObject)
{
    oriented_box box;
    box.set_from_box(_box3d(CalVector(-1, -2, 0), CalVector(1, 2, 2)));
    box.position = CalVector(10, 0, 0);
    box.rebuild();
    const _box3d local(CalVector(9, -2, 0), CalVector(11, 2, 2));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        expect_near(box.corners[i], local.get_vert(i));
    }

    box.rotation = quaternion_from_axis_angle(CalVector(0, 0, 1), 3.14159265f / 2);
    box.scale = CalVector(2, 1, 1);
    box.rebuild();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Takes each corner relative to the box centre (10, 0, 1) and doubles x. Corner 6 goes
        // from (11, 2, 2) to (2, 2, 1), turns to (2, -2, 1), and ends at (12, -2, 2) once the
        // centre is added back.
        const CalVector scaled(local.get_vert(i).x * 2 - 20, local.get_vert(i).y, local.get_vert(i).z - 1);
        expect_near(box.corners[i], rotate(scaled, box.rotation) + CalVector(10, 0, 1));
        // Directions take the rotation only, neither the scale nor the position.
        expect_near(box.normals[i], rotate(_box3d::normals[i], box.rotation));
    }
    expect_near(box.face_normals[0], rotate(CalVector(1, 0, 0), box.rotation));

    // The ray test works in the box's frame, without the scale.
    float tnear = 0;
    float tfar = 0;
    const CalVector along_local_x = rotate(CalVector(1, 0, 0), box.rotation);
    // The ray starts 5 units from the centre and the unscaled half width is 1, so it enters at 4
    // and leaves at 6. Had the scale of 2 been applied, these would be 3 and 7.
    const CalVector start = CalVector(10, 0, 1) - along_local_x * 5;
    EXPECT_EQ(box.ray_intersect(start, along_local_x, tnear, tfar), 3);
    EXPECT_NEAR(tnear, 4, 1e-4f);
    EXPECT_NEAR(tfar, 6, 1e-4f);
    // The reversed ray has the whole box behind it and misses.
    EXPECT_EQ(box.ray_intersect(start, CalVector() - along_local_x, tnear, tfar), -1);
}

TEST(OrientedBoxTest, NormalsPackIntoColours)
{
    // The bytes are alpha, x, y, z from the top. A component maps to about n * 127 + 128: 0 gives
    // 0x80, 1 gives 0xFF and -1 gives 0x01. Alpha runs from 0 to 0xFF instead, so 0 stays 0.
    EXPECT_EQ(pack_normal_to_color(0, 0, 1, 1), 0xFF8080FFu);
    EXPECT_EQ(pack_normal_to_color(-1, 0, 0, 0), 0x00018080u);
}

} // namespace
