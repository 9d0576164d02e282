// X-file objects: the text reader, the build by material, drawing and picking
// on the off-screen device, and malformed files.

#include "object3d_fixture.h"

#include "src/rtl/tests/trace_capture.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/object3dx.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace yarro3d;

namespace yarro3d_test {
namespace {

const std::string header = "xof 0302txt 0032\n";

std::string material_body(const std::string& diffuse, const std::string& texture = {})
{
    return "{ " + diffuse + ";1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;"
        + (texture.empty() ? std::string() : " TextureFilename { \"" + texture + "\"; }") + " }\n";
}

/// The square x = 5, y from centre - half to centre + half and z from -half to
/// half, facing the origin, as one four-corner face; blocks follows the faces.
std::string square_mesh_text(const std::string& blocks, float centre = 0.0f, float half = 2.0f)
{
    const std::string left = std::to_string(centre - half), right = std::to_string(centre + half);
    const std::string up = std::to_string(half), down = std::to_string(-half);
    return "Mesh square {\n 4;\n 5.0;" + right + ";" + up + ";,\n 5.0;" + left + ";" + up + ";,\n 5.0;" + left + ";"
        + down + ";,\n 5.0;" + right + ";" + down + ";;\n"
           " 1;\n 4;0,3,2,1;;\n"
           " MeshTextureCoords { 4; 0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;; }\n"
        + blocks + "}\n";
}

/// What an exporter writes for a mesh skinned to two bones: the header and
/// one SkinWeights block a bone, corners 0 and 1 to the first, 2 and 3 shared.
std::string skin_blocks()
{
    const std::string offset = "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,-1.0,1.0;;";
    return " XSkinMeshHeader {\n  2;\n  4;\n  2;\n }\n"
           " SkinWeights {\n  \"Hips\";\n  4;\n  0,\n  1,\n  2,\n  3;\n  1.000000,\n  1.000000,\n  0.500000,\n  0.500000;\n  "
        + offset + "\n }\n"
        + " SkinWeights {\n  \"Spine\";\n  2;\n  2,\n  3;\n  0.500000,\n  0.500000;\n  " + offset + "\n }\n";
}

/// A file as skinned characters are exported: the skinning templates, a
/// bone hierarchy, two skinned meshes without material lists in frames of
/// their own, a tick rate and an animation of a bone.
std::string skinned_export_text()
{
    const std::string identity = "  FrameTransformMatrix {\n   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;\n  }\n";
    return "xof 0303txt 0032\n"
           "template XSkinMeshHeader {\n <3cf169ce-ff7c-44ab-93c0-f78f62d172e2>\n WORD nMaxSkinWeightsPerVertex;\n"
           " WORD nMaxSkinWeightsPerFace;\n WORD nBones;\n}\n\n"
           "template SkinWeights {\n <6f0d123b-bad2-4167-a0d0-80224f25fabb>\n STRING transformNodeName;\n DWORD nWeights;\n"
           " array DWORD vertexIndices[nWeights];\n array FLOAT weights[nWeights];\n Matrix4x4 matrixOffset;\n}\n\n"
           "AnimTicksPerSecond {\n 4800;\n}\n\n"
           "Frame Scene_Root {\n"
        + identity + " Frame Hips {\n" + identity + "  Frame Spine {\n" + identity + "  }\n }\n"
        + " Frame Legs {\n" + identity + square_mesh_text(skin_blocks(), -3.0f, 1.0f) + " }\n"
        + " Frame Chest {\n" + identity + square_mesh_text(skin_blocks(), 3.0f, 1.0f) + " }\n}\n\n"
          "AnimationSet Walk {\n Animation {\n  { Spine }\n  AnimationKey {\n   0;\n   2;\n"
          "   0;4;1.0,0.0,0.0,0.0;;,\n   4800;4;0.9,0.0,0.4,0.0;;;\n  }\n }\n}\n";
}

std::string red_square_text()
{
    return square_mesh_text(" MeshMaterialList { 1; 1; 0;; Material " + material_body("1.0;1.0;1.0", "red.png") + " }\n");
}

class XFileTest : public ObjectTest {
protected:
    void TearDown() override
    {
        for (object3dx* o : m_x)
            o->release();
        ObjectTest::TearDown();
    }

