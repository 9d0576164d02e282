/*
 * Builds view and projection matrices, inverts and splits transforms, converts and blends
 * quaternions, and measures triangles. The longest path is decomp_affine: polar_decomp separates
 * rotation from stretch, spect_decomp finds the stretch axes and factors, and snuggle then picks
 * among the equivalent axis orders, so these three run in that order. The polar step works on the
 * transpose of its input and falls back to do_rank2 and do_rank1, built on Householder
 * reflections, when the determinant is exactly zero. Results go into the caller's first argument,
 * which is also returned so that calls can be nested. Apart from the C library's rand state,
 * nothing is kept between calls.
 */
#include "src/zel/geometry.h"

#include <algorithm>
#include <cstdlib>

namespace zel {

namespace {

// The cyclic successor of an axis: x to y, y to z, z to x. Applying it twice gives the remaining
// third axis.
constexpr int next_axis[3] = { 1, 2, 0 };

// The determinant of A without row r and column c.
float minor3(const mat4& A, int r, int c)
{
    // The three row and column indices left after dropping r and c, in ascending order: r = 1
    // leaves 0, 2, 3. Keeping that order matters, because the alternating signs in invert assume
    // it.
    int rows[3];
    int cols[3];
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != r)
            rows[n++] = i;
    for (int j = 0, n = 0; j < 4; ++j)
        if (j != c)
            cols[n++] = j;
    auto a = [&](int i, int j) { return A(rows[i], cols[j]); };
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0))
        + a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

float minor2(const mat3& A, int r, int c)
{
    // The two remaining indices in ascending order: dropping 0 leaves 1 and 2, dropping 1 leaves 0
    // and 2, dropping 2 leaves 0 and 1.
    const int r0 = r == 0 ? 1 : 0;
    const int r1 = r == 2 ? 1 : 2;
    const int c0 = c == 0 ? 1 : 0;
    const int c1 = c == 2 ? 1 : 2;
    return A(r0, c0) * A(r1, c1) - A(r0, c1) * A(r1, c0);
}

// Shoemake's polar decomposition (Graphics Gems IV), on 3×3 blocks with
// column vectors. M(i, j) is row i, column j throughout.

// The cofactor matrix: the transpose of the inverse times the determinant.
mat3 adjoint_transpose(const mat3& M)
{
    mat3 r;
    vec3 v;
    // The cross product of two rows is perpendicular to both, so this row dotted with M[0] gives
    // the determinant and with M[1] or M[2] gives 0. Taking the rows in cyclic order puts the
    // cofactor signs in without any explicit minus.
    r.set_row(0, cross(v, M[1], M[2]));
    r.set_row(1, cross(v, M[2], M[0]));
    r.set_row(2, cross(v, M[0], M[1]));
    return r;
}

// The column of the largest-magnitude element, or -1 for the zero matrix.
int find_max_col(const mat3& M)
{
    float max = 0.0f;
    int col = -1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float a = std::fabs(M(i, j));
            // The strict comparison keeps the first of equal elements and leaves col at -1 when no
            // element exceeds zero, which the callers use to detect a lower rank.
            if (a > max) {
                max = a;
                col = j;
            }
        }
    return col;
}

// The Householder vector that reflects v onto the z axis.
vec3 make_reflector(const vec3& v)
{
    float s = std::sqrt(dot(v, v));
    // Adding the length with the sign of v.z avoids cancellation when v already lies near the z
    // axis. For v = (3, 0, 4) the length is 5 and u is (3, 0, 9); the reflection then sends v to
    // (0, 0, -5). A zero v has no reflector and would divide by zero below.
    vec3 u(v.x, v.y, v.z + (v.z < 0.0f ? -s : s));
    // Scales u to a squared length of 2, so that a reflection is I - u·uᵀ and the reflect
    // functions need no factor 2.
    s = std::sqrt(2.0f / dot(u, u));
    return vec3(u.x * s, u.y * s, u.z * s);
}

// Replaces M by (I - u·uᵀ)·M, one column at a time, with u as make_reflector scales it. The
// reflection is its own inverse, so applying it again to another matrix undoes it there.
void reflect_cols(mat3& M, const vec3& u)
{
    for (int i = 0; i < 3; ++i) {
        const float s = u.x * M(0, i) + u.y * M(1, i) + u.z * M(2, i);
        for (int j = 0; j < 3; ++j)
            M(j, i) -= u[j] * s;
    }
}

