/*
 * Saves a tiny mesh with Cal3D's own saver, then damages one 32-bit field at a time and expects
 * both the check and the loader to refuse the result. The sound file must load first, and its size
 * is compared before any offset is used, since the offsets are computed from that exact layout. A
 * second mesh made of headers alone covers counts that have no data behind them.
 */
#include "engine_fixture.h"

#include "src/tests/hostile_files.h"
#include "yarro3d/cal3d/mesh.h"

#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <cstring>

using namespace yarro3d_test;

namespace {

/// One submesh of three vertices (one map, one influence each), one spring and
/// one face, saved by Cal3D's own saver.
std::string saved_mesh(const fs::path& path)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    // Vertices, maps, faces and springs, in that order. It must come before the setters below,
    // which fill existing slots by index.
    submesh->reserve(3, 1, 1, 1);
    submesh->setCoreMaterialThreadId(0);
    for (int v = 0; v < 3; ++v) {
        CalCoreSubmesh::Vertex vertex;
        vertex.position = CalVector(static_cast<float>(v), 1, 2);
        vertex.normal = CalVector(0, 0, 1);
        // -1 means that the vertex collapses into no other one.
        vertex.collapseId = -1;
        vertex.faceCollapseCount = 0;
        vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { 0, 1.0f });
        submesh->setVertex(v, vertex);
        submesh->setTextureCoordinate(v, 0, CalCoreSubmesh::TextureCoordinate { 0.5f, 0.25f });
        CalCoreSubmesh::PhysicalProperty property;
        property.weight = 1.0f;
        submesh->setPhysicalProperty(v, property);
    }
    CalCoreSubmesh::Spring spring;
    spring.vertexId[0] = 0;
    spring.vertexId[1] = 1;
    spring.springCoefficient = 0.5f;
    spring.idleLength = 1.0f;
    submesh->setSpring(0, spring);
    CalCoreSubmesh::Face face;
    face.vertexId[0] = 0;
    face.vertexId[1] = 1;
    face.vertexId[2] = 2;
    submesh->setFace(0, face);
    mesh->addCoreSubmesh(submesh);
    // EXPECT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(CalSaver::saveCoreMesh(path.string(), mesh.get()));
    return read_whole(path);
}

// Takes the bytes by value, so each caller gets a damaged copy and the sound file stays as it was.
std::string patched(std::string bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

TEST(MeshFileTest, SoundFilesLoadAndDamagedOnesAreRefused)
{
    const fs::path folder = fresh_folder("mesh");
    const std::string bytes = saved_mesh(folder / "box.cmf");
    // Header 12, submesh header 24, three vertices of 56 bytes, a spring of 16, a face of 12.
    ASSERT_EQ(bytes.size(), 232u);
    CalCoreMeshPtr loaded = yarro3d::load_core_mesh(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->getCoreSubmeshCount(), 1);
    EXPECT_EQ(loaded->getCoreSubmesh(0)->getVertexCount(), 3);
    EXPECT_EQ(loaded->getCoreSubmesh(0)->getFaceCount(), 1);

    const size_t vertex_count = 16;
    // The submesh header starts at 12 with the material thread; the counts follow at 16 for
    // vertices, 20 for faces, 24 for detail levels, 28 for springs and 32 for maps.
    const size_t map_count = 32;
    const size_t first_collapse = 36 + 24;
    // Position and normal take 24 bytes, the two collapse fields 8 and one pair of coordinates 8.
    // The influence count, one influence of 8 and the weight of 4 complete the 56.
    const size_t first_influences = 36 + 24 + 8 + 8;
    const size_t spring = 36 + 3 * 56;
    const size_t face = spring + 16;
    // The headers without any data. The vertex, face and spring counts are set to 0 to agree with
    // that, while the map count stays 1.
    std::string empty_submesh = bytes.substr(0, 36);
    for (const size_t count : { vertex_count, vertex_count + 4, vertex_count + 12 })
        empty_submesh = patched(empty_submesh, count, 0);
    ASSERT_TRUE(yarro3d::is_sound_mesh_file(empty_submesh.data(), static_cast<int>(empty_submesh.size())));
    // The player's tests write such a mesh by hand: byte for byte what Cal3D's saver wrote.
    const kav::hostile::bytes written = kav::hostile::cal3d_mesh_of_texture_maps(1);
    EXPECT_EQ(std::string(written.begin(), written.end()), empty_submesh);
    // The three vertices are numbered 0 to 2, so 3 is the first index past the end, for a face as
    // for a collapse. The huge counts must be refused before memory is reserved for them.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        { "truncated", bytes.substr(0, bytes.size() - 1) },
        { "no magic", patched(bytes, 0, 0) },
        { "face vertex past the submesh", patched(bytes, face + 8, 3) },
        { "negative face vertex", patched(bytes, face, -1) },
        { "spring vertex past the submesh", patched(bytes, spring + 4, 9) },
        { "collapse past the submesh", patched(bytes, first_collapse, 3) },
        { "vertex count past the bytes", patched(bytes, vertex_count, 0x7FFFFFFF) },
        { "map count past the bytes", patched(bytes, map_count, 1000) },
        { "influence count past the bytes", patched(bytes, first_influences, 0x10000000) },
        { "submesh count past the bytes", patched(bytes, 8, 0x7FFFFFFF) },
        { "more maps than a vertex carries", patched(bytes, map_count, 9) },
        // Cal3D would make 2^26 lists of texture coordinates for a submesh of no vertices.
        { "map count of an empty submesh", patched(empty_submesh, map_count, 1 << 26) },
    };
    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(yarro3d::is_sound_mesh_file(content.data(), static_cast<int>(content.size())));
        // The loader is called directly as well, as it must refuse bad bytes without a caller
        // having checked them first.
        EXPECT_FALSE(yarro3d::load_core_mesh(content.data(), static_cast<int>(content.size())));
    }
}

} // namespace