    object3dx* parse(const std::string& text, const std::string& name = "mesh.x")
    {
        auto* o = new object3dx;
        m_x.push_back(o);
        m_last = o->parse_text(text.data(), static_cast<int>(text.size()), CComString(path(name).c_str()));
        return o;
    }

    /// The file written and loaded by the objects library; the test releases it.
    object3dx* load_x(const std::string& name, const std::string& text)
    {
        write_file(m_folder / name, text);
        auto* x = dynamic_cast<object3dx*>(get_iobjslib()->create_object3dx());
        EXPECT_TRUE(x->load(path(name).c_str()));
        return x;
    }

    static std::vector<collision_vertex> vertices(object3dx* o)
    {
        int stride = 0;
        int zero = -1;
        void* data = nullptr;
        const int count = o->get_vertex_data(&stride, &zero, &data);
        EXPECT_EQ(stride, 48);
        EXPECT_EQ(zero, 0);
        if (count == 0)
            return {};
        const auto* first = static_cast<const collision_vertex*>(data);
        return std::vector<collision_vertex>(first, first + count);
    }

    std::vector<object3dx*> m_x;
    bool m_last = false;
};

TEST_F(XFileTest, HeaderAndNameDecideWhetherAFileLoads)
{
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        { "upper.X", header + red_square_text(), true },
        { "mesh.xof", header + red_square_text(), false },
        { "noext", header + red_square_text(), false },
        { "short.x", "xof 0302txt", false },
        { "other.x", "xaf 0302txt 0032\n" + red_square_text(), false },
        // Binary and compressed files are refused, with a trace line, rather than loaded empty.
        { "binary.x", std::string("xof 0302bin 0032") + std::string("\x01\x00\xff\x7f{}\x03", 7), false },
        { "zipped.x", std::string("xof 0303tzip0032") + std::string("\x78\x9c\x03\x00", 4), false },
        { "bzipped.x", std::string("xof 0303bzip0032") + std::string("\x42\x5a\x68", 3), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture trace;
        object3dx* o = parse(c.text, c.name);
        EXPECT_EQ(m_last, c.loads);
        const bool other_form = c.text.size() > 11 && c.text.compare(0, 4, "xof ") == 0 && c.text.compare(8, 4, "txt ") != 0;
        EXPECT_EQ(trace.text().find("is not an X file in text form") != std::string::npos, other_form) << trace.text();
        if (c.loads) {
            EXPECT_EQ(o->version_major(), 3);
            EXPECT_EQ(o->version_minor(), 2);
        }
    }
    EXPECT_EQ(vertices(m_x.back()).size(), 0u);
    EXPECT_EQ(m_x.back()->get_frame_count(), 0);
    EXPECT_EQ(vertices(m_x.front()).size(), 4u);
    // Through the objects library and the resource library, by file name.
    write_file(m_folder / "square.X", header + red_square_text());
    iloadable* loaded = get_iobjslib()->create_object3dx();
    EXPECT_TRUE(loaded->load(path("square.X").c_str()));
    auto* x = dynamic_cast<object3dx*>(loaded);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->is_loaded());
    void* found = nullptr;
    EXPECT_TRUE(x->query_interface(&iid_iobject3dx, &found));
    EXPECT_FALSE(x->query_interface(&iid_icontrolledobject, &found));
    x->release();
}

TEST_F(XFileTest, RealsAndSeparatorsReadAsWritten)
{
    struct Case {
        const char* vertex;
        CalVector expected;
    };
    const Case cases[] = {
        { "-0.5;1.5e2;0.000001;", { -0.5f, 150.0f, 0.000001f } },
        { "1.0;-2.0;0;", { 1.0f, -2.0f, 0.0f } },
        { "1.0 ;2.0;3.0;", { 1.0f, 0.0f, 2.0f } },
        { "1e2;0.0;0.0;", { 1.0f, 2.0f, 0.0f } },
        { "0.1234567891;0.5e-1;-1.25;", { 0.123456789f, 0.05f, -1.25f } },
        { "0.1234567890123456789012345678901234567890;0;0;", { 0.123456789f, 0.0f, 0.0f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertex);
        object3dx* o = parse(header + "Mesh {\n 1;\n " + c.vertex + ";\n 0;;\n}\n");
        EXPECT_TRUE(m_last);
        const std::vector<collision_vertex> v = vertices(o);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NEAR(v[0].position.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(v[0].position.y, c.expected.y, 1e-4f);
        EXPECT_NEAR(v[0].position.z, c.expected.z, 1e-6f);
    }
}

TEST_F(XFileTest, FacesFramesAndMaterialListsFollowTheGrammar)
{
    // Five corners make a fan; a face of two corners ends the reading.
    object3dx* fan = parse(header
        + "Mesh {\n 5; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 0;2;0;;\n 2;\n 5;0,1,2,3,4;,\n 2;0,1;;\n}\n");
    ASSERT_EQ(fan->collision_faces().size(), 3u);
    // The build orders faces by material number, which no list gave here: compared as a set.
    std::vector<std::vector<int>> made;
    for (const _triangle3d& f : fan->collision_faces())
        made.push_back({ f.vertex_index[0], f.vertex_index[1], f.vertex_index[2] });
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::vector<int>> { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 3, 4 } }));
    // Without MeshNormals each vertex's normal is its position.
    const std::vector<collision_vertex> v = vertices(fan);
    EXPECT_NEAR(v[4].normal.y, 2.0f, 1e-6f);

