#pragma once

// Axis-aligned boxes and their collision tests.
//
// Corners are numbered 0 (min, min, min), 1 (min, max, min), 2 (max, max, min),
// 3 (max, min, min), then 4 to 7 the same with z at max. Faces 0, 1, 2 are the
// maximum x, y and z faces, 3, 4, 5 the minimum ones.

#include "platform/d3d8/d3dx8math.h"

#include <cal3d/vector.h>
#include <vector>

struct _triangle3d;

/// The extent of a box projected on two axes; the eight further floats are unused.
struct KAV_EXPORT _box2d {
    float min_u = 0;
    float min_v = 0;
    float max_u = 0;
    float max_v = 0;
    float unused[8] = {};
};

struct KAV_EXPORT _box3d {
    CalVector min;
    CalVector max;
    /// The corners, valid after fill_verts (and transform, which rewrites them).
    CalVector verts[8];

    static const int facevert[6][4];
    static const int edgevert[12][2];
    /// Outward directions of the corners.
    static const CalVector normals[8];
    static const CalVector facenorm[6];
    /// Outward diagonal normals of the edges.
    static const CalVector edgenorm[12];
    /// Edge i runs from corner edgevert[i][0] to edgevert[i][1] along edgedir[i].
    static const CalVector edgedir[12];
    static const CalVector edgedirth[12];

    _box3d();
    _box3d(const CalVector& a, const CalVector& b);
    _box3d(const _box3d& other);
    ~_box3d();
    _box3d& operator=(const _box3d& other);

    void set(const CalVector& a, const CalVector& b);
    _box3d init(const CalVector& centre, float r);
    _box3d init(const CalVector& centre, const CalVector& half);
    /// The bounds of points[0] to points[7] whatever n is; n = 0 changes nothing.
    _box3d init(const CalVector* points, int n);
    /// min and max become the bounds of the eight corners.
    void align();
    void fill_verts();
    _box3d append(const _box3d& b);
    void add(const CalVector& p);
    bool contain(const CalVector& p) const;
    bool contain(const _box3d& b) const;
    /// Boxes that touch or lie within 0.01 of each other intersect.
    bool intersect(const _box3d& b) const;
    bool is_flat() const;
    CalVector center() const;
    float width() const;
    float height() const;
    float length() const;
    float maxdim() const;
    float maxdimXZ() const;
    /// Corner i from min and max; the zero vector outside 0 to 7.
    CalVector get_vert(int i) const;
    _box3d transform(const CalQuaternion& q, const CalVector& t);
    _box3d transform(const CalQuaternion& q, const CalVector& t, const CalVector& s);
    _box3d transform(const D3DXMATRIX& m);
    /// The volume b sweeps when it moves by v x t.
    static _box3d temporary(const _box3d& b, const CalVector& v, float t);
    _box2d projectionXY() const;
    _box2d projectionXZ() const;
    _box2d projectionYZ() const;
    /// Sets two axes from r around the current centre: (a, b) x and y, (a, c) y
    /// and z, (b, c) z and x. Other flag combinations change nothing.
    void set_proj(bool a, bool b, bool c, const _box2d& r);
    /// The octant between the centre and corner i - 1 (i from 1 to 8); a zero box otherwise.
    _box3d get_portion(int i) const;
    /// Each flagged axis takes the largest extent, around the same centre.
    void make_max_box(bool x, bool y, bool z);
    // Not const, so that for a modifiable box it is chosen over the free form.
    _box3d operator+(const CalVector& v);
    _box3d operator-(const CalVector& v) const;
    void operator+=(const CalVector& v);
    void operator-=(const CalVector& v);
    int operator==(const _box3d& b) const;
    int operator!=(const _box3d& b) const;

    /// Slab test: the index of the entry face, or -1; tnear is negative when
    /// the ray starts inside.
    int ray_intersect(const CalVector& o, const CalVector& d, float& tnear, float& tfar) const;
    /// 1 with the point where the ray enters and that face's normal, or -1.
    int ray_intersect(const CalVector& o, const CalVector& d, CalVector& hit, CalVector& normal) const;
    /// Edge a0-a1 moving by v against the standing edge b0-b1: 1 with the
    /// parameter t and the meeting point of A at its start, or -1.
    static int edge_collision(const CalVector& a0, const CalVector& a1, const CalVector& v, const CalVector& b0,
                              const CalVector& b1, float& t, CalVector& hit);
    /// This box moving by v against b; t bounds the accepted parameter and
    /// receives the first one met. Corners of both boxes must be filled.
    int collide(const _box3d& b, const CalVector& v, float& t, CalVector& normal, CalVector& hit) const;
    /// This box moving by v against triangles; t bounds and receives the parameter.
    int collide(std::vector<_triangle3d>& triangles, const CalVector& v, float& t, CalVector& normal,
                CalVector& hit);
    int visible_from(const CalVector& eye, const _box3d& box) const;
};

KAV_EXPORT _box3d operator+(const _box3d& box, const CalVector& v);