// The counterpart of reflect_cols from the right: replaces M by M·(I - u·uᵀ), one row at a time.
void reflect_rows(mat3& M, const vec3& u)
{
    for (int i = 0; i < 3; ++i) {
        const float s = dot(u, M[i]);
        for (int j = 0; j < 3; ++j)
            M(i, j) -= u[j] * s;
    }
}

// The orthogonal factor Q of a matrix M of rank 1 or 0; M is used up.
void do_rank1(mat3& M, mat3& Q)
{
    Q = mat3_identity;
    const int col = find_max_col(M);
    if (col < 0)
        return;
    // For rank 1 all columns are multiples of one vector. Reflecting that vector onto z leaves
    // only row 2 filled, and reflecting that row onto z leaves only M(2, 2).
    const vec3 v1 = make_reflector(M.col(col));
    reflect_cols(M, v1);
    const vec3 v2 = make_reflector(M[2]);
    reflect_rows(M, v2);
    // The single remaining element is the stretch; its sign belongs to the orthogonal factor,
    // since the stretch must not be negative.
    if (M(2, 2) < 0.0f)
        Q(2, 2) = -1.0f;
    // M was turned into H1·M·H2, so the factor found for the reduced matrix is carried back by the
    // same two reflections on the same sides.
    reflect_cols(Q, v1);
    reflect_rows(Q, v2);
}

// The orthogonal factor Q of a matrix M of rank 2 or less, given its cofactor
// matrix; M is used up.
void do_rank2(mat3& M, const mat3& MadjT, mat3& Q)
{
    // A cofactor matrix of zeros means that all 2×2 minors vanish, so the rank is at most 1 and
    // there is no normal to work with.
    const int col = find_max_col(MadjT);
    if (col < 0) {
        do_rank1(M, Q);
        return;
    }
    // For rank 2 a nonzero column of the cofactor matrix is perpendicular to all columns of M.
    // Sending it to z empties row 2; sending the normal of the two remaining rows to z then
    // empties column 2, which leaves a 2×2 problem in the upper left corner.
    const vec3 v1 = make_reflector(MadjT.col(col));
    reflect_cols(M, v1);
    vec3 normal;
    const vec3 v2 = make_reflector(cross(normal, M[0], M[1]));
    reflect_rows(M, v2);
    const float w = M(0, 0);
    const float x = M(0, 1);
    const float y = M(1, 0);
    const float z = M(1, 1);
    // A positive 2×2 determinant calls for a rotation as the nearest orthogonal matrix, a negative
    // one for a reflection. With w = 2, z = 1 and x = y = 0, c is 3/3 = 1 and s is 0, the
    // identity.
    if (w * z > x * y) {
        float c = z + w;
        float s = y - x;
        const float d = std::sqrt(c * c + s * s);
        c /= d;
        s /= d;
        Q(0, 0) = Q(1, 1) = c;
        Q(1, 0) = s;
        Q(0, 1) = -s;
    } else {
        // The reflecting case: w = 2, z = -1 and x = y = 0 give c = -3/3 = -1, so Q(0, 0) is 1 and
        // Q(1, 1) is -1, and the stretch comes out as 2 and 1.
        float c = z - w;
        float s = y + x;
        const float d = std::sqrt(c * c + s * s);
        c /= d;
        s /= d;
        Q(1, 1) = c;
        Q(0, 0) = -c;
        Q(0, 1) = Q(1, 0) = s;
    }
    Q(0, 2) = Q(2, 0) = Q(1, 2) = Q(2, 1) = 0.0f;
    Q(2, 2) = 1.0f;
    reflect_cols(Q, v1);
    reflect_rows(Q, v2);
}