    // The matrix is listed column by column; an AnimationSet swallows the next item.
    object3dx* frames = parse(header
        + "AnimationSet walk { }\nFrame lost { Frame a { } }\n"
          "Frame kept { FrameTransformMatrix { 1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16;; }\n"
          " Frame b { } }\n");
    EXPECT_TRUE(m_last);
    EXPECT_STREQ(frames->get_name().GetString(), "kept");
    EXPECT_EQ(frames->get_frame_count(), 1);
    EXPECT_NE(frames->get_frame(0), nullptr);
    EXPECT_EQ(frames->get_frame(1), nullptr);
    EXPECT_EQ(frames->get_frame(-1), nullptr);
    const _matrix3d& m = frames->frame_matrix();
    EXPECT_EQ(m._11, 1.0f);
    EXPECT_EQ(m._21, 2.0f);
    EXPECT_EQ(m._31, 3.0f);
    EXPECT_EQ(m._41, 4.0f);
    EXPECT_EQ(m._12, 5.0f);

    // A material list shorter than the faces: the rest take its last number.
    const std::string three = "Material " + material_body("1.0;0.0;0.0") + "Material " + material_body("0.0;1.0;0.0")
        + "Material " + material_body("0.0;0.0;1.0");
    const std::string triangles = "Mesh {\n 4; 5;2;2;, 5;-2;2;, 5;-2;-2;, 5;2;-2;;\n 2;\n 3;0,3,2;, 3;0,2,1;;\n";
    object3dx* shorter = parse(header + triangles + " MeshMaterialList { 3; 1; 2;; " + three + " }\n}\n");
    ASSERT_EQ(shorter->material_map().size(), 3u);
    const int smallest = shorter->material_map().begin()->first;
    for (const _triangle3d& f : shorter->collision_faces())
        EXPECT_EQ(f.link[2], smallest + 2);

