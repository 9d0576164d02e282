#include "src/rm/rotation_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double k_tolerance = 1e-6;

void expect_near(const rm::rmRotation& got, const rm::rmRotation& expected)
{
    EXPECT_NEAR(got.x, expected.x, k_tolerance);
    EXPECT_NEAR(got.y, expected.y, k_tolerance);
    EXPECT_NEAR(got.z, expected.z, k_tolerance);
    EXPECT_NEAR(got.w, expected.w, k_tolerance);
}

const rm::rmRotation k_identity { 0.0, 0.0, 0.0, 1.0 };
/// 90 degrees about z, and 60 degrees about x.
const rm::rmRotation k_quarter_z { 0.0, 0.0, std::sqrt(0.5), std::sqrt(0.5) };
const rm::rmRotation k_sixth_x { 0.5, 0.0, 0.0, std::sqrt(0.75) };

}

TEST(RotationMath, IdentitiesAndEndsOfTheBlend)
{
    rm::rmRotationMath math;
    for (const rm::rmRotation& a : { k_quarter_z, k_sixth_x, k_identity }) {
        SCOPED_TRACE(a.w);
        rm::rmRotation out {};
        math.combine(&a, &k_identity, &out);
        expect_near(out, a);
        math.blend(&a, &k_sixth_x, 0.0, &out);
        expect_near(out, a);
        math.blend(&a, &k_sixth_x, 1.0, &out);
        expect_near(out, k_sixth_x);
    }
    const rm::rmVector v { 1.5, -2.0, 3.25 };
    rm::rmVector out {};
    math.rotate(&v, &k_identity, &out);
    EXPECT_NEAR(out.x, v.x, k_tolerance);
    EXPECT_NEAR(out.y, v.y, k_tolerance);
    EXPECT_NEAR(out.z, v.z, k_tolerance);
}

TEST(RotationMath, AQuarterTurnMovesTheAxesAndTwoMakeAHalf)
{
    rm::rmRotationMath math;
    // A quarter turn about z takes x to y or to -y, as Cal3D's convention has it; either way it is a
    // quarter turn, and z stays.
    const rm::rmVector x_axis { 1.0, 0.0, 0.0 };
    rm::rmVector out {};
    math.rotate(&x_axis, &k_quarter_z, &out);
    EXPECT_NEAR(out.x, 0.0, k_tolerance);
    EXPECT_NEAR(std::abs(out.y), 1.0, k_tolerance);
    EXPECT_NEAR(out.z, 0.0, k_tolerance);
    const rm::rmVector z_axis { 0.0, 0.0, 2.0 };
    math.rotate(&z_axis, &k_quarter_z, &out);
    EXPECT_NEAR(out.z, 2.0, k_tolerance);

    rm::rmRotation half {};
    math.combine(&k_quarter_z, &k_quarter_z, &half);
    expect_near(half, { 0.0, 0.0, 1.0, 0.0 });
    // Halfway from the identity to the quarter turn is an eighth of a turn.
    rm::rmRotation eighth {};
    math.blend(&k_identity, &k_quarter_z, 0.5, &eighth);
    expect_near(eighth, { 0.0, 0.0, std::sin(M_PI / 8), std::cos(M_PI / 8) });
}
