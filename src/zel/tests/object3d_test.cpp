/*
 * Checks how Object3D turns rotation, scale and translation into matrices, how it keeps its
 * meshes, and what rendering does to the device's world matrix. Vectors stand to the right of the
 * matrix, so the rightmost factor acts first: rotation, then placement, which holds scale and
 * translation. Rendering combines that product with the world matrix already on the device and
 * puts the old one back afterwards.
 */
#include "src/zel/object3d.h"

#include "src/zel/tests/math_expect.h"
#include "src/zel/tests/test_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using zel::mat4;
using zel::vec3;
using zel::vec4;

namespace {

constexpr float quarter = std::numbers::pi_v<float> / 2;

// With w = 0 the translation column drops out, so only the 3x3 block acts on the vector.
vec3 turned(const mat4& m, const vec3& v)
{
    const vec4 r = m * vec4(v.x, v.y, v.z, 0.0f);
    return vec3(r.x, r.y, r.z);
}

}

TEST(Object3D, RotationsAboutTheThreeAxesCompose)
{
    struct Case {
        vec3 angles, input, expected;
    };
    const Case cases[] = {
        { { 0, 0, quarter }, { 1, 0, 0 }, { 0, 1, 0 } },
        { { quarter, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
        { { 0, quarter, 0 }, { 0, 0, 1 }, { 1, 0, 0 } },
        // x first, then y: y goes to z, then z to x.
        { { quarter, quarter, 0 }, { 0, 1, 0 }, { 1, 0, 0 } },
        // x, then y, then z: y to z to x to y.
        { { quarter, quarter, quarter }, { 0, 1, 0 }, { 0, 1, 0 } },
        { { quarter, quarter, quarter }, { 1, 0, 0 }, { 0, 0, -1 } },
    };
    for (const Case& c : cases) {
        zel::Object3D object;
        // Puts a translation into the matrix beforehand; set_rotation must leave it there.
        object.rotation.set_translation(vec3(1, 2, 3));
        object.set_rotation(c.angles);
        zel::testing::expect_near(turned(object.rotation, c.input), c.expected);
        vec3 t;
        zel::testing::expect_near(object.rotation.get_translation(t), vec3(1, 2, 3)); // only the block is written
    }
}

TEST(Object3D, TransformationIsPlacementAfterRotation)
{
    zel::Object3D object;
    object.set_translation(vec3(10, 20, 30));
    object.set_scale(vec3(2, 3, 4));
    // Replaces the first translation instead of adding to it, and keeps the scale set in between.
    // The result is (-2, 3, 4) + (5, 6, 7) = (3, 9, 11).
    object.set_translation(vec3(5, 6, 7));
    object.set_rotation(vec3(0, 0, quarter));
    const mat4 m = object.get_transformation();
    const vec4 p = m * vec4(1, 1, 1, 1);
    // (1, 1, 1) turned about z gives (-1, 1, 1), scaled (-2, 3, 4), moved.
    zel::testing::expect_near(vec3(p.x, p.y, p.z), vec3(3, 9, 11));
    zel::testing::expect_near(object.placement * object.rotation * vec4(0, 0, 0, 1), vec4(5, 6, 7, 1));
}

TEST(Object3D, MeshListKeepsOrderAndSetReplacesIt)
{
    zel::Object3D object;
    auto a = std::make_shared<zel::Mesh>();
    auto b = std::make_shared<zel::Mesh>();
    EXPECT_EQ(a->count, 0u);
    EXPECT_EQ(a->kind, 0);
    EXPECT_EQ(object.get_mesh(0), nullptr);
    object.add_mesh(a);
    object.add_mesh(b);
    EXPECT_EQ(object.get_mesh(0), a);
    EXPECT_EQ(object.get_mesh(1), b);
    EXPECT_EQ(object.get_mesh(2), nullptr);
    // Copying an object copies its list but not the meshes, so set_mesh on the original below
    // leaves the copy with two entries.
    zel::Object3D copy = object;
    EXPECT_EQ(copy.get_mesh(1), b); // shared
    object.set_mesh(b);
    EXPECT_EQ(object.meshes.size(), 1u);
    EXPECT_EQ(object.get_mesh(0), b);
    EXPECT_EQ(copy.meshes.size(), 2u);
}

TEST(Object3D, WithoutVerticesTheWorldMatrixIsSetAndRestored)
{
    class WorldLog : public zel::test::TestDevice {
    public:
        void set_world_mat(const mat4& matrix) override
        {
            // The base must still store the matrix, because the test reads device.world after
            // rendering.
            TestDevice::set_world_mat(matrix);
            worlds.push_back(matrix);
        }
        void render_primitive(zel::zelRenderPrimitiv, long, long) override { ++draws; }
        std::vector<mat4> worlds;
        int draws = 0;
    } device;
    // A world that is not the identity shows that the object's matrix is combined with it: (1, 0,
    // 0) and (0, 5, 0) take the origin to (1, 5, 0).
    device.world.set_translation(vec3(1, 0, 0));
    const mat4 saved = device.world;

    zel::Object3D object;
    object.set_translation(vec3(0, 5, 0));
    object.add_mesh(std::make_shared<zel::Mesh>());
    object.render(device);
    // One call sets the combined matrix and one restores the saved matrix, even though the empty
    // mesh draws nothing.
    ASSERT_EQ(device.worlds.size(), 2u);
    zel::testing::expect_near(device.worlds[0] * vec4(0, 0, 0, 1), vec4(1, 5, 0, 1));
    zel::testing::expect_near(device.world * vec4(0, 0, 0, 1), saved * vec4(0, 0, 0, 1));
    EXPECT_EQ(device.draws, 0);
}