    // Materials 0 and 2 of three: both drawn, position 1 empty, loaded. 0 and 1: the last is unused.
    struct Case {
        const char* list;
        bool loaded;
        bool used[3];
    };
    for (const Case& c : { Case { "3; 2; 0, 2;;", true, { true, false, true } },
             Case { "3; 2; 0, 1;;", false, { true, true, false } } }) {
        SCOPED_TRACE(c.list);
        object3dx* o = parse(header + triangles + " MeshMaterialList { " + c.list + " " + three + " }\n}\n");
        EXPECT_EQ(o->is_loaded(), c.loaded);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(o->get_submesh_record_id(0, p) != -1, c.used[p]) << p;
    }

    // A reference needs blanks around its name; without them the next block is skipped.
    const std::string named = "Material red " + material_body("1.0;0.0;0.0");
    for (const auto& [reference, loaded] :
        { std::pair<std::string, bool> { "{ red }", true }, std::pair<std::string, bool> { "{red}", false } }) {
        SCOPED_TRACE(reference);
        object3dx* o = parse(header + named + triangles + " MeshMaterialList { 1; 1; 0;; " + reference
            + " Material " + material_body("0.0;1.0;0.0") + " }\n}\n");
        // With the reference both faces draw the named material; the inline one is unused.
        EXPECT_EQ(o->material_map().size(), loaded ? 2u : 0u);
        EXPECT_EQ(o->get_submesh_record_id(0, 0) != -1, loaded);
        EXPECT_FALSE(o->is_loaded());
    }
}

TEST_F(XFileTest, DrawsTexturedAndPicksThroughNestedFrames)
{
    // The inner frame is raised by 3 along z by its own matrix.
    const std::string text = header + "Frame outer {\n Frame inner {\n  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,3, 0,0,0,1;; }\n"
        + red_square_text() + " }\n}\n";
    auto* x = load_x("nested.x", text);
    ASSERT_EQ(x->get_frame_count(), 1);
    auto* inner = dynamic_cast<object3dx*>(x->get_frame(0));
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->is_loaded());
    const _box3d box = *x->get_model_box_pointer();
    EXPECT_NEAR(box.min.z, 1.0f, 1e-4f);
    EXPECT_NEAR(box.max.z, 5.0f, 1e-4f);
    int zero = -1;
    int start = -1;
    void* indices = nullptr;
    EXPECT_EQ(inner->get_index_data(&zero, &start, &indices), 6);
    EXPECT_NE(indices, nullptr);
    inner->release_index_data();

    x->set_lighting(false);
    inner->set_lighting(false);
    s->add_object(x->as_ibase(), true);
    const std::vector<D3DCOLOR> f = draw_frame();
    // Raised: the upper part of the picture is red, the lower edge is not.
    EXPECT_EQ(at(f, k_width / 2, 6), 0xFF0000u);
    EXPECT_EQ(at(f, k_width / 2, k_height - 4), 0u);

    CalVector hit;
    _triangle3d face;
    EXPECT_EQ(x->pick({ 0, 0, 3 }, { 1, 0, 0 }, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.x, 5.0f, 1e-3f);
    EXPECT_NEAR(face.normal.x, -1.0f, 1e-3f);
    EXPECT_EQ(x->pick({ 0, 0, -1.5f }, { 1, 0, 0 }, &hit, &face, 2), -1);
    EXPECT_EQ(x->intersect_segment({ 0, 0, 3 }, { 10, 0, 0 }, nullptr), -1);
}

