/*
 * Checks the geometry functions by comparing matrices, vectors and quaternions with hand-worked
 * values, or with the same result reached by a second route. The small helpers at the top build
 * inputs, and the tests use them to state an expected matrix as a product of simpler ones. Matrix
 * literals are written row by row, while the raw array m runs down the columns, so m[3], m[7],
 * m[11] and m[15] form the last row. A tolerance of 0 marks results that must come out exactly,
 * and the larger tolerances leave room for float rounding. The tests share no state and can run in
 * any order.
 */
#include "src/zel/geometry.h"

#include "src/zel/tests/math_expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using namespace zel;
using zel::testing::expect_near;
using zel::testing::expect_same_rotation;
using zel::testing::rows3;
using zel::testing::rows4;

constexpr float pi = 3.14159265f;

// The axis arrives by value, so normalizing it changes a local copy and callers may pass an axis
// of any non-zero length.
mat3 rotation(vec3 axis, float angle)
{
    normalize(axis);
    mat3 r;
    return r.set_rot(angle, axis);
}

mat3 diagonal(float a, float b, float c) { return rows3({ a, 0, 0, 0, b, 0, 0, 0, c }); }

mat3 product(const mat3& a, const mat3& b)
{
    mat3 c;
    return mult(c, a, b);
}

// Puts the block in the upper left 3×3 and the translation in the last column. The tests count on
// a last row of 0, 0, 0, 1.
mat4 affine(const mat3& block, const vec3& translation)
{
    mat4 m;
    m.set_rot(block);
    m.set_translation(translation);
    return m;
}

// Triple product of the columns, c0 · (c1 × c2): 1 for a proper rotation, -1 once one axis is
// mirrored, 0 for a flattened matrix.
float determinant(const mat3& m)
{
    vec3 c;
    return dot(m.col(0), cross(c, m.col(1), m.col(2)));
}

TEST(Inversion, InverseTimesMatrixIsIdentity)
{
    mat4 perspective_matrix;
    frustum(perspective_matrix, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 10.0f);
    // An affine matrix, a general one with a filled last row, and a projection whose bottom right
    // element is 0. The last would break an inverse that divides by that corner without looking
    // for another pivot.
    const mat4 cases[] = {
        affine(product(rotation(vec3(0.0f, 0.0f, 1.0f), 0.3f), diagonal(2.0f, 3.0f, 4.0f)), vec3(1.0f, 2.0f, 3.0f)),
        rows4({ 4, 7, 2, 3, 0, 5, 1, 2, 1, 0, 3, 1, 2, 1, 0, 6 }),
        perspective_matrix,
    };
    for (const mat4& A : cases) {
        SCOPED_TRACE(::testing::Message() << "A(0,0) = " << A(0, 0));
        mat4 B;
        invert(B, A);
        // Both orders are checked, because a rounding error can show up on one side and stay small
        // on the other.
        expect_near(A * B, mat4_identity, 1e-5f);
        expect_near(B * A, mat4_identity, 1e-5f);
    }

    mat4 B;
    const mat4 moved = affine(mat3_identity, vec3(1.0f, 2.0f, 3.0f));
    expect_near(invert(B, moved), affine(mat3_identity, vec3(-1.0f, -2.0f, -3.0f)), 0.0f);

    mat3 b;
    // The determinant is 4 and the adjugate has rows 3 2 1, 2 4 2 and 1 2 3, which gives the
    // quarters expected below.
    invert(b, rows3({ 2, -1, 0, -1, 2, -1, 0, -1, 2 }));
    expect_near(b, rows3({ 0.75f, 0.5f, 0.25f, 0.5f, 1.0f, 0.5f, 0.25f, 0.5f, 0.75f }), 1e-6f);
}

// A caller gets no error signal for a singular matrix and has to test the result itself. isfinite
// is false for both infinity and NaN, so the test does not depend on which of them an element
// becomes.
TEST(Inversion, SingularMatrixGivesNonFiniteElementsWithoutError)
{
    mat4 B;
    invert(B, mat4_zero);
    for (float e : B.m)
        EXPECT_FALSE(std::isfinite(e));
    mat3 b;
    invert(b, diagonal(1.0f, 0.0f, 1.0f));
    EXPECT_FALSE(std::isfinite(b(0, 0)));
}

// The block is a pure rotation, whose inverse is its transpose. The shortcut agrees with the
// general inverse under that condition, so a scaled block would not belong here.
TEST(Inversion, RigidInverseMatchesTheGeneralOne)
{
    mat4 A = affine(rotation(vec3(1.0f, -2.0f, 0.5f), 1.1f), vec3(4.0f, -5.0f, 6.0f));
    mat4 general;
    invert(general, A);
    mat4 rigid;
    expect_near(invert_rot_trans(rigid, A), general, 1e-5f);

    // The last row is copied, not inverted.
    A.m[3] = 0.25f;
    A.m[15] = 2.0f;
    invert_rot_trans(rigid, A);
    EXPECT_EQ(rigid.m[3], 0.25f);
    EXPECT_EQ(rigid.m[15], 2.0f);
}

