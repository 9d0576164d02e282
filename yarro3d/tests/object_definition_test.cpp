// Object definition files: every fixed key, flag keys with and without a
// submesh index, the link with its matrix, the reader's line rules, and the
// models the object refuses.

#include "object3d_fixture.h"

#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/core/accessors.h"

#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <cstring>
#include <tuple>

using namespace yarro3d;
using namespace yarro3d_test;

namespace {

// Compares the three axes as one tuple, so a failure prints them together. The comparison is
// exact, with no tolerance.
void expect_scale(object3d* o, float scale)
{
    const CalVector s = o->get_scale();
    EXPECT_EQ(std::tuple(s.x, s.y, s.z), std::tuple(scale, scale, scale));
}

// The least a definition here needs to load. The last line ends in a newline, so a case can append
// its own keys directly.
constexpr const char* model_lines = "skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n";

// The definition mixes comment lines, blank lines, and both line endings, so a value must come out
// right with or without a carriage return before the newline.
TEST_F(ObjectTest, FixedKeys)
{
    fs::create_directories(m_folder / "tex");
    // The picture is put in tex and removed from the folder above. Otherwise the texture could be
    // found without the textures key, and the is_kind_2 check below would prove nothing.
    picture("tex/red.png", 0xFFFF0000);
    fs::remove(m_folder / "red.png");
    write_file(m_folder / "wire.mtl", "<m><renderstates><s state=\"fillmode\" value=\"wireframe\"/></renderstates></m>");
    write_file(m_folder / "face.xml", "<face><bone name=\"hand\"/></face>");
    write_file(m_folder / "units.xml", "<units><bone name=\"hand\" unit=\"1.5\"/></units>");
    cal3d_files::animation_file(m_folder / "still.caf", 1.0f, { cal3d_files::Track { 0, { { 0, CalVector(), CalQuaternion() } } } });
    object3d* o = load(std::string("# a comment\n\n   \t# another\r\n") + model_lines
        + "scale = 2\r\nhelp = Press me  \npick = anything\ntextures = tex\\\nshader = wire.mtl\ncollisions = oob\n"
          "priority = 5\nmpegFAPU = units.xml\nflip_faces = 1\nface = face.xml\nanimation = still.caf\n");
    ASSERT_NE(o, nullptr);
    expect_scale(o, 2);
    // Blanks at the end of a value are kept. The same rule makes a mesh name followed by two
    // spaces fail to load in ReaderRulesAndRefusals.
    EXPECT_STREQ(o->get_help(), "Press me  ");
    EXPECT_EQ(o->get_collision_shape(), 1);
    // The value in the definition is not the one read back: priority = 5 gives 15.
    EXPECT_EQ(o->priority(), 15);
    EXPECT_EQ(o->m_cull, 2);
    EXPECT_EQ(o->get_core_model()->cal().getCoreAnimationCount(), 1);
    // The texture came from the textures folder, not the placeholder.
    EXPECT_FALSE(textures->is_kind_2(o->get_submesh_texture_id(0, 0)));
    // Flipped faces keep the collision faces turned the other way.
    EXPECT_NEAR(o->collision_faces()[0].normal.x, 1.0f, 1e-4);

    // The material file draws the square as lines.
    o->set_lighting(false);
    // The cull value was 2 after loading. It is set to 1 before drawing, so the pixel counts below
    // do not depend on which way the flipped faces point.
    o->m_cull = 1;
    s->add_object(o->as_ibase(), true);
    const std::vector<D3DCOLOR> f = draw_frame();
    // The two bounds tell lines from a filled square: more than 10 red pixels means something was
    // drawn, and fewer than 200 means it was not filled. The solid square in the wireframe test
    // covers more than 200.
    EXPECT_GT(count(f, 0xFF0000), 10);
    EXPECT_LT(count(f, 0xFF0000), 200);
}

// Each case loads the same model with a few extra lines and then checks the object's flags, the
// flag words by submesh, and the visibility, shadow and alpha test settings.
TEST_F(ObjectTest, FlagKeys)
{
    struct Case {
        const char* lines;
        // Bits that must all be set. A bit named neither here nor in flags_off is not checked.
        uint32_t flags_on;
        uint32_t flags_off;
        // One word for each submesh index from 0 to 4. Entries a case leaves out are zero and are
        // checked as such, so a flag that lands in the wrong word is noticed.
        uint32_t words[5];
        bool visible;
        int shadow_mode;
        bool alpha_test;
        // greater gives 5 and lessequal gives 4, and either turns the alpha test on. An alpharef
        // alone also turns it on, with function 8. LessEqual in mixed case is not recognised: the
        // function is 8 and the test ends up off, although the reference 9 from the line before is
        // kept.
        int alpha_function;
        int alpha_reference;
    };
    // A flag key counts by being there, whatever its value: "intangible =" and "WALKABLE = 0" both
    // set their bits, and capitals make no difference. With an index the bit goes to that
    // submesh's word and not to the object: walkable[2] puts 0x1000 in word 2, and the object
    // gains 0x4000 instead. hidden[3] writes no word and hides the whole object. An unknown key
    // such as something[1] changes nothing and does not stop the load.
    const Case cases[] = {
        { "walkable = 1\nintangible =\nunpickable = 1\ntouchable = 1\ngravity = 1\n", 0x1000 | 0x2000 | 0x800 | 0x8000 | 0x20000,
            0x4000, {}, true, 1, false, 8, 0 },
        { "WALKABLE = 0\nMesh = missing.cmf\n", 0x1000, 0x4000, {}, true, 1, false, 8, 0 },
        { "walkable[2] = 1\nunpickable[0] = 1\n", 0x4000, 0x1000 | 0x800, { 0x800, 0, 0x1000 }, true, 1, false, 8, 0 },
        { "hidden[3] = 1\n", 0x4000, 0, {}, false, 1, false, 8, 0 },
        { "gravity[4] = 1\nsomething[1] = 1\n", 0x4000, 0x20000, { 0, 0, 0, 0, 0x20000 }, true, 1, false, 8, 0 },
        { "hidden = 1\nstencil_shadow = 1\n", 0, 0x4000, {}, false, 4, false, 8, 0 },
        { "projective_shadow = 1\n", 0, 0, {}, true, 8, false, 8, 0 },
        { "alpharef = 128\n", 0, 0, {}, true, 1, true, 8, 128 },
        { "alphafunc = greater\nalpharef = 7\n", 0, 0, {}, true, 1, true, 5, 7 },
        { "alpharef = 9\nalphafunc = LessEqual\n", 0, 0, {}, true, 1, false, 8, 9 },
        { "alphafunc = lessequal\n", 0, 0, {}, true, 1, true, 4, 0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Each case gets a definition file of its own, flags0.cfg onwards, and a new object, so no
        // setting carries over from the case before.
        object3d* o = load(std::string(model_lines) + c.lines, "flags" + std::to_string(n++) + ".cfg");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->get_flags() & c.flags_on, c.flags_on);
        EXPECT_EQ(o->get_flags() & c.flags_off, 0u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(o->get_index_word(0, i), c.words[i]) << i;
        EXPECT_EQ(o->is_visible(), c.visible);
        EXPECT_EQ(o->m_shadow_mode, c.shadow_mode);
        EXPECT_EQ(o->alpha_test(), c.alpha_test);
        EXPECT_EQ(o->alpha_function(), c.alpha_function);
        EXPECT_EQ(o->alpha_reference(), c.alpha_reference);
    }
}

TEST_F(ObjectTest, ReaderRulesAndRefusals)
{
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // Valid indices run from 0 to 4, so walkable[5] and walkable[-1] both fail the load. A missing
    // face file is refused, but a missing mpegFAPU file is not, and neither is a face file that
    // exists with other content.
    const Case cases[] = {
        { "comments only", "# nothing\n\n  # at all\n", false },
        { "a line without '='", std::string(model_lines) + "scale 2\n", false },
        { "a scale of -2", std::string(model_lines) + "scale = -2\n", true },
        { "an index past the flag words", std::string(model_lines) + "walkable[5] = 1\n", false },
        { "a negative index", std::string(model_lines) + "walkable[-1] = 1\n", false },
        { "a missing skeleton", "skeleton = none.csf\nmesh = square.cmf\n", false },
        { "a mesh name with two spaces after it", "skeleton = body.csf\nmesh = square.cmf  \nmaterial = red.crf\n", false },
        { "a broken mesh", "skeleton = body.csf\nmesh = red.crf\nmaterial = red.crf\n", false },
        { "a missing face file", std::string(model_lines) + "face = none.xml\n", false },
        { "a missing face-unit file is skipped", std::string(model_lines) + "mpegFAPU = none.xml\n", true },
        { "a face file that is no face file", std::string(model_lines) + "face = red.crf\n", true },
        { "no faces", "skeleton = body.csf\nmaterial = red.crf\n", false },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object3d* o = load(c.text, "rules" + std::to_string(n++) + ".cfg");
        EXPECT_EQ(o != nullptr, c.loads);
        // The cases that load all end with scale 1. That includes "scale = -2": the line is
        // accepted, but its value is not taken.
        if (o)
            expect_scale(o, 1);
    }
    // A folder named with backslashes: the files beside the definition are found.
    fs::create_directories(m_folder / "sub");
    for (const char* name : { "body.csf", "square.cmf", "red.crf" })
        fs::copy_file(m_folder / name, m_folder / "sub" / name);
    write_file(m_folder / "sub" / "object.cfg", model_lines);
    auto* o = dynamic_cast<object3d*>(get_iobjslib()->create_object3d());
    m_objects.push_back(o);
    // The last two separators are backslashes, whatever the system uses, so the loader has to cope
    // with them both when opening the definition and when finding its folder.
    EXPECT_TRUE(o->load((m_folder.string() + "\\sub\\object.cfg").c_str()));
    // A definition that cannot be opened leaves the object as it was.
    EXPECT_FALSE(o->load(path("no-such.cfg").c_str()));
    // The object loaded its model just above, and the failed second load must not unload it.
    EXPECT_TRUE(o->is_loaded());
}

TEST_F(ObjectTest, LinkedObjectsShowTheirTargetThroughTheMatrix)
{
    object3d* target = red_square();
    ASSERT_NE(target, nullptr);
    target->set_name("statue");
    target->set_lighting(false);
    s->add_object(target->as_ibase(), true);

    float matrix[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    // Element 14 is the z part of the translation in this row-vector layout; the rest stays an
    // identity matrix.
    matrix[14] = 1.5f;
    // The length is passed because the floats contain zero bytes, at which a plain C string would
    // end.
    std::string bytes(reinterpret_cast<const char*>(matrix), sizeof(matrix));
    // A link line loads no Cal3D file, whatever follows it.
    const std::string text = "# the statue again\nlink = statue\n" + bytes + "skeleton = none.csf\n";
    write_file(m_folder / "copy.cfg", text);
    auto* copy = dynamic_cast<object3d*>(get_iobjslib()->create_object3d());
    m_objects.push_back(copy);
    // The link looks in the object's scene: the object is in it before it loads.
    s->add_object(copy->as_ibase(), true);
    ASSERT_TRUE(copy->load(path("copy.cfg").c_str()));
    EXPECT_EQ(copy->get_scene(), s);
    EXPECT_EQ(copy->get_flags(), target->get_flags() | object_flag::linked);
    EXPECT_EQ(copy->link().object, target);
    // The target's box starts at z = -2, and the matrix adds 1.5, which gives -0.5.
    EXPECT_NEAR(copy->get_model_box_pointer()->min.z, -0.5f, 1e-4);
    // The link brings no geometry of its own into the copy, so its face count stays 0 even though
    // it draws the target's square.
    EXPECT_EQ(copy->get_face_count(), 0);

    // The copy draws the target's model with its own placement.
    EXPECT_EQ(at(draw_frame(), k_width / 2, 6), 0u);
    // Position and lighting are the copy's own. Once both are set, the pixel in row 6, black
    // before, turns red, while the centre still shows the target.
    copy->set_position({ 0, 0, 3 });
    copy->set_lighting(false);
    const std::vector<D3DCOLOR> f = draw_frame();
    EXPECT_EQ(at(f, k_width / 2, k_height / 2), 0xFF0000u);
    EXPECT_EQ(at(f, k_width / 2, 6), 0xFF0000u);
    EXPECT_EQ(s->get_objects(nullptr), 2);

    // Without such an object: still a success; fewer than 64 bytes: refused.
    EXPECT_NE(load("link = nobody\n" + bytes, "nobody.cfg"), nullptr);
    // The matrix is 16 floats of 4 bytes, 64 in all, so 63 bytes are one too few. The next case
    // ends before any matrix byte.
    EXPECT_EQ(load("link = statue\n" + bytes.substr(0, 63), "short.cfg"), nullptr);
    EXPECT_EQ(load("link = statue", "none.cfg"), nullptr);

    // The host releases the target while the copy stays: the copy shows nothing.
    target->release();
    forget(target);
    // The link must be cleared when its target goes, because the next draw of the copy would
    // otherwise follow a dead pointer.
    EXPECT_EQ(copy->link().object, nullptr);
    EXPECT_EQ(count(draw_frame(), 0xFF0000u), 0);
}

TEST_F(ObjectTest, AnObjectReleasedAfterItsEngineLeavesTheCurrentEngineAlone)
{
    object3d* orphan = red_square();
    ASSERT_NE(orphan, nullptr);
    forget(orphan);
    // The engine goes first while the orphan still holds the record numbers it was given there.
    ASSERT_TRUE(root()->destroy_engine(root()->get_current_engine()));
    yarro3d::engine* second = root()->create_engine(make_device(k_width, k_height), 2);
    ASSERT_EQ(root()->get_current_engine(), second);
    // The second engine's records take the same numbers as the first one's did.
    object3d* shown = red_square();
    ASSERT_NE(shown, nullptr);
    yarro3d::renderer* records = second->get_renderer();
    yarro3d::vertex_record before {};
    // The record is copied by value before the release, so it can be compared with its state
    // afterwards.
    records->copy_vertex_record(&before, shown->m_vertex_record);
    ASSERT_NE(before.buffer, nullptr);

    // If the orphan gave back its records by number to whichever engine is current, it would free
    // those of the object shown.
    orphan->release();
    yarro3d::vertex_record after {};
    records->copy_vertex_record(&after, shown->m_vertex_record);
    EXPECT_EQ(after.buffer, before.buffer);
    EXPECT_EQ(after.count, before.count);
}

TEST_F(ObjectTest, SubmeshesPastTheFlagWordsTakeFlagWordZero)
{
    std::vector<Square> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back(Square { .x = 5.0f + static_cast<float>(i) });
    square_mesh(m_folder / "seven.cmf", seven);
    object3d* o = load("skeleton = body.csf\nmesh = seven.cmf\nmaterial = red.crf\nwalkable[4] = 1\nunpickable[0] = 1\n");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->collision_faces().size(), 14u);
    // unpickable[0] gives 0x800 and walkable[4] gives 0x1000. Submeshes 5 and 6 have no word, and
    // their faces carry the value 0, not the 0x800 held in word 0. Each square has two faces, so
    // faces 8 and 9 belong to submesh 4.
    const uint32_t expected[7] = { 0x800, 0, 0, 0, 0x1000, 0, 0 };
    for (size_t f = 0; f < 14; ++f) {
        const _triangle3d& face = o->collision_faces()[f];
        EXPECT_EQ(face.link_more[1], static_cast<int>(f / 2));
        EXPECT_EQ(face.flags, expected[f / 2]) << f;
    }
    // The unpickable first square lets the ray through to the second.
    CalVector hit;
    _triangle3d face;
    // The ray runs along +x. The square at x = 5 is passed over, so the hit is at x = 6.
    ASSERT_EQ(o->pick({ 0, 1, -1 }, { 1, 0, 0 }, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.x, 6.0f, 1e-4);

    // The second submesh of the second mesh counts the vertices before it.
    square_mesh(m_folder / "pair.cmf", { Square {}, Square { .x = 6 } });
    object3d* two = load("skeleton = body.csf\nmesh = pair.cmf\nmesh = seven.cmf\nmaterial = red.crf\n", "two.cfg");
    ASSERT_NE(two, nullptr);
    int size = 0;
    int first = 0;
    void* data = nullptr;
    EXPECT_EQ(two->get_submesh_vertices(1, 1, &size, &first, &data), 4);
    // Mesh 0 has two squares of 4 vertices, and one more square comes before this one in mesh 1: 3
    // * 4 = 12. The indices follow suit, with 3 * 6 = 18.
    EXPECT_EQ(first, 12);
    two->get_submesh_vertex_buffer(1, 1, 0);
    int zero = -1;
    int start = 0;
    EXPECT_EQ(two->get_submesh_faces(1, 1, &zero, &start, &data), 6);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(start, 18);
    // Indices count from the start of the object's whole vertex buffer, not from the submesh,
    // which is why the base returned above is 0.
    EXPECT_EQ(static_cast<uint16_t*>(data)[start], 12);
    two->get_submesh_index_record(1, 1, 0);
    EXPECT_EQ(two->get_submesh_vertices(2, 0, &size, &first, &data), 0);
}

TEST_F(ObjectTest, ModelsBeyondTheTablesOrSixteenBitIndicesAreRefused)
{
    std::string eleven = "skeleton = body.csf\nmaterial = red.crf\n";
    for (int i = 0; i < 11; ++i)
        eleven += "mesh = square.cmf\n";
    // Ten meshes are the most an object takes: eleven are refused here, and ten load just below.
    EXPECT_EQ(load(eleven, "eleven.cfg"), nullptr);
    std::string ten = "skeleton = body.csf\nmaterial = red.crf\n";
    for (int i = 0; i < 10; ++i)
        ten += "mesh = square.cmf\n";
    EXPECT_NE(load(ten, "ten.cfg"), nullptr);

    square_mesh(m_folder / "many.cmf", std::vector<Square>(11));
    EXPECT_EQ(load("skeleton = body.csf\nmesh = many.cmf\nmaterial = red.crf\n", "many.cfg"), nullptr);

    // 65,537 vertices cannot all be reached by 16-bit indices.
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    // A 16-bit index ends at 65535, so vertex 65536, the last one here, is the first that is out
    // of reach.
    const int vertices = 65537;
    submesh->reserve(vertices, 1, 1, 0);
    submesh->setCoreMaterialThreadId(0);
    for (int v = 0; v < vertices; ++v) {
        CalCoreSubmesh::Vertex vertex;
        vertex.position = CalVector(5, static_cast<float>(v % 256) * 0.01f, static_cast<float>(v / 256) * 0.01f);
        vertex.normal = CalVector(-1, 0, 0);
        vertex.collapseId = -1;
        vertex.faceCollapseCount = 0;
        vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { 0, 1.0f });
        submesh->setVertex(v, vertex);
        submesh->setTextureCoordinate(v, 0, CalCoreSubmesh::TextureCoordinate { 0, 0 });
    }
    CalCoreSubmesh::Face face;
    // The one face uses the first three vertices, so it is the vertex count that gets the model
    // refused, not an index that is too large.
    face.vertexId[0] = 0;
    face.vertexId[1] = 1;
    face.vertexId[2] = 2;
    submesh->setFace(0, face);
    mesh->addCoreSubmesh(submesh);
    CalSaver::saveCoreMesh((m_folder / "huge.cmf").string(), mesh.get());
    EXPECT_EQ(load("skeleton = body.csf\nmesh = huge.cmf\nmaterial = red.crf\n", "huge.cfg"), nullptr);
}

} // namespace
