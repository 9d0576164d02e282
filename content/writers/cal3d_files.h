/*
 * Builds Cal3D core objects in memory, saves them at the path the caller gives and returns the
 * content of the saved file as a string. Plain structs and arguments describe the model; the
 * functions turn them into the library's heap objects, which are handed to the skeleton, mesh or
 * animation they are added to. The saver's result is not looked at, so a path where no file could
 * be made shows itself as an empty string. Bone ids are positions in the list given to
 * skeleton_file, and meshes and tracks refer to bones by those numbers.
 */
#pragma once

// Small Cal3D models written with Cal3D's own saver, read back as bytes.

#include "yarro3d/cal3d/animation.h"

#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/corematerial.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace cal3d_files {

namespace fs = std::filesystem;

inline std::string bytes_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// parent is an index into the same list, or -1 for a root; translation is relative to that parent.
struct Bone {
    std::string name;
    int parent;
    CalVector translation;
};

/// Bones in id order; each parent comes before its children. Rest rotations
/// are identity.
inline std::string skeleton_file(const fs::path& path, const std::vector<Bone>& bones)
{
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    for (const Bone& b : bones) {
        auto* bone = new CalCoreBone(b.name);
        bone->setCoreSkeleton(skeleton.get());
        bone->setParentId(b.parent);
        bone->setTranslation(b.translation);
        bone->setRotation(CalQuaternion());
        const int id = skeleton->addCoreBone(bone);
        // The parent is looked up by id, which is why it has to be in the skeleton already. The
        // child link is what lets calculateState carry positions down from the root.
        if (b.parent >= 0)
            skeleton->getCoreBone(b.parent)->addChildId(id);
    }
    // Absolute positions exist only after this call, so it has to follow the last bone and precede
    // the loop below.
    skeleton->calculateState();
    for (CalCoreBone* bone : skeleton->getVectorCoreBone()) {
        // The bone space transform takes a model point into the bone's own space, the inverse of
        // the absolute one. With identity rotations that is just the negated position: a head 1.4
        // above a body that is 0.1 above the root stands at z = 1.5 and gets z = -1.5.
        CalVector back = bone->getTranslationAbsolute();
        back = CalVector(-back.x, -back.y, -back.z);
        bone->setTranslationBoneSpace(back);
        bone->setRotationBoneSpace(CalQuaternion());
    }
    CalSaver::saveCoreSkeleton(path.string(), skeleton.get());
    return bytes_of(path);
}

// thread picks the material, sets is the number of texture coordinate sets, and bones lists the
// bone ids that the vertices take turns with.
struct Submesh {
    int thread;
    int sets;
    int vertices;
    std::vector<int> bones;
    CalVector origin;
};

/// Vertices on a small grid around the origin, each weighted to two of the
/// bones; faces (i, i + 1, i + 2).
inline std::string mesh_file(const fs::path& path, const std::vector<Submesh>& submeshes)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    for (const Submesh& s : submeshes) {
        auto* submesh = new CalCoreSubmesh();
        // A strip of n vertices makes n - 2 triangles, so a submesh needs at least three vertices
        // to have a face.
        const int faces = s.vertices - 2;
        submesh->reserve(s.vertices, s.sets, faces, 0);
        submesh->setCoreMaterialThreadId(s.thread);
        for (int v = 0; v < s.vertices; ++v) {
            CalCoreSubmesh::Vertex vertex;
            // Ten vertices a row, ten rows a layer, 0.1 apart: vertex 123 lies at origin + (0.3,
            // 0.2, 0.1).
            vertex.position = s.origin + CalVector(0.1f * (v % 10), 0.1f * (v / 10 % 10), 0.1f * (v / 100));
            vertex.normal = CalVector(0, 0.6f, 0.8f);
            vertex.collapseId = -1;
            vertex.faceCollapseCount = 0;
            const size_t n = s.bones.size();
            // The weights of a vertex add up to 1: 0.7 and 0.3 on two neighbours in the list, or
            // 1.0 when there is one bone. With bones {4, 7}, vertex 0 leans on 4 and vertex 1 on
            // 7. The list must not be empty, as its size is the divisor.
            vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { s.bones[static_cast<size_t>(v) % n],
                n > 1 ? 0.7f : 1.0f });
            if (n > 1)
                vertex.vectorInfluence.push_back(
                    CalCoreSubmesh::Influence { s.bones[static_cast<size_t>(v + 1) % n], 0.3f });
            submesh->setVertex(v, vertex);
            // The second coordinate tells the sets apart: 0.25 in set 0, 0.75 in set 1.
            for (int set = 0; set < s.sets; ++set)
                submesh->setTextureCoordinate(v, set,
                    CalCoreSubmesh::TextureCoordinate { 0.01f * static_cast<float>(v), 0.5f * static_cast<float>(set) + 0.25f });
        }
        for (int f = 0; f < faces; ++f) {
            CalCoreSubmesh::Face face;
            face.vertexId[0] = f;
            face.vertexId[1] = f + 1;
            face.vertexId[2] = f + 2;
            submesh->setFace(f, face);
        }
        mesh->addCoreSubmesh(submesh);
    }
    CalSaver::saveCoreMesh(path.string(), mesh.get());
    return bytes_of(path);
}