// M = Q·S with Q orthogonal and S symmetric; returns the determinant of the
// last iteration.
float polar_decomp(const mat3& M, mat3& Q, mat3& S)
{
    constexpr float tolerance = 1e-5f;
    mat3 Mk;
    // The iteration runs on the transpose, so Mk ends as Qᵀ, which is just what is needed to form
    // S = Qᵀ·M below.
    transpose(Mk, M);
    float M_one = Mk.norm_one();
    float M_inf = Mk.norm_inf();
    float det;
    for (;;) {
        const mat3 MadjTk = adjoint_transpose(Mk);
        // A column of Mk dotted with the same column of its cofactor matrix is the determinant, so
        // no separate expansion is needed.
        det = dot(Mk.col(0), MadjTk.col(0));
        // Without an inverse the Newton step cannot be taken. The rank-deficient solver supplies
        // the orthogonal factor directly and the loop ends with a returned determinant of 0.
        if (det == 0.0f) {
            mat3 q;
            do_rank2(Mk, MadjTk, q);
            Mk = q;
            break;
        }
        const float gamma = std::sqrt(
            std::sqrt(MadjTk.norm_one() * MadjTk.norm_inf() / (M_one * M_inf)) / std::fabs(det));
        const float g1 = gamma * 0.5f;
        const float g2 = 0.5f / (gamma * det);
        // E holds the old Mk and, after the subtraction, the change made by this step, whose norm
        // decides whether to go on.
        mat3 E = Mk;
        for (int i = 0; i < 9; ++i)
            Mk.m[i] = g1 * Mk.m[i] + g2 * MadjTk.m[i];
        E -= Mk;
        const float E_one = E.norm_one();
        M_one = Mk.norm_one();
        M_inf = Mk.norm_inf();
        // Written as a negated comparison so that a NaN, which makes the comparison false, ends
        // the loop instead of keeping it running.
        if (!(E_one > M_one * tolerance))
            break;
    }
    transpose(Q, Mk);
    mult(S, Mk, M);
    // Averages opposite elements to remove rounding differences. spect_decomp reads just one
    // element of each off-diagonal pair and relies on the symmetry.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j)
            S(i, j) = S(j, i) = 0.5f * (S(i, j) + S(j, i));
    return det;
}

// S = U·diag(k)·Uᵀ by Jacobi rotations; returns k.
vec3 spect_decomp(const mat3& S, mat3& U)
{
    U = mat3_identity;
    float diag[3] = { S(0, 0), S(1, 1), S(2, 2) };
    // Off-diagonal elements, each indexed by the axis it omits.
    float off[3] = { S(1, 2), S(2, 0), S(0, 1) };
    // Each sweep zeroes the three off-diagonal elements in turn, and each rotation partly refills
    // the others, so the sweeps repeat until all are exactly zero or 20 have run.
    for (int sweep = 20; sweep > 0; --sweep) {
        const float sum = std::fabs(off[0]) + std::fabs(off[1]) + std::fabs(off[2]);
        if (sum == 0.0f)
            break;
        for (int i = 2; i >= 0; --i) {
            // p and q are the two axes other than i, so off[i] is the element S(p, q) that this
            // rotation removes.
            const int p = next_axis[i];
            const int q = next_axis[p];
            const float abs_off = std::fabs(off[i]);
            if (!(abs_off > 0.0f))
                continue;
            // When even 100 times the element is lost in rounding against the difference of the
            // diagonal entries, the angle is tiny and off / h is accurate enough; it also avoids
            // squaring a huge theta.
            const float g = 100.0f * abs_off;
            const float h = diag[q] - diag[p];
            const float abs_h = std::fabs(h);
            float t;
            if (abs_h + g == abs_h) {
                t = off[i] / h;
            } else {
                // theta is the cotangent of twice the rotation angle, and t is the smaller root of
                // t² + 2·theta·t - 1 = 0, which keeps the angle within 45 degrees. With both
                // diagonal entries 2 and the element 1, theta is 0 and t is 1, so the entries
                // become 1 and 3, the eigenvalues.
                const float theta = 0.5f * h / off[i];
                t = 1.0f / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
                if (theta < 0.0f)
                    t = -t;
            }
            const float c = 1.0f / std::sqrt(t * t + 1.0f);
            const float s = t * c;
            const float tau = s / (c + 1.0f);
            const float ta = t * off[i];
            off[i] = 0.0f;
            diag[p] -= ta;
            diag[q] += ta;
            // The old off[q] is saved because the next line overwrites it and the update of off[p]
            // still needs it.
            const float off_q = off[q];
            off[q] -= s * (off[p] + tau * off[q]);
            off[p] += s * (off_q - tau * off[p]);
            // Applies the same rotation to columns p and q of U. Since U starts as the identity
            // and is only rotated, it stays a proper rotation that can be turned into a
            // quaternion.
            for (int j = 2; j >= 0; --j) {
                const float a = U(j, p);
                const float b = U(j, q);
                U(j, p) -= s * (b + tau * a);
                U(j, q) += s * (a - tau * b);
            }
        }
    }
    return vec3(diag[0], diag[1], diag[2]);
}

// Returns a·b without changing a, since the quaternion's *= works in place.
quat product(const quat& a, const quat& b)
{
    quat r = a;
    return r *= b;
}

