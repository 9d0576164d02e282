// Object definition files: key = value lines naming the Cal3D files of the
// object's model and its options. Fixed keys keep their case; flag keys
// ignore it and may carry a submesh index in brackets, as in walkable[2].

#include "yarro3d/core/object3d.h"

#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/texture_library.h"

#include <cal3d/error.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace yarro3d {

namespace {

// Reads an object definition from the resource library and turns its lines into model data,
// options and flags. Control runs from load through load_definition to read_definition, which
// splits the text and hands each pair to apply_key; keys that it does not know fall through to
// apply_flag. Files named by keys are read relative to the definition's own folder, so that folder
// must be set before any line is applied, and m_core must exist before a model key arrives. A link
// line ends the reading early and stands in for building a model. A false from any step abandons
// the load.
constexpr int link_matrix_size = 64;

// Keeps the closing separator, so a file name can be appended directly: "data\hero\a.txt" gives
// "data\hero\". A forward slash is looked for only when there is no backslash, and a bare file
// name gives an empty folder.
CComString folder_of(CComString path)
{
    int cut = path.ReverseFind('\\');
    if (cut < 0)
        cut = path.ReverseFind('/');
    return cut < 0 ? CComString() : path.Left(cut + 1);
}

// The definition's own line rules: what is not a key = value line is skipped
// (blank, comment) or ends the reading (no '=').
enum class line_kind { skip, pair, broken };

// For "scale =  2" the key is "scale" and the value "2". Blanks around the '=' are dropped, but
// blanks at the end of the line stay in the value.
line_kind split_line(const std::string& line, std::string& key, std::string& value)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // A line that starts with a zero byte counts as blank, so a terminator at the end of the text
    // does no harm.
    if (i == line.size() || line[i] == '#' || line[i] == '\0')
        return line_kind::skip;
    const size_t key_start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '=' && line[i] != '\t')
        ++i;
    key = line.substr(key_start, i - key_start);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // A lone word such as "walkable" ends up here; flag keys need their '=' too, even with nothing
    // after it.
    if (i == line.size() || line[i] != '=')
        return line_kind::broken;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // A key with nothing after its '=' has an empty value.
    value = line.substr(i);
    return line_kind::pair;
}

} // namespace

// The file goes back to the library whether or not the definition was accepted.
bool object3d::load(const char* name)
{
    ireslibrary* library = get_resource_library();
    if (!library || !name)
        return false;
    ifile* file = library->open(name);
    if (!file)
        return false;
    const bool loaded = load_definition(file, CComString(name));
    library->close(file);
    return loaded;
}

// Old model data is released first, so a false return leaves the object without its former model.
// The remaining steps fill the fields that read_definition and build_model depend on.
bool object3d::load_definition(ifile* file, CComString name)
{
    // The object stays in its scene: a link names an object of that scene.
    release_model_data();
    if (texture_library* textures = get_texture_library())
        textures->set_mipmaps(1);
    m_definition_folder = folder_of(name);
    // An object that already has a name keeps it through a reload.
    if (m_name.IsEmpty())
        m_name = name;
    if (!file || file->get_length() > max_definition_size)
        return false;
    void* data = nullptr;
    int size = 0;
    if (!file->read_all(&data, &size))
        return false;
    m_core = std::make_unique<core_model>();
    // Cleared so that a definition without these keys does not inherit the values of the one
    // loaded before.
    m_textures_folder = "";
    m_has_textures_folder = false;
    m_shader = "";
    m_face_units_file = "";
    bool linked = false;
    const bool read = read_definition(static_cast<const char*>(data), size, &linked);
    // Freed before the result is looked at, so the failing path releases the buffer as well.
    file->free_buffer(data);
    if (!read)
        return false;
    // A linked object shows its target's model and builds none.
    if (linked)
        return true;
    return build_model();
}

