/*
 * Helpers for GoogleTest that compare vectors, quaternions and matrices element by element,
 * reporting each mismatch with its index and letting the test run on. expect_same_rotation settles
 * the sign and then hands over to the quaternion overload, while rows3 and rows4 build expected
 * matrices.
 */
#pragma once

#include "src/zel/algebra.h"

#include <gtest/gtest.h>

#include <initializer_list>

// Element-wise comparisons of the math types within a tolerance.

namespace zel::testing {

inline void expect_near(const vec3& actual, const vec3& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

inline void expect_near(const vec4& actual, const vec4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

inline void expect_near(const quat& actual, const quat& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

/// The same rotation: q and -q are equal.
inline void expect_same_rotation(const quat& actual, const quat& expected, float tolerance = 1e-5f)
{
    // A negative dot product means the two lie on opposite sides: for -q against q of unit length
    // it is -1, and negating one side makes them equal.
    const quat flipped = dot(actual, expected) < 0.0f ? -actual : actual;
    expect_near(flipped, expected, tolerance);
}

inline void expect_near(const mat3& actual, const mat3& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

inline void expect_near(const mat4& actual, const mat4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

/// A matrix from its rows, as written on paper.
inline mat4 rows4(std::initializer_list<float> rows)
{
    mat4 m;
    int n = 0;
    for (float e : rows) {
        // Value n goes to row n / 4, column n % 4, so n = 6 lands in row 1, column 2. More than 16
        // values would index past the matrix.
        m(n / 4, n % 4) = e;
        ++n;
    }
    return m;
}

inline mat3 rows3(std::initializer_list<float> rows)
{
    mat3 m;
    int n = 0;
    for (float e : rows) {
        m(n / 3, n % 3) = e;
        ++n;
    }
    return m;
}

}