// Finds the rotation p that permutes the axes (and turns freely in the plane of
// equal stretch factors) such that q·p is nearest to the identity; permutes k
// to go with q·p.
quat snuggle(quat q, vec3& k)
{
    constexpr float sqrt_half = 0.70710677f;
    auto swap = [](float* a, int i, int j) { std::swap(a[i], a[j]); };
    auto cycle = [](float* a, bool forward) {
        if (forward) {
            const float t = a[0];
            a[0] = a[1];
            a[1] = a[2];
            a[2] = t;
        } else {
            const float t = a[2];
            a[2] = a[1];
            a[1] = a[0];
            a[0] = t;
        }
    };
    auto sgn = [](bool negative, float v) { return negative ? -v : v; };

    float ka[3] = { k.x, k.y, k.z };
    // The axis whose factor differs from two equal ones, 3 when all are equal, or -1 when all
    // differ. Equal factors leave a whole circle of valid frames, so they are handled apart from
    // the finite set of axis permutations.
    int turn = -1;
    if (ka[0] == ka[1])
        turn = ka[0] == ka[2] ? 3 : 2;
    else if (ka[0] == ka[2])
        turn = 1;
    else if (ka[1] == ka[2])
        turn = 0;

    quat p;
    if (turn >= 0) {
        // Fixed unit quaternions: quarter turns about y and x that bring the odd axis to z, third
        // turns about the cube diagonals that cycle the axes, the identity and a half turn about
        // x.
        const quat qxtoz(0.0f, sqrt_half, 0.0f, sqrt_half);
        const quat qytoz(sqrt_half, 0.0f, 0.0f, sqrt_half);
        const quat qppmm(0.5f, 0.5f, -0.5f, -0.5f);
        const quat qpppp(0.5f, 0.5f, 0.5f, 0.5f);
        const quat qmpmm(-0.5f, 0.5f, -0.5f, -0.5f);
        const quat qpppm(0.5f, 0.5f, 0.5f, -0.5f);
        const quat q0001(0.0f, 0.0f, 0.0f, 1.0f);
        const quat q1000(1.0f, 0.0f, 0.0f, 0.0f);
        quat qtoz;
        switch (turn) {
        case 0:
            qtoz = qxtoz;
            // After this turn the odd axis is z, and the matching swap of the factors keeps k
            // paired with its axes. The sign of an axis does not matter, because a factor
            // stretches equally both ways.
            q *= qtoz;
            swap(ka, 0, 2);
            break;
        case 1:
            qtoz = qytoz;
            q *= qtoz;
            swap(ka, 1, 2);
            break;
        case 2:
            qtoz = q0001;
            break;
        default:
            // All three factors equal: any rotation will do, so undo q entirely.
            return q.Inverse();
        }
        q = q.Inverse();
        // For a unit q these are half the z components of the turned z, x and y axes, in that
        // order. The largest in magnitude tells which axis lies nearest to z, and its sign which
        // way it points.
        float mag[3] = { q.z * q.z + q.w * q.w - 0.5f, q.x * q.z - q.y * q.w, q.y * q.z + q.x * q.w };
        bool neg[3];
        for (int i = 0; i < 3; ++i) {
            neg[i] = mag[i] < 0.0f;
            if (neg[i])
                mag[i] = -mag[i];
        }
        int win;
        if (mag[0] > mag[1])
            win = mag[0] > mag[2] ? 0 : 2;
        else
            win = mag[1] > mag[2] ? 1 : 2;
        switch (win) {
        case 0:
            p = neg[0] ? q1000 : q0001;
            break;
        case 1:
            p = neg[1] ? qppmm : qpppp;
            cycle(ka, false);
            break;
        default:
            p = neg[2] ? qmpmm : qpppm;
            cycle(ka, true);
            break;
        }
        const quat qp = product(q, p);
        // mag[win] + 0.5 equals qp.z² + qp.w², so dividing by its root gives a unit quaternion
        // about z. That uses the free turn in the plane of the equal factors to cancel as much of
        // the rotation as possible.
        const float t = std::sqrt(mag[win] + 0.5f);
        p = product(p, quat(0.0f, 0.0f, -qp.z / t, qp.w / t));
        // The work was done on the inverse of q, so p is inverted back and joined with the turn
        // that first brought the odd axis to z.
        p = product(qtoz, p.Inverse());
    } else {
        float qa[4] = { q.x, q.y, q.z, q.w };
        float pa[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        bool neg[4];
        bool parity = false;
        for (int i = 0; i < 4; ++i) {
            neg[i] = qa[i] < 0.0f;
            if (neg[i])
                qa[i] = -qa[i];
            // Tracks whether the number of negative components is odd, which decides in which
            // direction a third turn cycles the axes.
            parity ^= neg[i];
        }
        // The indices of the two largest components.
        int lo = qa[0] > qa[1] ? 0 : 1;
        int hi = qa[2] > qa[3] ? 2 : 3;
        // Makes hi the index of the largest component and lo that of the second; an index ^ 1 is
        // the loser of its pair. For 0.8, 0.5, 0.1, 0.3 the start is lo = 0 and hi = 3; both 0.8
        // and 0.5 exceed 0.3, so hi becomes 0 and lo becomes 1.
        if (qa[lo] > qa[hi]) {
            if (qa[lo ^ 1] > qa[hi]) {
                hi = lo;
                lo ^= 1;
            } else {
                std::swap(hi, lo);
            }
        } else if (qa[hi ^ 1] > qa[lo]) {
            lo = hi ^ 1;
        }
        // The dot products of |q| with the three kinds of axis permutation: four halves, two
        // components of √½, or a single 1. The largest marks the nearest one. For 0.1, 0.7, 0.1,
        // 0.7 they are 0.8, about 0.99 and 0.7, so the two-component form wins.
        const float all = (qa[0] + qa[1] + qa[2] + qa[3]) * 0.5f;
        const float two = (qa[hi] + qa[lo]) * sqrt_half;
        const float big = qa[hi];
        if (all > two) {
            if (all > big) {
                for (int i = 0; i < 4; ++i)
                    pa[i] = sgn(neg[i], 0.5f);
                cycle(ka, parity);
            } else {
                pa[hi] = sgn(neg[hi], 1.0f);
            }
        } else if (two > big) {
            pa[hi] = sgn(neg[hi], sqrt_half);
            pa[lo] = sgn(neg[lo], sqrt_half);
            if (lo > hi)
                std::swap(hi, lo);
            // With w among the two, this is a quarter turn about axis lo, which exchanges the
            // other two axes: lo = 1 gives hi = 2 and lo = 0, so x and z swap. Without w it is a
            // half turn about the diagonal between lo and hi, which exchanges those two
            // themselves.
            if (hi == 3) {
                hi = next_axis[lo];
                lo = 3 - hi - lo;
            }
            swap(ka, hi, lo);
        } else {
            pa[hi] = sgn(neg[hi], 1.0f);
        }
        // pa is the permutation nearest to q; its conjugate is returned so that q·p comes out near
        // the identity.
        p = quat(-pa[0], -pa[1], -pa[2], pa[3]);
    }
    k = vec3(ka[0], ka[1], ka[2]);
    return p;
}

// Makes row r of basis unit length, dividing without a guard.
void divide_row_by_length(mat3& basis, int r)
{
    const float len = basis[r].norm();
    for (int j = 0; j < 3; ++j)
        basis(r, j) /= len;
}

// The trackball's z for a point: on the sphere near the centre, on a hyperbola
// farther out.
float trackball_z(float size, float x, float y)
{
    const float d = std::sqrt(x * x + y * y);
    // The sphere and the hyperbola meet at d = size/√2, where both give z = size/√2, so a drag
    // across the border does not jump. With size 1, a point at d = 2 gets 0.5 / 2 = 0.25. The
    // centre takes the first branch, so d is not zero in the division.
    if (d < size * 0.7071067811865476f)
        return std::sqrt(size * size - d * d);
    const float t = size / 1.4142135f;
    return t * t / d;
}

}