// The factors are multiplied back together instead of being compared one by one, since several
// sets of factors can describe the same matrix, for example when two stretch factors are equal.
TEST(Decomposition, RebuildsTheMatrix)
{
    const mat3 turn = rotation(vec3(1.0f, 2.0f, 3.0f), 0.7f);
    const mat3 stretch_axes = rotation(vec3(0.0f, 1.0f, 1.0f), 0.4f);
    mat3 stretch_axes_t;
    // For a rotation the transpose is the inverse, so axes · diag · axesᵀ stretches along the
    // turned axes without adding a turn.
    transpose(stretch_axes_t, stretch_axes);
    struct Case {
        const char* name;
        mat3 block;
        float f;
    };
    // f carries the sign of the determinant: diag(2, -3, 4) gives -24 and so -1. The flat and line
    // cases have determinant 0 and expect 1.
    const Case cases[] = {
        { "rotation", turn, 1.0f },
        { "rotation and scale", product(turn, diagonal(2.0f, 3.0f, 4.0f)), 1.0f },
        { "stretch along turned axes",
            product(turn, product(stretch_axes, product(diagonal(1.0f, 2.0f, 5.0f), stretch_axes_t))), 1.0f },
        { "two equal factors", product(turn, diagonal(2.0f, 2.0f, 3.0f)), 1.0f },
        { "shear", rows3({ 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f }), 1.0f },
        { "mirror", product(diagonal(-1.0f, 1.0f, 1.0f), turn), -1.0f },
        { "mirror and scale", product(turn, diagonal(2.0f, -3.0f, 4.0f)), -1.0f },
        { "flat", diagonal(2.0f, 3.0f, 0.0f), 1.0f },
        { "line", diagonal(2.0f, 0.0f, 0.0f), 1.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vec3 translation(1.0f, -2.0f, 3.0f);
        vec3 t;
        quat q;
        quat u;
        vec3 k;
        float f = 0.0f;
        decomp_affine(affine(c.block, translation), t, q, u, k, f);
        EXPECT_EQ(t, translation);
        EXPECT_EQ(f, c.f);

        // block = f · R · U · diag(k) · Uᵀ
        mat3 R;
        mat3 U;
        q.ToMatrix(R);
        u.ToMatrix(U);
        mat3 Ut;
        transpose(Ut, U);
        mat3 rebuilt = product(R, product(U, product(diagonal(k.x, k.y, k.z), Ut)));
        rebuilt *= f;
        expect_near(rebuilt, c.block, 2e-4f);
        // R and U must be proper rotations even for the singular cases, where the matrix leaves
        // part of the rotation open. Any mirroring has to end up in f, not here.
        EXPECT_NEAR(determinant(R), 1.0f, 1e-4f);
        EXPECT_NEAR(determinant(U), 1.0f, 1e-4f);
    }
}

// Here the individual factors are checked, which works because these inputs have a preferred
// answer: the stretch rotation nearest the identity.
TEST(Decomposition, PureRotationAndStretchAxesNearestIdentity)
{
    const mat3 turn = rotation(vec3(1.0f, 2.0f, 3.0f), 0.7f);
    vec3 t;
    quat q;
    quat u;
    vec3 k;
    float f = 0.0f;
    decomp_affine(affine(turn, vec3_zero), t, q, u, k, f);
    EXPECT_EQ(t, vec3_zero);
    EXPECT_EQ(f, 1.0f);
    expect_near(k, vec3_ones, 1e-5f);
    quat expected;
    // The axis (1, 2, 3) is not of unit length. rotation() normalizes its copy, and axis_to_quat
    // must do the same for the two to agree.
    axis_to_quat(expected, vec3(1.0f, 2.0f, 3.0f), 0.7f);
    expect_same_rotation(q, expected);

    // Stretch factors come back in axis order, with the stretch rotation at the identity.
    decomp_affine(affine(product(turn, diagonal(2.0f, 3.0f, 4.0f)), vec3_zero), t, q, u, k, f);
    // The factors must not be sorted or permuted. Another order would also rebuild the matrix, but
    // only with a stretch rotation that swaps axes.
    expect_near(k, vec3(2.0f, 3.0f, 4.0f), 1e-4f);
    expect_same_rotation(u, quat_identity, 1e-4f);
    expect_same_rotation(q, expected, 1e-4f);

    // A stretch along slightly turned axes comes back as that turn.
    const float tilt = 0.3f;
    const mat3 axes = rotation(vec3(1.0f, 0.0f, 0.0f), tilt);
    mat3 axes_t;
    transpose(axes_t, axes);
    // This matrix is symmetric with positive factors, so it is all stretch, and the tilt has to
    // appear in u and not in q.
    const mat3 stretch = product(axes, product(diagonal(1.0f, 2.0f, 5.0f), axes_t));
    decomp_affine(affine(stretch, vec3_zero), t, q, u, k, f);
    expect_near(k, vec3(1.0f, 2.0f, 5.0f), 1e-4f);
    quat tilt_quat;
    expect_same_rotation(u, axis_to_quat(tilt_quat, vec3_unit_x, tilt), 1e-4f);

    // With two equal factors the turn within their plane is free; the chosen
    // stretch rotation is at least as near the identity as the one used.
    const mat3 flat_stretch = product(axes, product(diagonal(2.0f, 2.0f, 5.0f), axes_t));
    decomp_affine(affine(flat_stretch, vec3_zero), t, q, u, k, f);
    expect_near(k, vec3(2.0f, 2.0f, 5.0f), 1e-4f);
    // The w of a unit quaternion is the cosine of half its angle, so a larger |w| means a smaller
    // turn. For the tilt of 0.3 the bound is cos(0.15), about 0.989.
    EXPECT_GE(std::fabs(u.w), std::cos(tilt / 2.0f) - 1e-4f);
}

// The arguments are eye, target and up. The view looks along +z, so an eye at the origin facing +z
// with y up needs no change at all.
TEST(ViewAndProjection, LookAt)
{
    mat4 M;
    expect_near(look_at(M, vec3_zero, vec3_unit_z, vec3_unit_y), mat4_identity, 0.0f);

    // The target is 2 away and up has length 3. Neither length may affect the result, which is
    // just a shift by the negated eye position.
    look_at(M, vec3(1.0f, 2.0f, 3.0f), vec3(1.0f, 2.0f, 5.0f), vec3(0.0f, 3.0f, 0.0f));
    expect_near(M, rows4({ 1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1 }), 0.0f);

    // Looking along +x: the target lands on the +z axis, up stays up.
    look_at(M, vec3_zero, vec3(1.0f, 0.0f, 0.0f), vec3_unit_y);
    expect_near(M, rows4({ 0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1 }), 0.0f);
    vec3 p;
    expect_near(mult_pos(p, M, vec3(5.0f, 1.0f, 0.0f)), vec3(0.0f, 1.0f, 5.0f));
}

TEST(ViewAndProjection, OrthoMapsTheBoxToDepthZeroToOne)
{
    mat4 M;
    ortho(M, 0.0f, 640.0f, 0.0f, 480.0f, -800.0f, 800.0f);
    vec3 p;
    expect_near(mult_pos(p, M, vec3(0.0f, 0.0f, -800.0f)), vec3(-1.0f, -1.0f, 0.0f), 1e-6f);
    expect_near(mult_pos(p, M, vec3(640.0f, 480.0f, 800.0f)), vec3(1.0f, 1.0f, 1.0f), 1e-6f);
    // Depth is linear: (z + 800) / 1600, so z = 0 lands on 0.5.
    expect_near(mult_pos(p, M, vec3(320.0f, 240.0f, 0.0f)), vec3(0.0f, 0.0f, 0.5f), 1e-6f);
}

TEST(ViewAndProjection, Perspectives)
{
    // Right-handed: the eye looks down -z, the near plane goes to -1, the far one to 1.
    mat4 F;
    frustum(F, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 10.0f);
    vec3 p;
    expect_near(mult_pos(p, F, vec3(1.0f, 1.0f, -1.0f)), vec3(1.0f, 1.0f, -1.0f));
    // Shows the division by w: at z = -10 the w is 10, so x = -10 becomes -1. The far plane is ten
    // times as wide as the near one.
    expect_near(mult_pos(p, F, vec3(-10.0f, 0.0f, -10.0f)), vec3(-1.0f, 0.0f, 1.0f));
    EXPECT_EQ(F(3, 3), 0.0f);

    mat4 P;
    // The angle is the full vertical one in degrees. Half of 90 has a tangent of 1, so the near
    // plane at 1 reaches from -1 to 1, the same box as the frustum above.
    perspective(P, 90.0f, 1.0f, 1.0f, 10.0f);
    expect_near(P, F, 1e-6f);
    // The aspect is width over height: 2 doubles the horizontal extent and leaves the vertical one
    // alone.
    perspective(P, 90.0f, 2.0f, 1.0f, 10.0f);
    frustum(F, -2.0f, 2.0f, -1.0f, 1.0f, 1.0f, 10.0f);
    expect_near(P, F, 1e-6f);

    // Left-handed, depth 0..1; only five elements are written.
    mat4 L;
    for (float& e : L.m)
        e = 7.0f;
    // Unlike perspective, this takes the angle in radians, and its ratio multiplies x, so it acts
    // as height over width.
    matix_perspective(L, pi / 2.0f, 0.75f, 1.0f, 10.0f);
    // The elements left out of this list, 0, 5, 10, 11 and 14, are the ones the call writes.
    for (int i : { 1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15 }) {
        SCOPED_TRACE(i);
        EXPECT_EQ(L.m[i], 7.0f);
    }
    // The caller must clear the matrix first. With the sevens still in place, the untouched
    // elements would mix into the transformed points.
    L = mat4_zero;
    matix_perspective(L, pi / 2.0f, 0.75f, 1.0f, 10.0f);
    expect_near(mult_pos(p, L, vec3(1.0f, 1.0f, 1.0f)), vec3(0.75f, 1.0f, 0.0f), 1e-6f);
    expect_near(mult_pos(p, L, vec3(0.0f, 10.0f, 10.0f)), vec3(0.0f, 1.0f, 1.0f), 1e-6f);
}

// The trace of a rotation matrix is 4w² - 1. At a trace of -1 the w is 0, so a formula that
// divides by w cannot be used and x, y or z has to lead.
TEST(Quaternions, FromMatrixBranches)
{
    quat q;
    expect_near(q.FromMatrix(mat3_identity), quat(0.0f, 0.0f, 0.0f, 1.0f), 0.0f);
    // Half turns have a trace of -1 and take the largest diagonal element.
    expect_near(q.FromMatrix(diagonal(-1.0f, 1.0f, -1.0f)), quat(0.0f, 1.0f, 0.0f, 0.0f), 0.0f);
    expect_near(q.FromMatrix(diagonal(1.0f, -1.0f, -1.0f)), quat(1.0f, 0.0f, 0.0f, 0.0f), 0.0f);
    expect_near(q.FromMatrix(diagonal(-1.0f, -1.0f, 1.0f)), quat(0.0f, 0.0f, 1.0f, 0.0f), 0.0f);
}

// Each case goes from axis and angle to a quaternion, on to a matrix, and back through the
// different conversion calls. The in and out vectors pin down the turning direction, which a round
// trip alone would not notice.
TEST(Quaternions, MatrixRoundTripsAndKnownRotations)
{
    struct Case {
        vec3 axis;
        float angle;
        vec3 in;
        vec3 out;
    };
    // A third of a turn about (1, 1, 1) moves the axes round in a cycle, x to y to z to x.
    const float third = 2.0f * pi / 3.0f;
    const Case cases[] = {
        { { 0.0f, 0.0f, 1.0f }, pi / 2.0f, { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } },
        { { 1.0f, 0.0f, 0.0f }, pi / 2.0f, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } },
        { { 0.0f, 1.0f, 0.0f }, pi / 2.0f, { 0.0f, 0.0f, 1.0f }, { 1.0f, 0.0f, 0.0f } },
        { { 0.0f, 2.0f, 0.0f }, -pi / 2.0f, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } },
        { { 1.0f, 1.0f, 1.0f }, third, { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } },
        { { 0.0f, 0.0f, 1.0f }, pi, { 1.0f, 2.0f, 3.0f }, { -1.0f, -2.0f, 3.0f } },
        { { 1.0f, -2.0f, 0.5f }, 2.9f, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " about " << c.axis.x << ", " << c.axis.y
                                          << ", " << c.axis.z);
        quat q;
        axis_to_quat(q, c.axis, c.angle);
        mat3 from_quat;
        quat_2_mat(from_quat, q);
        expect_near(from_quat, rotation(c.axis, c.angle), 1e-6f);
        expect_near(from_quat * c.in, c.out, 1e-5f);

        quat back;
        // q and -q describe the same rotation, so the way back from a matrix is compared as a
        // rotation and not element by element. The turns by pi and 2.9 have a negative trace,
        // about -0.94 for 2.9.
        expect_same_rotation(mat_2_quat(back, from_quat), q);
        expect_same_rotation(quat(from_quat), q);
        mat4 M;
        M.set_rot(q);
        expect_same_rotation(mat_2_quat(back, M), q);
        expect_same_rotation(M.get_rot(back), q);
        expect_near(M.set_rot(from_quat), affine(from_quat, vec3_zero), 0.0f);

        // The constructor takes an axis of any length.
        expect_near(quat(c.axis, c.angle), q, 1e-6f);
    }
}