// Meshes without a material list (optional; skinned characters are exported
// so) each draw with one white material, every mesh of the file is read, and
// a mesh whose texture file is missing draws in its material's colour.
// Several meshes stand apart, so that each one's pixels show it drawn.
TEST_F(XFileTest, EveryMeshDrawsWithoutAMaterialListOrItsTexture)
{
    constexpr D3DCOLOR white = 0xFFFFFF, background = 0x203040;
    // Squares of half size 1 at y = -3, 0, 3 stand round these columns of
    // the picture, with the background between them.
    const std::vector<int> left_middle_right { 10, k_width / 2, 54 }, between { 21, 43 };
    const std::vector<int> left_right { 10, 54 }, middle_between { 21, k_width / 2, 43 };
    const auto apart = [](const std::string& blocks) {
        return square_mesh_text(blocks, -3.0f, 1.0f) + square_mesh_text(blocks, 0.0f, 1.0f)
            + square_mesh_text(blocks, 3.0f, 1.0f);
    };
    const struct {
        const char* name;
        std::string text;
        int meshes;
        std::vector<int> drawn;
        std::vector<int> empty;
        bool traced;
    } cases[] = {
        { "one mesh without a list", header + square_mesh_text(""), 1, { k_width / 2 }, { 2 }, false },
        { "three meshes without lists", header + apart(""), 3, left_middle_right, between, false },
        { "three in a frame", header + "Frame body {\n" + apart("") + "}\n", 3, left_middle_right, between, false },
        { "a skinned export", skinned_export_text(), 2, left_right, middle_between, false },
        { "a missing texture", header + square_mesh_text(" MeshMaterialList { 1; 1; 0;; Material "
              + material_body("1.0;1.0;1.0", "missing.png") + " }\n"), 1, { k_width / 2 }, { 2 }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture trace;
        auto* x = load_x("meshes.x", c.text);
        std::vector<object3dx*> all { x };
        for (std::size_t i = 0; i < all.size(); ++i)
            for (object3dx* frame : all[i]->frames())
                all.push_back(frame);
        int meshes = 0;
        for (object3dx* o : all) {
            if (o->collision_faces().empty())
                continue;
            ++meshes;
            EXPECT_EQ(vertices(o).size(), 4u);
            EXPECT_EQ(o->collision_faces().size(), 2u);
            EXPECT_TRUE(o->is_loaded());
            EXPECT_EQ(o->material_map().size(), 1u);
        }
        EXPECT_EQ(meshes, c.meshes);
        EXPECT_EQ(trace.text().find("missing.png") != std::string::npos, c.traced) << trace.text();
        for (object3dx* o : all)
            o->set_lighting(false);
        s->add_object(x->as_ibase(), true);
        const std::vector<D3DCOLOR> f = draw_frame(0xFF000000 | background);
        for (int column : c.drawn)
            EXPECT_EQ(at(f, column, k_height / 2), white) << "column " << column;
        for (int column : c.empty)
            EXPECT_EQ(at(f, column, k_height / 2), background) << "column " << column;
        EXPECT_EQ(at(f, 2, 2), background);
        s->remove_object(x->as_ibase());
        x->release();
    }
}

// Frames follow the frames they are nested in and the object's placement;
// picks answer in the scene's space; lights set on the object light its frames.
TEST_F(XFileTest, NestedFramesFollowTheObjectAndItsLights)
{
    // Outer raised by 1 along z, inner by 2 more: the square stands 3 up.
    const auto lit_red_square = [](const std::string& texture) {
        return square_mesh_text(" MeshNormals { 1; -1.0;0.0;0.0;; 1; 4;0,0,0,0;; }\n MeshMaterialList { 1; 1; 0;; Material "
            + material_body("1.0;0.0;0.0", texture) + " }\n");
    };
    const std::string text = header
        + "Frame outer {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,1, 0,0,0,1;; }\n"
          " Frame inner {\n  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,2, 0,0,0,1;; }\n"
        + red_square_text() + " }\n}\n";
    auto* x = load_x("nested.x", text);
    ASSERT_EQ(x->get_frame_count(), 1);
    auto* inner = dynamic_cast<object3dx*>(x->get_frame(0));
    ASSERT_NE(inner, nullptr);
    x->set_lighting(false);
    inner->set_lighting(false);
    s->add_object(x->as_ibase(), true);
    std::vector<D3DCOLOR> f = draw_frame();
    EXPECT_EQ(at(f, k_width / 2, 6), 0xFF0000u) << "three up";
    EXPECT_EQ(at(f, k_width / 2, k_height / 2), 0u);
    CalVector hit;
    _triangle3d face;
    EXPECT_EQ(x->pick({ 0, 0, 3 }, { 1, 0, 0 }, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.z, 3.0f, 1e-3f);

    // Moved down by 3 and sideways by 1: the square is back in the middle, shifted.
    x->set_position({ 0, 1, -3 });
    f = draw_frame();
    EXPECT_EQ(at(f, k_width / 2, k_height / 2), 0xFF0000u) << "the frame follows the object";
    EXPECT_EQ(at(f, k_width / 2, 6), 0u);
    EXPECT_EQ(x->pick({ 0, 2.5f, 0.5f }, { 1, 0, 0 }, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.x, 5.0f, 1e-3f);
    EXPECT_NEAR(hit.y, 2.5f, 1e-3f) << "the hit in the scene's space";
    EXPECT_NEAR(hit.z, 0.5f, 1e-3f);
    EXPECT_NEAR(face.normal.x, -1.0f, 1e-3f);
    // The face too stands where it is drawn: its corners, plane and edges.
    // Moved by (0, 1, -3), the square spans y -1..3 and z -2..2.
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(face.vertex[k], nullptr);
        const CalVector corner = *face.vertex[k];
        EXPECT_NEAR(corner.x, 5.0f, 1e-3f) << k;
        EXPECT_NEAR(std::min(std::fabs(corner.y + 1.0f), std::fabs(corner.y - 3.0f)), 0.0f, 1e-3f) << k;
        EXPECT_NEAR(std::fabs(corner.z), 2.0f, 1e-3f) << k;
    }
    EXPECT_NEAR(face.d, -5.0f, 1e-3f);
    // Scene rays meet the triangle returned (corners 5,3,2 5,3,-2 5,-1,-2 in
    // the scene) where it stands, not where it stands in its frame.
    const struct {
        CalVector origin;
        int met;
    } rays[] = {
        { { 0, 2.5f, 0.5f }, 1 },
        { { 0, 0.5f, -1.5f }, 1 },
        { { 0, 1, 1.5f }, -1 },    // the square's other triangle
        { { 0, -1.5f, -1.8f }, -1 }, // the triangle in its frame's space
        { { 0, 3.5f, 0 }, -1 },
    };
    const _triangle3d picked = face;
    for (const auto& ray : rays) {
        CalVector point;
        float t = 0.0f;
        EXPECT_EQ(picked.ray_intersect(ray.origin, { 1, 0, 0 }, point, t), ray.met) << ray.origin.y << "," << ray.origin.z;
    }
    EXPECT_EQ(x->pick({ 0, -1.5f, 0 }, { 1, 0, 0 }, &hit, &face, 2), -1) << "beside the moved square";
    s->remove_object(x->as_ibase());
    x->release();

    // Lit by the scene's light, which the object takes, a red frame draws red,
    // not black: untextured, or when its texture file is missing.
    auto* l = new light;
    l->m_description.Type = D3DLIGHT_POINT;
    l->m_description.Diffuse = D3DCOLORVALUE { 1, 1, 1, 1 };
    l->m_description.Attenuation0 = 1;
    l->m_description.Range = 50;
    l->m_radius_start = 0;
    l->m_radius_end = 50;
    l->set_position({ 0, 0, 0 });
    s->add_light(l);
    for (const std::string texture : { "", "missing.png" }) {
        SCOPED_TRACE(texture);
        auto* lit = load_x("lit.x", header + "Frame outer {\n Frame inner {\n" + lit_red_square(texture) + " }\n}\n");
        s->add_object(lit->as_ibase(), true);
        f = draw_frame();
        const D3DCOLOR middle = at(f, k_width / 2, k_height / 2);
        EXPECT_GT(middle >> 16 & 0xFF, 0x80u) << std::hex << middle;
        EXPECT_LT(middle & 0xFFFF, 0x1010u) << std::hex << middle;
        s->remove_object(lit->as_ibase());
        lit->release();
    }
    l->release();
}

TEST_F(XFileTest, MalformedFilesKeepWhatWasRead)
{
    const std::string triangles = "Mesh {\n 3; 5;0;0;, 5;1;0;, 5;0;1;;\n 1;\n 3;0,1,2;;\n";
    std::string many;
    for (int i = 0; i < 101; ++i)
        many += "Material " + material_body("1.0;0.0;0.0");
    // The line a text's last character is on.
    const auto last_line_of = [](const std::string& text) {
        return 1 + static_cast<long>(std::count(text.begin(), text.end() - 1, '\n'));
    };
    struct Case {
        const char* what;
        std::string text;
        size_t faces;
        long line; ///< where reading stopped
    };
    const Case cases[] = {
        { "vertex index past the list", header + "Mesh {\n 3; 5;0;0;, 5;1;0;, 5;0;1;;\n 1;\n 3;0,1,9;;\n}\n", 0, 5 },
        { "normal index past the list",
          header + triangles + " MeshNormals { 1; 0;0;1;; 1; 3;0,0,7;; }\n}\n", 1, 6 },
        { "normal index past a 32-bit integer",
          header + triangles + " MeshNormals { 1; 0;0;1;; 1; 3;0,0,3000000000;; }\n}\n", 1, 6 },
        { "face-normal count past the faces",
          header + triangles + " MeshNormals { 1; 0;0;1;; 5; 3;0,0,0;; }\n}\n", 1, 6 },
        { "face-index count past the faces", header + triangles + " MeshMaterialList { 1; 9; 0,0,0,0,0,0,0,0,0;; }\n}\n", 1, 6 },
        { "material number past the table", header + triangles + " MeshMaterialList { 1; 1; 2000000000;; }\n}\n", 1, 6 },
        { "more than 100 materials", header + triangles + " MeshMaterialList { 101; 1; 0;; " + many + " }\n}\n", 1,
          last_line_of(header + triangles + " MeshMaterialList { 101; 1; 0;; " + many) },
        { "texture count unlike the vertices", header + triangles + " MeshTextureCoords { 2; 0;0;, 1;1;; }\n}\n", 1, 6 },
        { "corner count below three", header + "Mesh {\n 3; 5;0;0;, 5;1;0;, 5;0;1;;\n 1;\n 2;0,1;;\n}\n", 0, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kav::testing::TraceCapture trace;
        object3dx* o = parse(c.text);
        EXPECT_TRUE(m_last);
        EXPECT_EQ(o->collision_faces().size(), c.faces);
        // The refusal names the file, the block and where reading stopped.
        const std::string said = "X file " + path("mesh.x") + ": its Mesh block is cut short or holds a count or "
            "index past its list (reading stopped at line " + std::to_string(c.line) + ")";
        EXPECT_NE(trace.text().find(said), std::string::npos) << trace.text();
    }
    // Truncated at every byte of a file with every block kind.
    const std::string whole = header + "template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; }\n"
        + "Material red " + material_body("1.0;0.0;0.0", "red.png")
        + "Frame outer { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
        + "Frame inner { " + triangles + " MeshNormals { 1; 0;0;-1;; 1; 3;0,0,0;; }\n"
        + " MeshTextureCoords { 3; 0;0;, 1;0;, 0;1;; }\n MeshMaterialList { 1; 1; 0;; { red } }\n"
        + " VertexDuplicationIndices { 3; 3; 0, 1, 2;; }\n}\n}\n}\nAnimationSet a { Animation b { { inner } } }\n";
    object3dx* full = parse(whole);
    ASSERT_TRUE(m_last);
    ASSERT_EQ(full->get_frame_count(), 1);
    EXPECT_EQ(dynamic_cast<object3dx*>(full->get_frame(0))->collision_faces().size(), 1u);
    for (size_t size = 0; size <= whole.size(); ++size)
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(whole.data()), size);
    for (const Case& c : cases)
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
}

} // namespace
} // namespace yarro3d_test