mat4& invert(mat4& B, const mat4& A)
{
    // The result is built in a local matrix, so B may be the same object as A.
    mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r(i, j) = ((i + j) % 2 ? -1.0f : 1.0f) * minor3(A, j, i);
    // Row 0 of A times column 0 of the adjugate is the determinant, which reuses the cofactors
    // already computed.
    const float det = A(0, 0) * r(0, 0) + A(0, 1) * r(1, 0) + A(0, 2) * r(2, 0) + A(0, 3) * r(3, 0);
    const float inv = 1.0f / det;
    for (float& e : r.m)
        e *= inv;
    B = r;
    return B;
}

mat3& invert(mat3& B, const mat3& A)
{
    mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = ((i + j) % 2 ? -1.0f : 1.0f) * minor2(A, j, i);
    const float det = A(0, 0) * r(0, 0) + A(0, 1) * r(1, 0) + A(0, 2) * r(2, 0);
    const float inv = 1.0f / det;
    for (float& e : r.m)
        e *= inv;
    B = r;
    return B;
}

mat4& invert_rot_trans(mat4& B, const mat4& A)
{
    mat4 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r(i, j) = A(j, i);
        // The inverse translation is -Rᵀ·t, column i of the rotation dotted with the translation.
        // This holds only when those columns are orthonormal; with no rotation, a move by (1, 2,
        // 3) becomes (-1, -2, -3).
        r(i, 3) = -(A(0, i) * A(0, 3) + A(1, i) * A(1, 3) + A(2, i) * A(2, 3));
    }
    r.m[3] = A.m[3];
    r.m[7] = A.m[7];
    r.m[11] = A.m[11];
    r.m[15] = A.m[15];
    B = r;
    return B;
}