// Fixes the order of composition for the quaternion and matrix forms together. Swapping the
// operands in one of them would break the agreement.
TEST(Quaternions, ProductsComposeRotations)
{
    quat a;
    quat b;
    axis_to_quat(a, vec3(1.0f, 0.0f, 0.0f), 0.5f);
    axis_to_quat(b, vec3(0.0f, 1.0f, 2.0f), -1.3f);
    mat3 A;
    mat3 B;
    a.ToMatrix(A);
    b.ToMatrix(B);

    // a·b turns by b first, then by a.
    quat ab = a;
    ab *= b;
    mat3 AB;
    expect_near(ab.ToMatrix(AB), product(A, B), 1e-6f);
    quat sum;
    // Despite the name this composes two turns, and the first argument is the turn applied first.
    // That is why b comes before a to match a·b.
    expect_near(add_quats(sum, b, a), ab, 1e-6f);

    // A quaternion times itself turns twice as far.
    quat twice = b;
    // The right operand is also the destination, so the product has to read all its inputs before
    // it writes any component.
    twice *= twice;
    quat expected_twice;
    expect_near(twice, axis_to_quat(expected_twice, vec3(0.0f, 1.0f, 2.0f), -2.6f), 1e-6f);

    quat inverse = a.Inverse();
    // For a unit quaternion the inverse is the conjugate. The test also relies on Inverse()
    // leaving a itself unchanged, since a is read again here.
    expect_near(inverse, quat(-a.x, -a.y, -a.z, a.w), 0.0f);
    quat identity = a;
    expect_near(identity *= inverse, quat_identity, 1e-6f);
    quat c = a;
    expect_near(conj(c), inverse, 0.0f);
    expect_near(conj(c, b), b.Inverse(), 0.0f);
    // Negation flips w as well, so unlike the inverse it still stands for the same rotation.
    expect_near(-a, quat(-a.x, -a.y, -a.z, -a.w), 0.0f);

    // Rotations about x, then y, then z compose as Rz·Ry·Rx.
    mat4 rx;
    mat4 ry;
    mat4 rz;
    rx.set_rot(0.3f, vec3_unit_x);
    ry.set_rot(-0.8f, vec3_unit_y);
    rz.set_rot(1.9f, vec3_unit_z);
    quat qx;
    quat qy;
    quat qz;
    axis_to_quat(qx, vec3_unit_x, 0.3f);
    axis_to_quat(qy, vec3_unit_y, -0.8f);
    axis_to_quat(qz, vec3_unit_z, 1.9f);
    // The factors stand in the same order as in rz * ry * rx below, with the rightmost, x, applied
    // first.
    quat xyz = qz;
    (xyz *= qy) *= qx;
    mat4 expected;
    expected.set_rot(xyz);
    expect_near(rz * ry * rx, expected, 1e-6f);
}

