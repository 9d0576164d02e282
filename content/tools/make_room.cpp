// Writes the example module's 3D room and its talking character into a
// folder: Cal3D skeletons, meshes, materials and animations (written by
// Cal3D's saver), the 3D engine's definition, light, camera, face and
// expression files, and the character's spoken line in Ogg Vorbis.
//
//   kav_make_room <folder>
//
// The scene's up axis is z; the camera looks along +y at the character, who
// faces it (towards -y). Lengths are metres.

#include "content/writers/cal3d_files.h"
#include "content/writers/ogg_files.h"

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/corematerial.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using cal3d_files::Key;
using cal3d_files::Track;

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush())
        throw std::runtime_error(path.string() + " cannot be written");
}

/// Throws when Cal3D's saver left no file at path.
void check_written(const fs::path& path, const std::string& bytes)
{
    if (bytes.empty())
        throw std::runtime_error(path.string() + " cannot be written");
}

/// Bones in id order, each parent before its children; rest rotations are identity.
void skeleton(const fs::path& path, const std::vector<cal3d_files::Bone>& bones)
{
    check_written(path, cal3d_files::skeleton_file(path, bones));
}

/// A box from low to high corner, every vertex on one bone, drawn with the material thread.
struct Box {
    CalVector low;
    CalVector high;
    int bone;
    int thread;
};

CalCoreSubmesh* box_submesh(const Box& box)
{
    // Six faces, four corners each, with the face's normal; each face's two
    // triangles in both windings, so that none is culled from either side.
    struct Face {
        CalVector normal;
        int axis;
        bool high;
    };
    const Face faces[] = {
        { CalVector(1, 0, 0), 0, true }, { CalVector(-1, 0, 0), 0, false }, { CalVector(0, 1, 0), 1, true },
        { CalVector(0, -1, 0), 1, false }, { CalVector(0, 0, 1), 2, true }, { CalVector(0, 0, -1), 2, false },
    };
    auto* submesh = new CalCoreSubmesh();
    submesh->reserve(24, 1, 24, 0);
    submesh->setCoreMaterialThreadId(box.thread);
    int vertex = 0;
    int face = 0;
    for (const Face& f : faces) {
        const int u = (f.axis + 1) % 3;
        const int v = (f.axis + 2) % 3;
        const int first = vertex;
        for (int corner = 0; corner < 4; ++corner) {
            float p[3] = { box.low.x, box.low.y, box.low.z };
            const float high[3] = { box.high.x, box.high.y, box.high.z };
            p[f.axis] = f.high ? high[f.axis] : p[f.axis];
            if (corner == 1 || corner == 2)
                p[u] = high[u];
            if (corner >= 2)
                p[v] = high[v];
            CalCoreSubmesh::Vertex made;
            made.position = CalVector(p[0], p[1], p[2]);
            made.normal = f.normal;
            made.collapseId = -1;
            made.faceCollapseCount = 0;
            made.vectorInfluence.push_back(CalCoreSubmesh::Influence { box.bone, 1.0f });
            submesh->setVertex(vertex, made);
            submesh->setTextureCoordinate(vertex, 0,
                CalCoreSubmesh::TextureCoordinate { corner == 1 || corner == 2 ? 1.0f : 0.0f, corner >= 2 ? 1.0f : 0.0f });
            ++vertex;
        }
        const int order[4][3] = { { first, first + 1, first + 2 }, { first, first + 2, first + 3 },
            { first, first + 2, first + 1 }, { first, first + 3, first + 2 } };
        for (const auto& triangle : order) {
            CalCoreSubmesh::Face made;
            made.vertexId[0] = triangle[0];
            made.vertexId[1] = triangle[1];
            made.vertexId[2] = triangle[2];
            submesh->setFace(face++, made);
        }
    }
    return submesh;
}

void mesh(const fs::path& path, const std::vector<Box>& boxes)
{
    CalCoreMeshPtr made = new CalCoreMesh();
    for (const Box& box : boxes)
        made->addCoreSubmesh(box_submesh(box));
    if (!CalSaver::saveCoreMesh(path.string(), made.get()))
        throw std::runtime_error(path.string() + " cannot be written");
}

void material(const fs::path& path, CalCoreMaterial::Color diffuse)
{
    CalCoreMaterialPtr made = new CalCoreMaterial();
    made->reserve(0);
    made->setDiffuseColor(diffuse);
    made->setAmbientColor(diffuse);
    made->setSpecularColor(CalCoreMaterial::Color { 0, 0, 0, 255 });
    made->setShininess(1.0f);
    if (!CalSaver::saveCoreMaterial(path.string(), made.get()))
        throw std::runtime_error(path.string() + " cannot be written");
}

void animation(const fs::path& path, float duration, const std::vector<Track>& tracks)
{
    check_written(path, cal3d_files::animation_file(path, duration, tracks));
}

/// A turn about the up axis.
CalQuaternion turn(float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    return CalQuaternion(0.0f, 0.0f, std::sin(half), std::cos(half));
}