void decomp_affine(const mat4& A, vec3& t, quat& q, quat& u, vec3& k, float& f)
{
    A.get_translation(t);
    mat3 M;
    A.get_rot(M);
    mat3 Q;
    mat3 S;
    const float det = polar_decomp(M, Q, S);
    // A quaternion cannot hold a mirroring matrix. Negating all of a 3×3 matrix flips the sign of
    // its determinant, so Q becomes a proper rotation and f carries the mirror. For A = -I, Q
    // turns into I, f is -1 and k is (1, 1, 1).
    if (det < 0.0f) {
        negate(Q);
        f = -1.0f;
    } else {
        f = 1.0f;
    }
    q.FromMatrix(Q);
    mat3 U;
    k = spect_decomp(S, U);
    u.FromMatrix(U);
    // snuggle takes u by value and reorders k in place, so the new u and k belong together and
    // must be used as a pair.
    u *= snuggle(u, k);
}

mat4& look_at(mat4& M, const vec3& eye, const vec3& center, const vec3& up)
{
    vec3 z;
    sub(z, center, eye);
    normalize(z);
    vec3 x;
    // x and y are built as right-handed cross products and scaled to unit length afterwards. up
    // need not be perpendicular to the view direction, but must not be parallel to it, or x has no
    // direction.
    cross(x, up, z);
    vec3 y;
    cross(y, z, x);
    normalize(x);
    normalize(y);
    // The last column moves eye to the origin. For eye (0, 0, -5) looking at the origin with up
    // along y, the axes are unchanged and the origin lands at z = 5.
    M.set_row(0, vec4(x.x, x.y, x.z, -dot(x, eye)));
    M.set_row(1, vec4(y.x, y.y, y.z, -dot(y, eye)));
    M.set_row(2, vec4(z.x, z.y, z.z, -dot(z, eye)));
    M.set_row(3, vec4(0.0f, 0.0f, 0.0f, 1.0f));
    return M;
}

mat4& frustum(mat4& M, float l, float r, float b, float t, float n, float f)
{
    M = mat4_zero;
    M(0, 0) = 2.0f * n / (r - l);
    M(1, 1) = 2.0f * n / (t - b);
    M(0, 2) = (r + l) / (r - l);
    M(1, 2) = (t + b) / (t - b);
    // With n = 1 and f = 3 this is -2 and the offset below is -3: z = -1 gives -1 / 1 = -1 and z =
    // -3 gives 3 / 3 = 1. n and f must differ and, for depth to be mapped this way, both be
    // positive.
    M(2, 2) = -(f + n) / (f - n);
    M(3, 2) = -1.0f;
    M(2, 3) = -2.0f * f * n / (f - n);
    return M;
}

mat4& perspective(mat4& M, float fovy, float aspect, float n, float f)
{
    // Half the angle, in radians, gives half the height of the view at distance n: 90 degrees and
    // n = 1 give about 1.
    const float ymax = std::tan(fovy * 3.1415927f / 180.0f * 0.5f) * n;
    const float ymin = -ymax;
    return frustum(M, ymin * aspect, ymax * aspect, ymin, ymax, n, f);
}

mat4& matix_perspective(mat4& M, float fov, float aspect, float n, float f)
{
    const float s = 1.0f / std::tan(fov / 2.0f);
    M(0, 0) = aspect * s;
    M(1, 1) = s;
    // With n = 1 and f = 3 this is 1.5 and the offset is -1.5, so z = 1 gives 0 and z = 3 gives 3
    // / 3 = 1 after division by w.
    M(2, 2) = f / (f - n);
    M(3, 2) = 1.0f;
    M(2, 3) = -n * f / (f - n);
    return M;
}

mat4& ortho(mat4& M, float l, float r, float b, float t, float n, float f)
{
    M = mat4_zero;
    M(0, 0) = 2.0f / (r - l);
    M(1, 1) = 2.0f / (t - b);
    M(2, 2) = 1.0f / (f - n);
    M(0, 3) = -(r + l) / (r - l);
    M(1, 3) = -(t + b) / (t - b);
    M(2, 3) = n / (n - f);
    M(3, 3) = 1.0f;
    return M;
}

mat3& quat_2_mat(mat3& m, const quat& q) { return q.ToMatrix(m); }