// A zero quaternion has to come back as zero and not as NaN from a division by its length.
TEST(Quaternions, NormalizeRules)
{
    quat q(0.0f, 0.0f, 0.0f, 2.0f);
    expect_near(q.Normalize(), quat_identity, 0.0f);
    quat zero(0.0f, 0.0f, 0.0f, 0.0f);
    expect_near(zero.Normalize(), quat(0.0f, 0.0f, 0.0f, 0.0f), 0.0f);

    // The member scales any non-zero length; the free function drops lengths of 1e-5 or less.
    quat tiny(1e-6f, 0.0f, 0.0f, 0.0f);
    // Both forms normalize in place, so the free function needs its own copy of the short input.
    quat tiny_free = tiny;
    expect_near(tiny.Normalize(), quat(1.0f, 0.0f, 0.0f, 0.0f), 1e-6f);
    expect_near(normalize(tiny_free), quat(0.0f, 0.0f, 0.0f, 0.0f), 0.0f);

    quat about_nothing;
    // An axis of length 1e-6 is below the same kind of limit and drops to zero. What remains is
    // (0, 0, 0, cos 0.5), with w about 0.878, which is not a unit quaternion.
    expect_near(axis_to_quat(about_nothing, vec3(1e-6f, 0.0f, 0.0f), 1.0f),
        quat(0.0f, 0.0f, 0.0f, std::cos(0.5f)), 0.0f);
}