void room(const fs::path& folder)
{
    // The room: a floor 6 m wide and 5 m deep, a back wall behind the
    // character and a low table to its left, on one bone.
    skeleton(folder / "room.csf", { { "root", -1, CalVector(0, 0, 0) } });
    mesh(folder / "room.cmf",
        { { CalVector(-3, -2, -0.05f), CalVector(3, 3, 0), 0, 0 }, { CalVector(-3, 3, 0), CalVector(3, 3.1f, 3), 0, 1 },
            { CalVector(-1.6f, -0.2f, 0), CalVector(-0.9f, 0.4f, 0.6f), 0, 2 } });
    material(folder / "floor.crf", { 150, 120, 90, 255 });
    material(folder / "wall.crf", { 70, 80, 100, 255 });
    material(folder / "table.crf", { 60, 140, 70, 255 });
    write_text(folder / "room.cfg",
        "skeleton = room.csf\nmesh = room.cmf\nmaterial = floor.crf\nmaterial = wall.crf\nmaterial = table.crf\n");
    // A soft ambient light, and a white one above and in front that throws
    // shadows (last: shadows are cast from each light in turn, and only the
    // last cast decides whether casting failed).
    write_text(folder / "room.lgx",
        "type = ambient\nambr = 0.45\nambg = 0.45\nambb = 0.45\n"
        "type = point\ndifr = 1\ndifg = 1\ndifb = 1\nposx = 1\nposy = -4\nposz = 4\nshadow = 1\n");
    write_text(folder / "eye.cam", "<camera fov=\"40\" eye_x=\"0\" eye_y=\"-5\" eye_z=\"1.4\" at_x=\"0\" at_y=\"0\" at_z=\"1\"/>\n");
}

void character(const fs::path& folder)
{
    // Bones: root, body (hips), head, jaw; the jaw carries the mouth.
    const CalVector jaw_rest(0, -0.26f, -0.12f);
    skeleton(folder / "anna.csf",
        { { "root", -1, CalVector(0, 0, 0) }, { "body", 0, CalVector(0, 0, 0.1f) }, { "Head", 1, CalVector(0, 0, 1.4f) },
            { "jaw", 2, jaw_rest } });
    // Body, head and mouth; the mouth sits in front of the head's face.
    mesh(folder / "anna.cmf",
        { { CalVector(-0.3f, -0.2f, 0.1f), CalVector(0.3f, 0.2f, 1.2f), 1, 0 },
            { CalVector(-0.25f, -0.22f, 1.25f), CalVector(0.25f, 0.22f, 1.75f), 2, 1 },
            { CalVector(-0.13f, -0.27f, 1.33f), CalVector(0.13f, -0.24f, 1.42f), 3, 2 } });
    material(folder / "coat.crf", { 40, 70, 190, 255 });
    material(folder / "skin.crf", { 240, 200, 160, 255 });
    material(folder / "mouth.crf", { 150, 20, 30, 255 });
    write_text(folder / "face.xml", "<face>\n  <bone name=\"jaw\"/>\n</face>\n");
    write_text(folder / "units.xml", "<units>\n  <bone name=\"jaw\" unit=\"1\"/>\n</units>\n");
    // The base expression, five that move the jaw a little, and at index 5 a blink (nothing to close here).
    std::string pack = "<expressions>\n  <expression name=\"neutral\"/>\n";
    for (int i = 0; i < 6; ++i)
        pack += "  <expression name=\"e" + std::to_string(i) + "\">\n    <bone name=\"jaw\" x=\"0\" y=\"0\" z=\""
            + (i == 5 ? std::string("0") : "-0.01") + "\"/>\n  </expression>\n";
    pack += "</expressions>\n";
    write_text(folder / "visemes.xml", pack);
    write_text(folder / "anna.cfg",
        "skeleton = anna.csf\nmesh = anna.cmf\nmaterial = coat.crf\nmaterial = skin.crf\nmaterial = mouth.crf\n"
        "face = face.xml\nmpegFAPU = units.xml\nhelp = Anna\n");
    // Idle: the body sways from side to side over two seconds.
    const CalVector body(0, 0, 0.1f);
    animation(folder / "idle.caf", 2.0f,
        { { 1, { { 0.0f, body, turn(0) }, { 0.5f, body, turn(12) }, { 1.5f, body, turn(-12) }, { 2.0f, body, turn(0) } } } });
    // Talk: the jaw drops and closes again, three times a second, 18 times
    // (a motion plays once: it is longer than the line and is taken off when the line ends).
    const CalVector open(jaw_rest.x, jaw_rest.y, jaw_rest.z - 0.12f);
    std::vector<Key> jaw;
    for (int i = 0; i < 18; ++i) {
        jaw.push_back({ 0.34f * static_cast<float>(i), jaw_rest, CalQuaternion() });
        jaw.push_back({ 0.34f * static_cast<float>(i) + 0.17f, open, CalQuaternion() });
    }
    jaw.push_back({ 0.34f * 18, jaw_rest, CalQuaternion() });
    animation(folder / "talk.caf", 0.34f * 18, { { 3, jaw } });
    // The spoken line: a steady 330 Hz tone of 3 s.
    const ogg_test::bytes line = ogg_test::sine_file(1, 22050, 3.0, 330.0, 2);
    write_text(folder / "line.ogg", std::string(line.begin(), line.end()));
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kav_make_room <folder>\n");
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        fs::create_directories(folder);
        room(folder);
        character(folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kav_make_room: %s\n", error.what());
        return 1;
    }
    return 0;
}
