#include "yarro3d/cal3d/material.h"

#include "yarro3d/cal3d/file_reader.h"
#include "yarro3d/cal3d/xml_forms.h"

#include <cal3d/loader.h>

#include <cstring>
#include <istream>
#include <string>

namespace yarro3d {

// The material file as Cal3D writes it: ambient, diffuse and specular colours
// (four bytes each), shininess, the map count and per map its file name
// (length with its NUL, then the bytes).
bool is_whole_material_file(const void* buffer, int size)
{
    if (!buffer || size < 12 || std::memcmp(buffer, "CRF", 4) != 0)
        return false;
    file_reader reader(buffer, size);
    int32_t version;
    int32_t maps;
    reader.skip(4);
    if (!reader.word(version) || !file_reader::known_version(version) || !reader.skip(3 * 4 + 4)
        || !reader.word(maps) || maps < 0 || static_cast<size_t>(maps) > reader.left() / 4)
        return false;
    for (int32_t m = 0; m < maps; ++m) {
        int32_t length;
        if (!reader.word(length) || length < 0 || !reader.skip(static_cast<size_t>(length)))
            return false;
    }
    return true;
}

namespace {

D3DCOLORVALUE colour_value(const CalCoreMaterial::Color& c)
{
    return D3DCOLORVALUE { c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f };
}

} // namespace

D3DMATERIAL8 getMaterial(CalCoreMaterial& material)
{
    D3DMATERIAL8 result {};
    result.Diffuse = colour_value(material.getDiffuseColor());
    result.Ambient = colour_value(material.getAmbientColor());
    result.Specular = colour_value(material.getSpecularColor());
    result.Power = material.getShininess();
    return result;
}

CalCoreMaterialPtr load_core_material(const void* buffer, int size)
{
    // The XML form is read as the binary form it describes, through the same checks.
    if (is_xml_form(buffer, size)) {
        const std::string binary = binary_from_xml(buffer, size, cal3d_form::material);
        return binary.empty() ? CalCoreMaterialPtr() : load_core_material(binary.data(), static_cast<int>(binary.size()));
    }
    if (!is_whole_material_file(buffer, size))
        return CalCoreMaterialPtr();
    memory_stream_buffer memory(buffer, size);
    std::istream stream(&memory);
    return CalLoader::loadCoreMaterial(stream);
}

} // namespace yarro3d