TEST(Quaternions, Slerp)
{
    quat quarter;
    axis_to_quat(quarter, vec3_unit_z, pi / 2.0f);
    quat p;
    // Halfway to a quarter turn is 45 degrees, and a quaternion holds half the angle, hence pi /
    // 8.
    expect_near(slerp_quats(p, 0.5f, quat_identity, quarter), quat(0.0f, 0.0f, std::sin(pi / 8), std::cos(pi / 8)));
    expect_near(slerp_quats(p, 0.0f, quat_identity, quarter), quat_identity, 1e-6f);
    expect_near(slerp_quats(p, 1.0f, quat_identity, quarter), quarter, 1e-6f);

    // Equal inputs return the first exactly.
    const quat diagonal_turn(0.5f, 0.5f, 0.5f, 0.5f);
    expect_near(slerp_quats(p, 0.7f, diagonal_turn, diagonal_turn), diagonal_turn, 0.0f);

    // No shortest-path flip: against -quarter the midpoint turns 135 degrees the other way.
    const float a = 3.0f * pi / 8.0f;
    // The dot product of the two ends is -cos(pi / 4), an arc of 3·pi / 4 between them, so the
    // midpoint lies at 3·pi / 8.
    expect_near(slerp_quats(p, 0.5f, quat_identity, -quarter), quat(0.0f, 0.0f, -std::sin(a), std::cos(a)));
}