quat& mat_2_quat(quat& q, const mat3& m) { return q.FromMatrix(m); }

quat& mat_2_quat(quat& q, const mat4& m) { return m.get_rot(q); }

quat& axis_to_quat(quat& q, const vec3& a, float phi)
{
    vec3 axis = a;
    normalize(axis);
    const float s = std::sin(phi / 2.0f);
    q = quat(axis.x * s, axis.y * s, axis.z * s, std::cos(phi / 2.0f));
    return q;
}

quat& conj(quat& q)
{
    q = q.Inverse();
    return q;
}

quat& conj(quat& p, const quat& q)
{
    p = q.Inverse();
    return p;
}

quat& add_quats(quat& p, const quat& q1, const quat& q2)
{
    // Built in a temporary first, so p may be the same object as q1 or q2.
    const quat r(q1.x * q2.w + q2.x * q1.w + (q2.y * q1.z - q2.z * q1.y),
        q1.y * q2.w + q2.y * q1.w + (q2.z * q1.x - q2.x * q1.z),
        q1.z * q2.w + q2.z * q1.w + (q2.x * q1.y - q2.y * q1.x),
        q1.w * q2.w - (q1.x * q2.x + q1.y * q2.y + q1.z * q2.z));
    p = r;
    return p;
}

quat& slerp_quats(quat& p, float s, const quat& q1, const quat& q2)
{
    // Rounding can push the dot product of unit quaternions slightly past 1, where acos would
    // return NaN.
    const float c = std::clamp(dot(q1, q2), -1.0f, 1.0f);
    const float theta = std::acos(c);
    // The weights divide by sin(theta), which vanishes as the inputs coincide; q1 is then as good
    // as any blend.
    if (std::fabs(theta) < 1e-5f) {
        p = q1;
        return p;
    }
    const float r = 1.0f / std::sin(theta);
    const float a = std::sin((1.0f - s) * theta) * r;
    const float b = std::sin(s * theta) * r;
    p = quat(a * q1.x + b * q2.x, a * q1.y + b * q2.y, a * q1.z + b * q2.z, a * q1.w + b * q2.w);
    return p;
}

mat3& tangent_basis(mat3& basis, const vec3& p0, const vec3& p1, const vec3& p2, const vec2& t0,
    const vec2& t1, const vec2& t2, const vec3& n)
{
    for (int a = 0; a < 3; ++a) {
        // For one coordinate, the edges span a plane in (position, texture x, texture y) space.
        // Its normal c gives the slopes -c.y / c.x and -c.z / c.x, the change of position per
        // texture unit, hence tangent and binormal. For p1 - p0 = (1, 0, 0) with texture step (1,
        // 0) and p2 - p0 = (0, 1, 0) with step (0, 1), axis 0 gives c = (1, -1, 0), so slopes 1
        // and 0.
        const vec3 e0(p1[a] - p0[a], t1.x - t0.x, t1.y - t0.y);
        const vec3 e1(p2[a] - p0[a], t2.x - t0.x, t2.y - t0.y);
        vec3 c;
        cross(c, e0, e1);
        if (std::fabs(c.x) > 1e-5f) {
            basis(0, a) = -c.y / c.x;
            basis(1, a) = -c.z / c.x;
        }
    }
    divide_row_by_length(basis, 0);
    divide_row_by_length(basis, 1);
    const vec3 T = basis[0];
    vec3 N;
    cross(N, T, basis[1]);
    basis.set_row(2, N);
    divide_row_by_length(basis, 2);
    N = basis[2];
    vec3 B;
    // Rebuilds the binormal from normal and tangent, since a skewed texture mapping leaves the two
    // slopes at an angle other than 90 degrees.
    basis.set_row(1, cross(B, N, T));
    // Only the normal is turned; tangent and binormal stay as they are, so the rows then form a
    // left-handed frame.
    if (dot(N, n) < 0.0f)
        basis.set_row(2, -N);
    return basis;
}

quat& trackball(quat& q, const vec2& p1, const vec2& p2, float size)
{
    // Equal points give a zero cross product and so no axis to turn about.
    if (p1.x == p2.x && p1.y == p2.y) {
        q = quat_identity;
        return q;
    }
    const vec3 P1(p1.x, p1.y, trackball_z(size, p1.x, p1.y));
    const vec3 P2(p2.x, p2.y, trackball_z(size, p2.x, p2.y));
    vec3 a;
    cross(a, P1, P2);
    vec3 d;
    sub(d, P1, P2);
    // The clamp keeps asin defined when the two points are farther apart than size.
    const float tau = std::clamp(d.norm() / size, -1.0f, 1.0f);
    return axis_to_quat(q, a, 2.0f * std::asin(tau));
}

