#pragma once

// A 3D object read from a DirectX X file in text form: its frames become
// further objects of this class held by the loaded one, and each frame's
// faces are drawn by material from one vertex and one index record.

#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/object3d.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace yarro3d {

/// A top-level material of an X file, referenced by name from material lists.
struct x_named_material {
    std::string name;
    int material = -1;
    std::string texture;
};

class KAV_EXPORT object3dx : public object3d, public iobject3dx {
public:
    /// A frame's material map holds at most this many materials.
    static constexpr int max_materials = max_meshes * max_submeshes;
    /// Vertex numbers are 16-bit.
    static constexpr int max_vertices = 65536;
    static constexpr int max_faces = 1 << 20;
    /// Frames nest at most this deep.
    static constexpr int max_depth = 64;
    /// X files larger than this are refused before reading.
    static constexpr int max_file_size = 64 << 20;

    object3dx();
    /// The frames go first, then the object.
    ~object3dx() override;

    void release() override;
    /// ibase, ibutton, iloadable, iobject3d, iobject3dx, ipluginsupport, ivisibleobject, icollisionobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    // iobject3dx
    int get_frame_count() override;
    iobject3dx* get_frame(int index) override;
    int get_vertex_data(int* stride, int* zero, void** data) override;
    int get_index_data(int* zero, int* start, void** data) override;
    void stub_x() override {}
    int release_index_data() override;

    // ivisibleobject
    int cull() override { return 1; }
    /// Sets the world transform, blend states and the loaded object's lights.
    int render() override;
    /// The object's own submeshes, then each frame's render and draw.
    int draw() override;
    /// The nearest face of any frame along the ray; the hit point, the face's
    /// corners, normal, plane and edge normals, and the distance reported to
    /// the scene are in the scene's space. The corners the face points to are
    /// held by the object until its next pick; its vertex indices count in
    /// its frame's vertices.
    int pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode) override;
    int intersect_segment(CalVector, CalVector, std::vector<_triangle3d*>*) override { return -1; }
    /// The frame matrix times the enclosing frame's world matrix; for the
    /// loaded object, times the parent's matrix or the object's own placement.
    void update_world_matrix() override;

    /// Reads the X file's text and builds what it describes.
    bool load_definition(ifile* file, CComString name) override;
    void draw_submeshes() override;

    /// Parses text (without its file): the reader's entry point for any bytes.
    bool parse_text(const char* text, int size, const CComString& name);

    int version_major() const { return m_version_major; }
    int version_minor() const { return m_version_minor; }
    const std::vector<object3dx*>& frames() const { return m_frames; }
    const std::map<int, std::string>& material_map() const { return m_material_map; }
    const std::vector<x_named_material>& named_materials() const { return m_named_materials; }
    const _matrix3d& frame_matrix() const { return m_frame_matrix; }
    iobject3dx* as_iobject3dx() { return this; }

private:
    /// Everything a load built, frames included.
    void clear_content();
    void collect_frames(std::vector<object3dx*>& out);
    void build(const CComString& folder);

    // The reader, over m_scan. Each answers false for a malformed item.
    std::string read_token();
    int read_integer();
    float read_real();
    bool read_block_name(std::string* name);
    bool skip_block();
    bool list_end();
    bool closing_brace();
    bool skip_one();
    bool read_frame(object3dx* into, int depth);
    /// Reads a mesh into the frame, or, when the frame holds one already, into
    /// a new frame of its own under it (with no transform of its own).
    bool read_mesh(object3dx* into);
    bool read_mesh_data(object3dx* into);
    /// A new frame under parent, placed relative to it.
    object3dx* add_frame(object3dx* parent);
    bool read_normals(object3dx* into);
    bool read_texture_coordinates(object3dx* into);
    bool read_material_list(object3dx* into);
    bool read_material_body(D3DMATERIAL8* material, std::string* texture);
    bool read_template();

    std::vector<object3dx*> m_frames;
    std::map<int, std::string> m_material_map;
    std::vector<x_named_material> m_named_materials;
    int m_version_major = 0;
    int m_version_minor = 0;
    uint8_t m_derive_normals = 1;
    /// Whether the mesh came with a MeshMaterialList; without one it draws with a default material.
    bool m_has_material_list = false;
    x_text_scanner m_scan { nullptr, nullptr };
    _matrix3d m_frame_matrix;
    /// The loaded object whose named materials the reader consults, and whose
    /// placement and lights its frames follow.
    object3dx* m_root = this;
    /// The frame this one is nested in; null for the loaded object.
    object3dx* m_frame_parent = nullptr;
    /// The corners of the face the last pick returned, in the scene's space.
    std::array<collision_vertex, 3> m_picked_corners {};
};

} // namespace yarro3d