// Every element is filled with 7 first, a value that none of these rotations produces, so an
// element still holding 7 was not written.
TEST(RotationSetters, WriteOnlyTheRotationBlock)
{
    mat4 sevens;
    for (float& e : sevens.m)
        e = 7.0f;

    mat4 M = sevens;
    M.set_rot(0.4f, vec3_unit_y);
    for (int i : { 3, 7, 11, 12, 13, 14, 15 })
        EXPECT_EQ(M.m[i], 7.0f) << i;
    mat3 r;
    // The mat4 and mat3 setters must agree to the last bit for the same angle and axis.
    expect_near(M.get_rot(r), rotation(vec3_unit_y, 0.4f), 0.0f);

    M = sevens;
    M.set_rot(vec3_unit_x, vec3_unit_y);
    for (int i : { 3, 7, 11, 12, 13, 14, 15 })
        EXPECT_EQ(M.m[i], 7.0f) << i;

    // set_rotx touches only the four elements that a turn about x changes.
    M = sevens;
    // The caller must already have a matrix whose other elements suit a turn about x. Here m[0]
    // stays 7 and not 1.
    M.set_rotx(0.6f);
    mat4 about_x = sevens;
    about_x.set_rot(0.6f, vec3_unit_x);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        if (i == 5 || i == 6 || i == 9 || i == 10) {
            EXPECT_FLOAT_EQ(M.m[i], about_x.m[i]);
        } else {
            EXPECT_EQ(M.m[i], 7.0f);
        }
    }
}

// Both vectors are of unit length. The cases include right angles, an obtuse pair (slanted and -y
// have a dot product of about -0.53) and a vector paired with itself.
TEST(RotationSetters, RotationTakingOneVectorToAnother)
{
    vec3 diagonal_xy(1.0f, 1.0f, 0.0f);
    normalize(diagonal_xy);
    vec3 slanted(1.0f, 2.0f, 3.0f);
    normalize(slanted);
    struct Case {
        vec3 u;
        vec3 v;
    };
    const Case cases[] = {
        { vec3_unit_x, vec3_unit_y },
        { vec3_unit_y, vec3_unit_z },
        { diagonal_xy, vec3_unit_z },
        { vec3_unit_x, slanted },
        { slanted, vec3_minus_y },
        { slanted, slanted },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.u.x << ", " << c.u.y << ", " << c.u.z << " to " << c.v.x << ", "
                                          << c.v.y << ", " << c.v.z);
        mat3 R;
        R.set_rot(c.u, c.v);
        expect_near(R * c.u, c.v, 1e-5f);
        mat3 Rt;
        transpose(Rt, R);
        // Reaching the target vector is not enough. RᵀR = 1 excludes scale and shear, and the
        // determinant below excludes a mirror.
        expect_near(product(Rt, R), mat3_identity, 1e-5f);
        EXPECT_NEAR(determinant(R), 1.0f, 1e-5f);
        mat4 M;
        M.set_rot(c.u, c.v);
        mat3 block;
        expect_near(M.get_rot(block), R, 0.0f);
    }
    mat3 same;
    // Equal vectors have a zero cross product and so define no axis. The answer must still be the
    // exact identity.
    expect_near(same.set_rot(vec3_unit_z, vec3_unit_z), mat3_identity, 0.0f);
}

