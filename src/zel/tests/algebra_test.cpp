/*
 * Checks the vector, quaternion and matrix types against results worked out in advance. Small
 * whole numbers and binary fractions are compared exactly, while expect_near takes a tolerance
 * where rounding can enter, and a tolerance of 0 for exact matrix results. Expected matrices are
 * written row by row through rows3 and rows4, whereas the matrix constructors and the array m run
 * column by column, so mixing the two orders shows up as a transposed result. Each test builds its
 * own values and depends on no other test.
 */
#include "src/zel/algebra.h"

#include "src/zel/tests/math_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace {

using namespace zel;
using zel::testing::expect_near;
using zel::testing::rows3;
using zel::testing::rows4;

// The types are read as arrays of floats by the device and by callers.
static_assert(sizeof(vec2) == 2 * sizeof(float) && sizeof(vec3) == 3 * sizeof(float));
static_assert(sizeof(vec4) == 4 * sizeof(float) && sizeof(quat) == 4 * sizeof(float));
static_assert(sizeof(mat3) == 9 * sizeof(float) && sizeof(mat4) == 16 * sizeof(float));
// With w last, the constructor order x, y, z, w is also the order in memory.
static_assert(offsetof(quat, w) == 3 * sizeof(float));
static_assert(std::is_trivially_copyable_v<vec3> && std::is_trivially_copyable_v<mat4>);
// A virtual function would add a hidden pointer to each object and shift the floats behind it.
static_assert(!std::is_polymorphic_v<mat4> && !std::is_polymorphic_v<quat>);

TEST(Vectors, ConversionsBetweenSizes)
{
    // Going down to vec2 divides by z: 4 / 2 = 2 and 6 / 2 = 3. Going up appends a 1, so a vec2
    // survives the round trip.
    EXPECT_EQ(vec2(vec3(4.0f, 6.0f, 2.0f)), vec2(2.0f, 3.0f));
    EXPECT_EQ(vec3(vec2(5.0f, 7.0f)), vec3(5.0f, 7.0f, 1.0f));
    EXPECT_EQ(vec4(vec3(1.0f, 2.0f, 3.0f)), vec4(1.0f, 2.0f, 3.0f, 1.0f));
    // Unlike the step from vec3 to vec2, this one drops the last component without dividing, so
    // the 9 has no effect.
    EXPECT_EQ(vec3(vec4(1.0f, 2.0f, 3.0f, 9.0f)), vec3(1.0f, 2.0f, 3.0f));

    const float floats[] = { 1.5f, -2.5f, 3.5f, -4.5f };
    EXPECT_EQ(vec2(floats), vec2(1.5f, -2.5f));
    EXPECT_EQ(vec3(floats), vec3(1.5f, -2.5f, 3.5f));
    EXPECT_EQ(vec4(floats), vec4(1.5f, -2.5f, 3.5f, -4.5f));

    vec3 v(1.0f, 2.0f, 3.0f);
    // The subscript gives a reference into the vector, so the write must show up in the named
    // field y.
    v[1] = 20.0f;
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v.y, 20.0f);
    EXPECT_EQ(v[2], 3.0f);
    quat q(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(q[3], 4.0f);
}

TEST(Vectors, EqualityIsExact)
{
    EXPECT_NE(vec2(1.0f, 2.0f), vec2(1.0f, 2.000001f));
    // nextafter gives the closest float above 3, the smallest difference there can be, so any
    // tolerance inside the operator would fail here.
    EXPECT_NE(vec3(1.0f, 2.0f, 3.0f), vec3(1.0f, 2.0f, std::nextafter(3.0f, 4.0f)));
    EXPECT_NE(vec4(0.0f, 0.0f, 0.0f, 1.0f), vec4(0.0f, 0.0f, 0.0f, 1.0000001f));
    // Equality goes by value and not by bytes: 0 and -0 differ in their sign bit but compare
    // equal, which a memcmp would get wrong.
    EXPECT_TRUE(vec3(0.0f, 0.0f, 0.0f) == vec3(-0.0f, 0.0f, 0.0f));

    // A vec2 made from a z of 0 is not finite and equals nothing, itself included.
    const vec2 projected(vec3(0.0f, 1.0f, 0.0f));
    // Here x is 0 / 0, a NaN, and y is 1 / 0, an infinity. The NaN makes the vector unequal to
    // itself, and != must stay the exact opposite of ==.
    EXPECT_FALSE(projected == projected);
    EXPECT_TRUE(projected != projected);
}