// Each name in maps becomes one texture map at the same index; an empty list gives a material with
// colours alone.
inline std::string material_file(const fs::path& path, const std::vector<std::string>& maps,
    CalCoreMaterial::Color diffuse = CalCoreMaterial::Color { 255, 128, 64, 255 })
{
    CalCoreMaterialPtr material = new CalCoreMaterial();
    material->reserve(static_cast<int>(maps.size()));
    for (size_t m = 0; m < maps.size(); ++m) {
        CalCoreMaterial::Map map;
        map.strFilename = maps[m];
        material->setMap(static_cast<int>(m), map);
    }
    material->setDiffuseColor(diffuse);
    material->setAmbientColor(CalCoreMaterial::Color { 51, 51, 51, 255 });
    material->setSpecularColor(CalCoreMaterial::Color { 0, 0, 0, 255 });
    material->setShininess(8.0f);
    CalSaver::saveCoreMaterial(path.string(), material.get());
    return bytes_of(path);
}

/// A square in the plane x = x of one submesh, seen from the origin: it
/// spans y from left to right (y falls to the right on screen) and z from
/// top to bottom; u runs left to right, v top to bottom. Its faces turn to
/// the origin.
struct Square {
    float x = 5;
    float left = 2;
    float right = -2;
    float top = 2;
    float bottom = -2;
    int thread = 0;
    int sets = 1;
};

inline std::string square_mesh(const fs::path& path, const std::vector<Square>& squares, int bone = 0)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    for (const Square& q : squares) {
        auto* submesh = new CalCoreSubmesh();
        submesh->reserve(4, q.sets, 2, 0);
        submesh->setCoreMaterialThreadId(q.thread);
        // Corners go round from top left to top right, bottom right and bottom left, matching uv
        // below; the faces index this order.
        const CalVector corners[4] = { { q.x, q.left, q.top }, { q.x, q.right, q.top }, { q.x, q.right, q.bottom },
                                       { q.x, q.left, q.bottom } };
        const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        for (int v = 0; v < 4; ++v) {
            CalCoreSubmesh::Vertex vertex;
            vertex.position = corners[v];
            vertex.normal = CalVector(-1, 0, 0);
            vertex.collapseId = -1;
            vertex.faceCollapseCount = 0;
            vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { bone, 1.0f });
            submesh->setVertex(v, vertex);
            for (int set = 0; set < q.sets; ++set)
                submesh->setTextureCoordinate(v, set, CalCoreSubmesh::TextureCoordinate { uv[v][0], uv[v][1] });
        }
        // Counter-clockwise on screen.
        CalCoreSubmesh::Face a;
        // Top left, bottom left, bottom right. With the default square the edges are (0, 0, -4)
        // and (0, -4, -4), whose cross product (-16, 0, 0) points back to the origin, as the
        // vertex normals do.
        a.vertexId[0] = 0;
        a.vertexId[1] = 3;
        a.vertexId[2] = 2;
        CalCoreSubmesh::Face b;
        b.vertexId[0] = 0;
        b.vertexId[1] = 2;
        b.vertexId[2] = 1;
        submesh->setFace(0, a);
        submesh->setFace(1, b);
        mesh->addCoreSubmesh(submesh);
    }
    CalSaver::saveCoreMesh(path.string(), mesh.get());
    return bytes_of(path);
}

// translation and rotation are the bone's pose relative to its parent at that time, not an offset
// from the rest pose. A key that only turns a bone must therefore repeat the rest translation, as
// the idle animation in make_room.cpp does.
struct Key {
    float time;
    CalVector translation;
    CalQuaternion rotation;
};