// The columns sum to 12, 15 and 18 in absolute value and the rows to 6, 15 and 24. The mixed signs
// would show a sum taken without absolute values.
TEST(MatrixNorms, ColumnAndRowSums)
{
    const mat3 m = rows3({ 1, -2, 3, -4, 5, -6, 7, -8, 9 });
    EXPECT_EQ(m.norm_one(), 18.0f);
    EXPECT_EQ(m.norm_inf(), 24.0f);
    const mat3 zero = diagonal(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(zero.norm_one(), 0.0f);
    EXPECT_EQ(zero.norm_inf(), 0.0f);
}

TEST(TangentBasis, FollowsTheTextureDirections)
{
    const vec3 p0(0.0f, 0.0f, 0.0f);
    const vec3 p1(1.0f, 0.0f, 0.0f);
    const vec3 p2(0.0f, 1.0f, 0.0f);
    mat3 basis = mat3_identity;
    // s grows from p0 to p1 and t from p0 to p2, so the texture axes match x and y and the basis
    // is the identity.
    tangent_basis(basis, p0, p1, p2, vec2(0.0f, 0.0f), vec2(1.0f, 0.0f), vec2(0.0f, 1.0f), vec3_unit_z);
    expect_near(basis, mat3_identity, 1e-6f);

    // The texture turned a quarter: s grows along -y, t along x.
    tangent_basis(basis, p0, p1, p2, vec2(0.0f, 0.0f), vec2(0.0f, 1.0f), vec2(-1.0f, 0.0f), vec3_unit_z);
    // Going from p0 to p1 along x raises t by 1, and going to p2 along y lowers s by 1.
    expect_near(basis[0], vec3(0.0f, -1.0f, 0.0f), 1e-6f);
    expect_near(basis[1], vec3(1.0f, 0.0f, 0.0f), 1e-6f);
    expect_near(basis[2], vec3(0.0f, 0.0f, 1.0f), 1e-6f);

    // Against a reference normal on the other side only the normal turns over.
    tangent_basis(basis, p0, p1, p2, vec2(0.0f, 0.0f), vec2(1.0f, 0.0f), vec2(0.0f, 1.0f), vec3_minus_z);
    // The tangent vectors follow the texture and ignore the reference normal, so this basis is
    // left-handed, with determinant -1.
    expect_near(basis, rows3({ 1, 0, 0, 0, 1, 0, 0, 0, -1 }), 1e-6f);
}

TEST(Trackball, DragsTheBall)
{
    quat q(9.0f, 9.0f, 9.0f, 9.0f);
    // The nines show that q is overwritten and not accumulated. A drag of no length has no axis
    // and must give the identity.
    expect_near(trackball(q, vec2(0.3f, 0.2f), vec2(0.3f, 0.2f), 1.0f), quat_identity, 0.0f);

    // Near the centre the points lie on the sphere: a drag along x turns about y.
    const double z2 = std::sqrt(1.0 - 0.01);
    // The length of the chord between the two points, about 0.1001, is used directly as the sine
    // of half the angle. The ball therefore turns by about 0.2, roughly twice the arc that was
    // dragged.
    const double tau = std::sqrt(0.01 + (1.0 - z2) * (1.0 - z2));
    trackball(q, vec2(0.0f, 0.0f), vec2(0.1f, 0.0f), 1.0f);
    expect_near(q, quat(0.0f, static_cast<float>(tau), 0.0f, static_cast<float>(std::sqrt(1.0 - tau * tau))));

    // Beyond size·√½ they lie on the hyperbola z = size² / (2d).
    const double d2 = std::sqrt(0.8 * 0.8 + 0.1 * 0.1);
    // With size 1 the sphere ends at about 0.707, so both points, at 0.8 and about 0.806 from the
    // centre, are on the hyperbola. The first has height 0.625.
    const double P1[3] = { 0.8, 0.0, 1.0 / (2.0 * 0.8) };
    const double P2[3] = { 0.8, 0.1, 1.0 / (2.0 * d2) };
    // The axis is P1 × P2, in that order. Swapping them would reverse the turn.
    const double axis[3] = { P1[1] * P2[2] - P1[2] * P2[1], P1[2] * P2[0] - P1[0] * P2[2],
        P1[0] * P2[1] - P1[1] * P2[0] };
    const double axis_len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // Both points have x = 0.8, so the x term of the distance is zero and is left out.
    const double chord = std::sqrt((P1[1] - P2[1]) * (P1[1] - P2[1]) + (P1[2] - P2[2]) * (P1[2] - P2[2]));
    const double half = std::asin(chord);
    trackball(q, vec2(0.8f, 0.0f), vec2(0.8f, 0.1f), 1.0f);
    expect_near(q,
        quat(static_cast<float>(axis[0] / axis_len * std::sin(half)),
            static_cast<float>(axis[1] / axis_len * std::sin(half)),
            static_cast<float>(axis[2] / axis_len * std::sin(half)), static_cast<float>(std::cos(half))));
}

TEST(CubeMap, TexelDirections)
{
    // With size 1 the single texel is the centre of its face, so the direction is the face axis.
    // The larger size tests the half-texel offset: s = 2 · (0 + 0.5) / 2 - 1 = -0.5.
    struct Case {
        int face;
        int x;
        int y;
        int size;
        vec3 direction;
    };
    const Case cases[] = {
        { 0, 0, 0, 1, { 1.0f, 0.0f, 0.0f } },
        { 1, 0, 0, 1, { -1.0f, 0.0f, 0.0f } },
        { 2, 0, 0, 1, { 0.0f, 1.0f, 0.0f } },
        { 3, 0, 0, 1, { 0.0f, -1.0f, 0.0f } },
        { 4, 0, 0, 1, { 0.0f, 0.0f, 1.0f } },
        { 5, 0, 0, 1, { 0.0f, 0.0f, -1.0f } },
        // Top-left texel of a 2×2 +Z face: s = t = -0.5.
        { 4, 0, 0, 2, { -0.5f / 1.2247449f, 0.5f / 1.2247449f, 1.0f / 1.2247449f } },
        { 0, 1, 0, 2, { 1.0f / 1.2247449f, 0.5f / 1.2247449f, -0.5f / 1.2247449f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "face " << c.face << " texel " << c.x << ", " << c.y);
        vec3 v;
        expect_near(cube_map_normal(c.face, c.x, c.y, c.size, v), c.direction, 1e-6f);
    }
    vec3 kept(3.0f, 0.0f, 4.0f);
    // Face 6 does not exist. The vector passed in is then kept but still normalized: (3, 0, 4) has
    // length 5.
    expect_near(cube_map_normal(6, 0, 0, 1, kept), vec3(0.6f, 0.0f, 0.8f), 1e-6f);
}

// The 3-4-5 triangle checks easily by hand: the inner radius is 2 · 6 / 12 = 1, and the outer
// centre is the middle of the longest side, with radius 2.5.
TEST(Triangles, AreaPerimeterAndCircles)
{
    struct Case {
        const char* name;
        vec3 a, b, c;
        float area, perimeter;
        vec3 in_center;
        float in_radius;
        vec3 circ_center;
        float circ_radius;
    };
    const float r3 = std::sqrt(3.0f);
    const Case cases[] = {
        { "3-4-5", { 0, 0, 0 }, { 3, 0, 0 }, { 0, 4, 0 }, 6.0f, 12.0f, { 1, 1, 0 }, 1.0f, { 1.5f, 2, 0 }, 2.5f },
        { "equilateral", { 0, 0, 5 }, { 2, 0, 5 }, { 1, r3, 5 }, r3, 6.0f, { 1, r3 / 3, 5 }, r3 / 3, { 1, r3 / 3, 5 },
            2.0f / r3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(nv_area(c.a, c.b, c.c), c.area, 1e-5f);
        EXPECT_NEAR(nv_perimeter(c.a, c.b, c.c), c.perimeter, 1e-5f);
        vec3 center;
        EXPECT_NEAR(nv_find_in_circle(center, c.a, c.b, c.c), c.in_radius, 1e-5f);
        expect_near(center, c.in_center);
        EXPECT_NEAR(nv_find_circ_circle(center, c.a, c.b, c.c), c.circ_radius, 1e-5f);
        expect_near(center, c.circ_center);
    }

    vec3 center(9.0f, 9.0f, 9.0f);
    const vec3 a(1.0f, 1.0f, 1.0f);
    // The three points are on one line, so the area is 0. The centre falls back to the first
    // point, and the nines prove that it was written.
    EXPECT_EQ(nv_find_in_circle(center, a, vec3(2.0f, 2.0f, 2.0f), vec3(4.0f, 4.0f, 4.0f)), 0.0f);
    EXPECT_EQ(center, a);
}

TEST(Approximations, CosinePolynomials)
{
    // The samples run from 0 to a quarter turn, the range over which these error bounds are
    // checked.
    for (float x : { 0.0f, 0.3f, 0.7853982f, 1.2f, 1.5707964f }) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(fast_cos(x), std::cos(x), 1e-6f);
        EXPECT_NEAR(ffast_cos(x), std::cos(x), 1e-3f);
    }
}

TEST(Approximations, RandomStaysInItsRange)
{
    // A fixed seed repeats the same sequence on each run with the same C library, so the range
    // checks below do not fail at random.
    std::srand(7);
    float low = 2.0f;
    float high = -2.0f;
    for (int i = 0; i < 20000; ++i) {
        const float r = nv_random();
        ASSERT_GE(r, -1.0f);
        // The upper end lies slightly above 1, so callers cannot rely on a strict limit of 1. A
        // draw of 32767 gives 32767 / 16383 - 1 = 16384 / 16383.
        ASSERT_LE(r, 16384.0f / 16383.0f);
        // Undoes the scaling. The result must be close to a whole number, because the values lie
        // on a grid with steps of 1 / 16383.
        const float step = r * 16383.0f + 16383.0f;
        ASSERT_NEAR(step, std::round(step), 1e-2f);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    // Guards against a generator that stays inside the range but covers just part of it.
    EXPECT_LT(low, -0.99f);
    EXPECT_GT(high, 0.99f);

    nv_is_valid(vec3_zero);
    nv_is_valid(1.0f);
}

}