TEST(Vectors, NormalizeUsesTheThresholdOfOneHundredThousandth)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The factor is what the member normalize returns: the reciprocal of the old length, or 0 when
    // the vector was too short and was set to zero.
    struct Case {
        vec3 in;
        vec3 out;
        float factor;
    };
    // The lengths 9e-6 and 1.1e-5 lie on either side of the threshold. For (0, 3, 4) the length is
    // 5, so the factor is 0.2 and the result (0, 0.6, 0.8). In the last row the length is 5e20,
    // although 3e20 squared is 9e40 and a float ends near 3.4e38.
    const Case cases[] = {
        { { 2.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, 0.5f },
        { { 0.0f, 3.0f, 4.0f }, { 0.0f, 0.6f, 0.8f }, 0.2f },
        { { 9e-6f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, 0.0f },
        { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, 0.0f },
        { { 1.1e-5f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, 1.0f / 1.1e-5f },
        // Squares beyond the float range still give the length.
        { { 1e20f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, 1e-20f },
        { { 3e20f, 0.0f, 4e20f }, { 0.6f, 0.0f, 0.8f }, 2e-21f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.x << ", " << c.in.y << ", " << c.in.z);
        // Normalizing works in place, so each form gets its own copy of the input.
        vec3 member = c.in;
        EXPECT_FLOAT_EQ(member.normalize(), c.factor);
        expect_near(member, c.out, 1e-6f);

        vec3 free = c.in;
        expect_near(normalize(free), c.out, 1e-6f);

        // Dropping a z that is not 0 would change the length: (0, 3, 4) would shrink from 5 to 3
        // and the factor would no longer fit.
        if (c.in.z == 0.0f) {
            vec2 v2(c.in.x, c.in.y);
            EXPECT_FLOAT_EQ(v2.normalize(), c.factor);
            EXPECT_NEAR(v2.x, c.out.x, 1e-6f);
            EXPECT_NEAR(v2.y, c.out.y, 1e-6f);
            vec2 free2(c.in.x, c.in.y);
            normalize(free2);
            // The result of the free form is read back from its argument, and must match the
            // member form exactly.
            EXPECT_EQ(free2, v2);
        }

        // A leading 0 keeps the length and pushes the input into y, z and w, which shows that w
        // counts towards the length. The quaternion below does the same with the components
        // reversed.
        vec4 v4(0.0f, c.in.x, c.in.y, c.in.z);
        expect_near(normalize(v4), vec4(0.0f, c.out.x, c.out.y, c.out.z), 1e-6f);

        quat q(c.in.z, 0.0f, c.in.y, c.in.x);
        expect_near(normalize(q), quat(c.out.z, 0.0f, c.out.y, c.out.x), 1e-6f);
    }

    // Every ordered comparison with a NaN is false. A test for "longer than the threshold"
    // therefore ends in the zero branch, while a test for "shorter" would fall through to the
    // division.
    vec3 not_a_number(nan, 1.0f, 0.0f);
    EXPECT_EQ(not_a_number.normalize(), 0.0f);
}

TEST(Vectors, MemberArithmetic)
{
    // Step by step: (2, 3, 4), then (1.5, 3, 4), then doubled (3, 6, 8). The squared norm is 9 +
    // 36 + 64 = 109.
    vec3 v(1.0f, 2.0f, 3.0f);
    v += vec3(1.0f, 1.0f, 1.0f);
    v -= vec3(0.5f, 0.0f, 0.0f);
    v *= 2.0f;
    EXPECT_EQ(v, vec3(3.0f, 6.0f, 8.0f));
    EXPECT_EQ(-v, vec3(-3.0f, -6.0f, -8.0f));
    EXPECT_EQ(v.sq_norm(), 109.0f);
    EXPECT_FLOAT_EQ(vec3(2.0f, 3.0f, 6.0f).norm(), 7.0f);
    EXPECT_FLOAT_EQ(vec2(3.0f, 4.0f).norm(), 5.0f);

    // The compound operators must return the left operand itself. If += returned a copy, the
    // chained -= would change only that copy and w would keep its 5 instead of reaching 0.
    vec4 w(1.0f, 2.0f, 3.0f, 4.0f);
    (w += vec4(1.0f, 1.0f, 1.0f, 1.0f)) -= vec4(0.0f, 0.0f, 0.0f, 5.0f);
    EXPECT_EQ(w *= 0.5f, vec4(1.0f, 1.5f, 2.0f, 0.0f));
    EXPECT_EQ(-w, vec4(-1.0f, -1.5f, -2.0f, -0.0f));

    vec3 o(1.0f, 2.0f, 3.0f);
    // The part along the given axis is taken away: (1, 2, 3) minus 3 times (0, 0, 1).
    EXPECT_EQ(o.orthogonalize(vec3(0.0f, 0.0f, 1.0f)), vec3(1.0f, 2.0f, 0.0f));
    vec3 on(3.0f, 4.0f, 5.0f);
    // First the z part goes, leaving (3, 4, 0), then the division by the length 5 gives (0.6, 0.8,
    // 0).
    expect_near(on.orthonormalize(vec3(0.0f, 0.0f, 1.0f)), vec3(0.6f, 0.8f, 0.0f));
}

TEST(Vectors, FreeFunctions)
{
    const vec3 x(1.0f, 0.0f, 0.0f);
    const vec3 y(0.0f, 1.0f, 0.0f);
    vec3 u;
    EXPECT_EQ(cross(u, x, y), vec3(0.0f, 0.0f, 1.0f));
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    EXPECT_EQ(cross(u, vec3(1.0f, 2.0f, 3.0f), vec3(4.0f, 5.0f, 6.0f)), vec3(-3.0f, 6.0f, -3.0f));

    EXPECT_EQ(dot(vec3(1.0f, 2.0f, 3.0f), vec3(4.0f, 5.0f, 6.0f)), 32.0f);
    EXPECT_EQ(dot(vec4(1.0f, 2.0f, 3.0f, 4.0f), vec4(4.0f, 5.0f, 6.0f, 7.0f)), 60.0f);
    // Mixed sizes ignore the w of the vec4: 4 + 10 + 18 = 32. Counting w as a point's would add 7
    // and give 39.
    EXPECT_EQ(dot(vec3(1.0f, 2.0f, 3.0f), vec4(4.0f, 5.0f, 6.0f, 7.0f)), 32.0f);
    EXPECT_EQ(dot(vec4(4.0f, 5.0f, 6.0f, 7.0f), vec3(1.0f, 2.0f, 3.0f)), 32.0f);
    EXPECT_EQ(dot(quat(1.0f, 2.0f, 3.0f, 4.0f), quat(1.0f, 1.0f, 1.0f, 1.0f)), 10.0f);
    float d = 0.0f;
    EXPECT_EQ(dot(d, vec4(1.0f, 0.0f, 0.0f, 2.0f), vec4(3.0f, 0.0f, 0.0f, 4.0f)), 11.0f);
    EXPECT_EQ(d, 11.0f);

    // A ray coming down at 45 degrees onto the floor leaves mirrored about the normal.
    EXPECT_EQ(reflect(u, y, vec3(1.0f, 1.0f, 0.0f)), vec3(-1.0f, 1.0f, 0.0f));

    // madd adds to what its first argument already holds, so m needs a value beforehand: 1 + 2*2 =
    // 5 in y. The mult, sub and add calls below overwrite u instead.
    vec3 m(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(madd(m, vec3(1.0f, 2.0f, 3.0f), 2.0f), vec3(3.0f, 5.0f, 7.0f));
    EXPECT_EQ(mult(u, vec3(1.0f, 2.0f, 3.0f), 3.0f), vec3(3.0f, 6.0f, 9.0f));
    EXPECT_EQ(mult(u, vec3(1.0f, 2.0f, 3.0f), vec3(2.0f, 3.0f, 4.0f)), vec3(2.0f, 6.0f, 12.0f));
    EXPECT_EQ(sub(u, vec3(5.0f, 5.0f, 5.0f), vec3(1.0f, 2.0f, 3.0f)), vec3(4.0f, 3.0f, 2.0f));
    EXPECT_EQ(add(u, vec3(5.0f, 5.0f, 5.0f), vec3(1.0f, 2.0f, 3.0f)), vec3(6.0f, 7.0f, 8.0f));

    vec2 s2(1.0f, 2.0f);
    vec4 s4(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(scale(s2, 2.0f), vec2(2.0f, 4.0f));
    EXPECT_EQ(scale(s4, -1.0f), vec4(-1.0f, -2.0f, -3.0f, -4.0f));
}

TEST(Matrices, StorageIsColumnMajor)
{
    // The nine values fill the columns in turn: 0, 1, 2 is column 0. Element (row, column) thus
    // sits at column * 3 + row, and (2, 1) is 1 * 3 + 2 = 5.
    const mat3 a(0, 1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(a[1], vec3(1.0f, 4.0f, 7.0f)) << "subscript gives a row";
    EXPECT_EQ(a.col(1), vec3(3.0f, 4.0f, 5.0f));
    EXPECT_EQ(a(2, 1), 5.0f);

    const mat4 b(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    EXPECT_EQ(b[1], vec4(1.0f, 5.0f, 9.0f, 13.0f));
    EXPECT_EQ(b.col(3), vec4(12.0f, 13.0f, 14.0f, 15.0f));
    EXPECT_EQ(b(1, 3), 13.0f);

    mat4 c = mat4_zero;
    // The order of the two writes matters, since row 2 and column 0 share m[2]: the later column
    // write replaces the 1 with a 9. The other row values land four apart, at m[6], m[10] and
    // m[14].
    c.set_row(2, vec4(1.0f, 2.0f, 3.0f, 4.0f));
    c.set_col(0, vec4(9.0f, 9.0f, 9.0f, 9.0f));
    EXPECT_EQ(c.m[6], 2.0f);
    EXPECT_EQ(c.m[14], 4.0f);
    EXPECT_EQ(c.col(0), vec4(9.0f, 9.0f, 9.0f, 9.0f));
    mat3 d = mat3_identity;
    d.set_row(0, vec3(1.0f, 2.0f, 3.0f));
    d.set_col(2, vec3(7.0f, 8.0f, 9.0f));
    // The 7 from the column write has replaced the 3 that set_row put in the shared corner.
    EXPECT_EQ(d[0], vec3(1.0f, 2.0f, 7.0f));

    const float floats[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    EXPECT_EQ(mat4(floats).m[11], 12.0f);
    // The mat3 reads the first nine floats in a row; it does not cut a 3 by 3 block out of the 16.
    EXPECT_EQ(mat3(floats).m[8], 9.0f);
}

TEST(Matrices, DefaultMat4IsIdentityAndConstantsHoldTheirValues)
{
    expect_near(mat4(), rows4({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }), 0.0f);
    // This relies on the line above having pinned down what mat4() holds.
    expect_near(mat4_identity, mat4(), 0.0f);
    expect_near(mat3_identity, rows3({ 1, 0, 0, 0, 1, 0, 0, 0, 1 }), 0.0f);
    for (float e : mat4_zero.m)
        EXPECT_EQ(e, 0.0f);

    // The half bias takes -1..1 on every axis to 0..1.
    vec3 u;
    EXPECT_EQ(mult(u, mat4_half_bias, vec3(-1.0f, 1.0f, 0.0f)), vec3(0.0f, 1.0f, 0.5f));

    EXPECT_EQ(vec2_zero, vec2(0.0f, 0.0f));
    EXPECT_EQ(vec3_ones, vec3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(vec3_minus_y, -vec3_unit_y);
    EXPECT_EQ(vec3_minus_z, vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(vec4_unit_w, vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(vec4_minus_x, -vec4_unit_x);
    EXPECT_EQ(vec4_ones, vec4(1.0f, 1.0f, 1.0f, 1.0f));
    expect_near(quat_identity, quat(0.0f, 0.0f, 0.0f, 1.0f), 0.0f);
}

TEST(Matrices, ProductsFollowTheRowColumnRule)
{
    // As an example, row 0 of A is (1, 2, 3, 4) and column 1 of B is (0, 1, 0, 2), giving 2 + 8 =
    // 10. Whole numbers this small multiply without rounding, hence the tolerance of 0.
    const mat4 A = rows4({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    const mat4 B = rows4({ 2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 0, 1, 0, 2, 1, 0 });
    // Worked by hand: row i of A against column j of B.
    const mat4 AB = rows4({ 5, 10, 5, 9, 17, 22, 13, 25, 29, 34, 21, 41, 41, 46, 29, 57 });
    mat4 C;
    expect_near(mult(C, A, B), AB, 0.0f);
    expect_near(A * B, AB, 0.0f);

    // The result may be one of the operands.
    mat4 D = A;
    expect_near(mult(D, D, B), AB, 0.0f);
    mat4 E = B;
    // The right operand needs its own check: a product written straight into the result would
    // overwrite elements of E that later sums still read.
    expect_near(mult(E, A, E), AB, 0.0f);

    const mat3 P = rows3({ 1, 2, 0, 0, 1, 1, 2, 0, 1 });
    const mat3 Q = rows3({ 1, 0, 1, 1, 1, 0, 0, 2, 1 });
    mat3 PQ;
    expect_near(mult(PQ, P, Q), rows3({ 3, 2, 1, 1, 3, 1, 2, 2, 3 }), 0.0f);

    const vec4 v(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(A * v, vec4(30.0f, 70.0f, 110.0f, 150.0f));
    // On the left the vector acts as a row and meets the columns of A: 1 + 10 + 27 + 52 = 90. On
    // the right it meets the rows: 1 + 4 + 9 + 16 = 30.
    EXPECT_EQ(v * A, vec4(90.0f, 100.0f, 110.0f, 120.0f));
    vec4 u4;
    EXPECT_EQ(mult(u4, A, v), vec4(30.0f, 70.0f, 110.0f, 150.0f));
    EXPECT_EQ(mult(u4, v, A), vec4(90.0f, 100.0f, 110.0f, 120.0f));

    const vec3 w(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(P * w, vec3(5.0f, 5.0f, 5.0f));
    EXPECT_EQ(w * P, vec3(7.0f, 4.0f, 5.0f));
}

TEST(Matrices, PointsAndDirectionsThroughAnAffineMatrix)
{
    // Scale by 2, then move by (10, 20, 30).
    const mat4 M = rows4({ 2, 0, 0, 10, 0, 2, 0, 20, 0, 0, 2, 30, 0, 0, 0, 1 });
    const vec3 p(1.0f, 2.0f, 3.0f);
    vec3 u;
    // A vec3 goes through mult and mult_pos with a w of 1, so the translation counts: 2 * 1 + 10 =
    // 12. mult_dir leaves the translation out.
    EXPECT_EQ(mult(u, M, p), vec3(12.0f, 24.0f, 36.0f));
    EXPECT_EQ(mult_pos(u, M, p), vec3(12.0f, 24.0f, 36.0f));
    EXPECT_EQ(mult_dir(u, M, p), vec3(2.0f, 4.0f, 6.0f));

    // The row forms read the transpose: the translation sits in row 3.
    mat4 T;
    transpose(T, M);
    EXPECT_EQ(mult(u, p, T), vec3(12.0f, 24.0f, 36.0f));
    EXPECT_EQ(mult_pos(u, p, T), vec3(12.0f, 24.0f, 36.0f));
    EXPECT_EQ(mult_dir(u, p, T), vec3(2.0f, 4.0f, 6.0f));

    // A w of 2 halves the point; a w of 0 leaves it undivided.
    mat4 W = M;
    W(3, 3) = 2.0f;
    EXPECT_EQ(mult_pos(u, W, p), vec3(6.0f, 12.0f, 18.0f));
    EXPECT_EQ(mult(u, W, p), vec3(12.0f, 24.0f, 36.0f)) << "mult does not divide";
    W(3, 3) = 0.0f;
    EXPECT_EQ(mult_pos(u, W, p), vec3(12.0f, 24.0f, 36.0f));
    mat4 WT;
    transpose(WT, W);
    EXPECT_EQ(mult_pos(u, p, WT), vec3(12.0f, 24.0f, 36.0f));
    // A w that is tiny but not 0 is left undivided as well; 12 / 5e-6 would be 2.4 million.
    W(3, 3) = 5e-6f;
    EXPECT_EQ(mult_pos(u, W, p), vec3(12.0f, 24.0f, 36.0f));
}

TEST(Matrices, PartsOfAnAffineMatrix)
{
    mat4 M;
    M.set_rot(1.5707964f, vec3(0.0f, 0.0f, 1.0f));
    M.set_translation(vec3(4.0f, 5.0f, 6.0f));
    vec3 t;
    EXPECT_EQ(M.get_translation(t), vec3(4.0f, 5.0f, 6.0f));

    // After a quarter turn the diagonal is about 0, whatever the columns' lengths.
    vec3 s;
    M.get_scale(s);
    EXPECT_NEAR(s.x, 0.0f, 1e-6f);
    EXPECT_NEAR(s.y, 0.0f, 1e-6f);
    EXPECT_EQ(s.z, 1.0f);

    // The copy shows that set_scale writes only the first three diagonal elements, at 0, 5 and 10,
    // and leaves the rotation, the translation and the corner at 15 alone.
    const mat4 before = M;
    M.set_scale(vec3(7.0f, 8.0f, 9.0f));
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        if (i == 0 || i == 5 || i == 10)
            continue;
        EXPECT_EQ(M.m[i], before.m[i]);
    }
    EXPECT_EQ(M.get_scale(s), vec3(7.0f, 8.0f, 9.0f));

    mat3 r;
    // get_rot copies the upper left 3 by 3 block as it stands, so the scale just written to the
    // diagonal comes along with the rotation terms.
    M.get_rot(r);
    expect_near(r, rows3({ 7, before(0, 1), 0, before(1, 0), 8, 0, 0, 0, 9 }), 0.0f);
}

TEST(Matrices, ElementWiseFunctions)
{
    const mat4 A = rows4({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    mat4 T;
    transpose(T, A);
    EXPECT_EQ(T(0, 3), 13.0f);
    EXPECT_EQ(T(3, 0), 4.0f);
    // The form with one argument works in place. Swapping each pair twice would leave the matrix
    // as it was, which the comparison with A would reveal.
    mat4 TT = T;
    transpose(TT);
    expect_near(TT, A, 0.0f);

    mat4 S;
    // With three arguments add overwrites S: 4 + 13 = 17. With two it adds to S: 17 + 4 = 21.
    add(S, A, T);
    EXPECT_EQ(S(0, 3), 17.0f);
    add(S, A);
    EXPECT_EQ(S(0, 3), 21.0f);
    negate(S);
    EXPECT_EQ(S(0, 3), -21.0f);

    mat3 a = rows3({ 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    mat3 b;
    transpose(b, a);
    EXPECT_EQ(b(0, 2), 7.0f);
    transpose(a);
    expect_near(a, b, 0.0f);
    mat3 c;
    add(c, a, b);
    EXPECT_EQ(c(0, 2), 14.0f);
    // From here c goes from 2b to 3b, back to 2b, and halved to b.
    add(c, b);
    c -= b;
    c *= 0.5f;
    expect_near(c, b, 0.0f);
    negate(c);
    EXPECT_EQ(c(2, 2), -9.0f);
}

}
