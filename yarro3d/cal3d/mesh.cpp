#include "yarro3d/cal3d/mesh.h"

#include "yarro3d/cal3d/file_reader.h"
#include "yarro3d/cal3d/xml_forms.h"

#include <cal3d/loader.h>

#include <cstring>
#include <istream>
#include <string>

namespace yarro3d {

namespace {

// A submesh as Cal3D writes it: material thread, vertex, face, level-of-detail
// and spring counts and the number of texture maps; per vertex its position and
// normal (6 floats), collapse id, face-collapse count, one (u, v) per map, its
// influences (count, then bone id and weight each) and, with springs, a weight;
// then the springs (two vertex ids, two floats) and the faces (three vertex ids).
constexpr size_t vertex_fixed_bytes = 6 * 4 + 4 + 4;

// Cal3D makes a list per texture map before it reads a vertex, so the count
// alone can cost gigabytes even in a submesh without vertices. A vertex format
// carries at most eight sets of texture coordinates.
constexpr int32_t max_texture_maps = 8;

bool vertex_id(file_reader& reader, int32_t vertices)
{
    int32_t id = 0;
    return reader.word(id) && id >= 0 && id < vertices;
}

bool sound_submesh(file_reader& reader)
{
    int32_t thread;
    int32_t vertices;
    int32_t faces;
    int32_t lod_steps;
    int32_t springs;
    int32_t maps;
    if (!reader.word(thread) || !reader.word(vertices) || !reader.word(faces) || !reader.word(lod_steps)
        || !reader.word(springs) || !reader.word(maps))
        return false;
    if (vertices < 0 || faces < 0 || lod_steps < 0 || springs < 0 || maps < 0)
        return false;
    if (maps > max_texture_maps)
        return refused("a submesh with more texture maps than a vertex carries");
    // Cal3D sizes its lists from the counts before it reads: they must fit the bytes.
    const size_t vertex_bytes = vertex_fixed_bytes + static_cast<size_t>(maps) * 8 + 4;
    if (static_cast<size_t>(vertices) > reader.left() / vertex_bytes
        || static_cast<size_t>(faces) > reader.left() / 12 || static_cast<size_t>(springs) > reader.left() / 16)
        return false;
    for (int32_t v = 0; v < vertices; ++v) {
        int32_t collapse;
        int32_t face_collapses;
        int32_t influences;
        if (!reader.skip(6 * 4) || !reader.word(collapse) || collapse < -1 || collapse >= vertices
            || !reader.word(face_collapses) || !reader.skip(static_cast<size_t>(maps) * 8)
            || !reader.word(influences) || influences < 0 || !reader.skip(static_cast<size_t>(influences) * 8))
            return false;
        if (springs > 0 && !reader.skip(4))
            return false;
    }
    for (int32_t s = 0; s < springs; ++s)
        if (!vertex_id(reader, vertices) || !vertex_id(reader, vertices) || !reader.skip(8))
            return false;
    for (int32_t f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k)
            if (!vertex_id(reader, vertices))
                return false;
    return true;
}

} // namespace

bool is_sound_mesh_file(const void* buffer, int size)
{
    if (!buffer || size < 12 || std::memcmp(buffer, "CMF", 4) != 0)
        return false;
    file_reader reader(buffer, size);
    int32_t version;
    int32_t submeshes;
    reader.skip(4);
    if (!reader.word(version) || !file_reader::known_version(version) || !reader.word(submeshes) || submeshes < 0)
        return false;
    for (int32_t s = 0; s < submeshes; ++s)
        if (!sound_submesh(reader))
            return false;
    return true;
}

CalCoreMeshPtr load_core_mesh(const void* buffer, int size)
{
    // The XML form is read as the binary form it describes, through the same checks.
    if (is_xml_form(buffer, size)) {
        const std::string binary = binary_from_xml(buffer, size, cal3d_form::mesh);
        return binary.empty() ? CalCoreMeshPtr() : load_core_mesh(binary.data(), static_cast<int>(binary.size()));
    }
    if (!is_sound_mesh_file(buffer, size))
        return CalCoreMeshPtr();
    memory_stream_buffer memory(buffer, size);
    std::istream stream(&memory);
    return CalLoader::loadCoreMesh(stream);
}

} // namespace yarro3d