// Works by length and needs no terminator; the last line may end without a line feed. Sets *linked
// only when a link line was read, and leaves it alone otherwise.
bool object3d::read_definition(const char* text, int size, bool* linked)
{
    const char* end = text + size;
    const char* line_start = text;
    while (line_start < end) {
        const char* line_end = static_cast<const char*>(std::memchr(line_start, '\n', static_cast<size_t>(end - line_start)));
        if (!line_end)
            line_end = end;
        std::string line;
        // Dropping carriage returns lets both line ending styles give the same keys and values.
        for (const char* c = line_start; c < line_end; ++c)
            if (*c != '\r')
                line.push_back(*c);
        // line_end keeps its place, because the link branch still needs it to find the bytes
        // behind the line.
        line_start = line_end < end ? line_end + 1 : end;
        std::string key;
        std::string value;
        switch (split_line(line, key, value)) {
        case line_kind::skip: continue;
        case line_kind::broken: return false;
        case line_kind::pair: break;
        }
        if (key == "link") {
            // The link's matrix: the 64 bytes after the line's line feed.
            if (line_end >= end || end - (line_end + 1) < link_matrix_size)
                return false;
            float elements[16];
            // Copied rather than read through a float pointer, since the bytes may start at any
            // alignment.
            std::memcpy(elements, line_end + 1, sizeof(elements));
            ivisibleobject* found = m_scene ? m_scene->find_object(value.c_str()) : nullptr;
            void* collision = nullptr;
            if (found && found->query_interface(&iid_icollisionobject, &collision)) {
                visible_object* target = visible_object_of(static_cast<icollisionobject*>(collision));
                // Replaces the flags that earlier lines set with those of the target. A target
                // that is not found skips this block, yet the matrix is still stored and the read
                // succeeds.
                m_flags = target->m_flags | object_flag::linked;
                set_link_object(target);
                // The object shows the target's model: it draws once linked.
                m_loaded = 1;
            }
            _matrix3d matrix;
            std::memcpy(matrix.m, elements, sizeof(elements));
            set_link_matrix(matrix);
            fit_model_box_to_link();
            *linked = true;
            return true;
        }
        if (!apply_key(key, value))
            return false;
    }
    return true;
}

// The loader sees the buffer only during the call and must not keep the pointer. It is not called
// at all when the file is missing, too large or unreadable; each of those returns false.
bool object3d::read_model_file(const CComString& value, const std::function<bool(const void*, int)>& loader)
{
    ireslibrary* library = get_resource_library();
    if (!library)
        return false;
    ifile* file = library->open(m_definition_folder + value);
    if (!file)
        return false;
    bool loaded = false;
    void* data = nullptr;
    int size = 0;
    if (file->get_length() <= max_model_file_size && file->read_all(&data, &size)) {
        loaded = loader(data, size);
        file->free_buffer(data);
    }
    library->close(file);
    return loaded;
}