// bone is the id in the skeleton the animation is meant for.
struct Track {
    int bone;
    std::vector<Key> keys;
};

inline std::string animation_file(const fs::path& path, float duration, const std::vector<Track>& tracks)
{
    CalCoreAnimationPtr animation = new CalCoreAnimation();
    animation->setDuration(duration);
    for (const Track& t : tracks) {
        auto* track = new CalCoreTrack();
        track->create();
        track->setCoreBoneId(t.bone);
        for (const Key& k : t.keys) {
            auto* keyframe = new CalCoreKeyframe();
            keyframe->create();
            keyframe->setTime(k.time);
            keyframe->setTranslation(k.translation);
            keyframe->setRotation(k.rotation);
            track->addCoreKeyframe(keyframe);
        }
        animation->addCoreTrack(track);
    }
    CalSaver::saveCoreAnimation(path.string(), animation.get());
    // This comes after the save, which still reads the tracks, and while the local pointer still
    // holds the animation.
    yarro3d::free_tracks_if_last(animation.get());
    return bytes_of(path);
}

/// Which faces a box has: each side wound outwards, or each side twice, in
/// both windings, so that it shows and picks from anywhere.
enum class BoxFaces { outward, both };

/// A closed box of one submesh on the skeleton's root bone.
inline std::string box_mesh(const fs::path& path, CalVector min, CalVector max, BoxFaces faces = BoxFaces::outward)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    // Six sides of two triangles make 12 faces, and both windings make 24. The count must match
    // the number of add calls below.
    submesh->reserve(8, 1, faces == BoxFaces::both ? 24 : 12, 0);
    submesh->setCoreMaterialThreadId(0);
    const CalVector centre = (min + max) * 0.5f;
    for (int v = 0; v < 8; ++v) {
        CalCoreSubmesh::Vertex vertex;
        // The bits of v choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 (binary
        // 101) is at max.x, min.y, max.z.
        vertex.position = CalVector((v & 1) ? max.x : min.x, (v & 2) ? max.y : min.y, (v & 4) ? max.z : min.z);
        // Three sides share each corner, so its normal points away from the centre instead of
        // square to one side.
        vertex.normal = vertex.position - centre;
        vertex.normal.normalize();
        vertex.collapseId = -1;
        vertex.faceCollapseCount = 0;
        vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { 0, 1.0f });
        submesh->setVertex(v, vertex);
        submesh->setTextureCoordinate(v, 0, CalCoreSubmesh::TextureCoordinate { 0, 0 });
    }
    // Each side lists its corners in order round the edge, so that the triangles 0-1-2 and 0-2-3
    // cover it without overlap. The sides are low x, high x, low y, high y, low z, high z.
    const int sides[6][4] = { { 0, 2, 6, 4 }, { 1, 5, 7, 3 }, { 0, 4, 5, 1 }, { 2, 3, 7, 6 }, { 0, 1, 3, 2 }, { 4, 6, 7, 5 } };
    const auto& vertices = submesh->getVectorVertex();
    int f = 0;
    auto add = [&](int a, int b, int c) {
        CalCoreSubmesh::Face face;
        face.vertexId[0] = a;
        face.vertexId[1] = b;
        face.vertexId[2] = c;
        submesh->setFace(f++, face);
    };
    for (const auto& side : sides) {
        if (faces == BoxFaces::both) {
            add(side[0], side[1], side[2]);
            add(side[0], side[2], side[3]);
            add(side[0], side[2], side[1]);
            add(side[0], side[3], side[2]);
            continue;
        }
        for (int half = 0; half < 2; ++half) {
            const int a = side[0];
            int b = side[half + 1];
            int c = side[half + 2];
            // % is the cross product and * the dot product. A negative result means the triangle
            // faces the centre, and swapping two corners turns it round. In a unit box the
            // triangle 0, 2, 6 has the normal (1, 0, 0) on the low x side, gives -0.5 and becomes
            // 0, 6, 2.
            const CalVector n = (vertices[b].position - vertices[a].position) % (vertices[c].position - vertices[a].position);
            if (n * (vertices[a].position - centre) < 0)
                std::swap(b, c);
            add(a, b, c);
        }
    }
    mesh->addCoreSubmesh(submesh);
    CalSaver::saveCoreMesh(path.string(), mesh.get());
    return bytes_of(path);
}

} // namespace cal3d_files