vec3& cube_map_normal(int face, int x, int y, int size, vec3& v)
{
    // Maps the texel centre to -1..1 across the face: with size 2, x = 0 gives -0.5 and x = 1
    // gives 0.5.
    const float s = 2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(size) - 1.0f;
    const float t = 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(size) - 1.0f;
    switch (face) {
    case 0:
        v = vec3(1.0f, -t, -s);
        break;
    case 1:
        v = vec3(-1.0f, -t, s);
        break;
    case 2:
        v = vec3(s, 1.0f, t);
        break;
    case 3:
        v = vec3(s, -1.0f, -t);
        break;
    case 4:
        v = vec3(s, -t, 1.0f);
        break;
    case 5:
        v = vec3(-s, -t, -1.0f);
        break;
    default:
        break;
    }
    return normalize(v);
}

float nv_area(const vec3& a, const vec3& b, const vec3& c)
{
    vec3 sum;
    vec3 term;
    // The three cross products add up to (b - a)×(c - a), whose length is twice the area.
    cross(sum, a, b);
    sum += cross(term, b, c);
    sum += cross(term, c, a);
    return 0.5f * sum.norm();
}

float nv_perimeter(const vec3& a, const vec3& b, const vec3& c)
{
    vec3 d;
    return sub(d, a, b).norm() + sub(d, b, c).norm() + sub(d, c, a).norm();
}

float nv_find_in_circle(vec3& center, const vec3& a, const vec3& b, const vec3& c)
{
    const float area = nv_area(a, b, c);
    // A triangle this thin may have a perimeter of zero, by which the code below divides.
    if (area < 1e-5f) {
        center = a;
        return 0.0f;
    }
    vec3 d;
    const float ab = sub(d, a, b).norm();
    const float bc = sub(d, b, c).norm();
    const float ca = sub(d, c, a).norm();
    const float perimeter = ab + bc + ca;
    vec3 sum;
    // The incentre weights each corner by the length of the opposite side. A 3-4-5 triangle has
    // area 6 and perimeter 12, so its radius is 2·6 / 12 = 1.
    mult(sum, a, bc);
    madd(sum, b, ca);
    madd(sum, c, ab);
    center = sum *= 1.0f / perimeter;
    return 2.0f * area / perimeter;
}

float nv_find_circ_circle(vec3& center, const vec3& a, const vec3& b, const vec3& c)
{
    vec3 u;
    vec3 v;
    // u and v are separate temporaries because both are still in use when dot reads them.
    const float d1 = dot(sub(u, c, a), sub(v, b, a));
    const float d2 = dot(sub(u, c, b), sub(v, a, b));
    const float d3 = dot(sub(u, a, c), sub(v, b, c));
    const float c1 = d2 * d3;
    const float c2 = d3 * d1;
    const float c3 = d1 * d2;
    const float sum = c1 + c2 + c3;
    vec3 r;
    // Corner weights from the dot products at the corners. For a = (0, 0, 0), b = (3, 0, 0), c =
    // (0, 4, 0), d1 to d3 are 0, 9 and 16, so c1 and sum are 144; a gets weight 0 and b and c get
    // one half each, which puts the centre at (1.5, 2, 0) with radius 2.5. Collinear corners make
    // sum zero.
    mult(r, a, c2 + c3);
    madd(r, b, c3 + c1);
    madd(r, c, c1 + c2);
    center = r *= 0.5f / sum;
    return 0.5f * std::sqrt((d1 + d2) * (d2 + d3) * (d3 + d1) / sum);
}

float fast_cos(float x)
{
    const float x2 = x * x;
    // Evaluated in x² by Horner's rule, so the result is the same for x and -x.
    return ((((-2.605e-7f * x2 + 2.47609e-5f) * x2 - 0.0013888397f) * x2 + 0.04166664f) * x2 - 0.5f) * x2 + 1.0f;
}

float ffast_cos(float x)
{
    const float x2 = x * x;
    // At x = 1 this gives 0.54035, where the cosine is about 0.5403.
    return (0.03705f * x2 - 0.4967f) * x2 + 1.0f;
}

float nv_random()
{
    // rand's range is wider here than 0..32767; keep its low 15 bits so the
    // result stays in -1 .. 16384/16383.
    const int r = std::rand() % 32768;
    return static_cast<float>(r - 16383) / 16383.0f;
}

void nv_is_valid(const vec3&) { }

void nv_is_valid(float) { }

}