bool object3d::apply_key(const std::string& key, const std::string& text)
{
    const CComString value(text.c_str());
    // Cal3D's own report, when its loader was the one that failed.
    const auto loaded_by = [&](auto load) {
        // Tells a refusal by the Cal3D loader from a file that could not be read; only the first
        // has an error of Cal3D's to print.
        bool refused = false;
        const bool ok = read_model_file(value, [&](const void* d, int n) {
            refused = !load(d, n);
            return !refused;
        });
        if (refused)
            CalError::printLastError();
        return ok;
    };
    if (key == "skeleton")
        return loaded_by([&](const void* d, int n) { return m_core->loadCoreSkeleton(d, n); });
    if (key == "scale") {
        float s = static_cast<float>(std::atof(value));
        // atof gives 0 for text that is no number, so "scale = abc" and "scale = -2" both become
        // 1.
        if (s <= 0.0f)
            s = 1.0f;
        set_scale(CalVector(s, s, s));
        return true;
    }
    if (key == "help") {
        set_help(value);
        return true;
    }
    // Accepted without effect; the return keeps it from going on to apply_flag.
    if (key == "pick")
        return true;
    if (key == "textures") {
        m_textures_folder = value;
        m_has_textures_folder = true;
        return true;
    }
    if (key == "shader") {
        m_shader = value;
        return true;
    }
    if (key == "collisions") {
        // Any other word leaves the shape as it was and is not an error.
        if (text == "aabb")
            m_collision_shape = 0;
        else if (text == "oob")
            m_collision_shape = 1;
        else if (text == "faces")
            m_collision_shape = 2;
        return true;
    }
    if (key == "priority") {
        // "priority = 5" stores 15, and a value that is no number stores 10.
        m_draw_priority = std::atoi(value) + 10;
        return true;
    }
    if (key == "mesh")
        return loaded_by([&](const void* d, int n) { return m_core->loadCoreMesh(d, n) != -1; });
    if (key == "mpegFAPU") {
        m_face_units_file = m_definition_folder + value;
        return true;
    }
    if (key == "flip_faces") {
        m_cull = 2;
        return true;
    }
    if (key == "material")
        return loaded_by([&](const void* d, int n) { return m_core->loadCoreMaterial(d, n) != -1; });
    if (key == "face")
        return read_model_file(value, [&](const void* d, int n) {
            // The loader's result is not passed on, so this key fails only when the file cannot be
            // read.
            m_core->loadCoreFace(d, n);
            return true;
        });
    if (key == "animation")
        return loaded_by([&](const void* d, int n) { return m_core->loadCoreAnimation(d, n) != -1; });
    return apply_flag(key, text);
}

// The key is taken by value because it is cut at the bracket and lowered here. Flag keys ignore
// their value, so "walkable = 0" still sets the flag. Unknown keys are accepted; only a bad index
// returns false.
bool object3d::apply_flag(std::string key, const std::string& value)
{
    int index = -1;
    if (const size_t bracket = key.find('['); bracket != std::string::npos) {
        // The index runs from the bracket to the key's last character.
        const std::string inside = key.size() >= bracket + 2 ? key.substr(bracket + 1, key.size() - bracket - 2) : "";
        // "walkable[2]" gives 2 and "walkable[]" gives 0, while "walkable[7]" is refused, which
        // fails the whole definition.
        const double number = std::atof(inside.c_str());
        // Only submeshes 0 to 4 have flag words.
        if (!(number > -1.0 && number < static_cast<double>(flagged_submeshes)))
            return false;
        index = static_cast<int>(number);
        key.resize(bracket);
        m_flags |= object_flag::submesh_flags;
    }
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uint32_t bit = 0;
    if (key == "walkable")
        bit = object_flag::walkable;
    else if (key == "intangible")
        bit = object_flag::intangible;
    else if (key == "unpickable")
        bit = object_flag::unpickable;
    else if (key == "touchable")
        bit = object_flag::touchable;
    else if (key == "gravity")
        bit = object_flag::gravity;
    if (bit) {
        // With an index the bit goes to that submesh alone, without one to the whole object.
        if (index >= 0)
            m_submesh_flags[index] |= bit;
        else
            m_flags |= bit;
        return true;
    }
    if (key == "hidden") {
        set_visible(0);
    } else if (key == "camera_ghost") {
        m_value_a |= camera_ghost;
    } else if (key == "stencil_shadow") {
        m_shadow_mode = 4;
    } else if (key == "projective_shadow") {
        m_shadow_mode = 8;
    } else if (key == "alpharef") {
        m_alpha_test = 1;
        m_alpha_reference = std::atoi(value.c_str());
    } else if (key == "alphafunc") {
        static const struct {
            const char* name;
            int function;
        } functions[] = { { "lessequal", 4 }, { "equal", 3 }, { "notequal", 6 }, { "less", 2 }, { "greater", 5 },
                          { "greaterequal", 7 }, { "always", 8 } };
        // Turned off first, so a name outside the table disables the alpha test, even one that an
        // earlier alpharef line enabled.
        m_alpha_test = 0;
        for (const auto& f : functions)
            if (value == f.name) {
                m_alpha_test = 1;
                m_alpha_function = f.function;
            }
    }
    return true;
}

} // namespace yarro3d
