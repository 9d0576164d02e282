/*
 * Parses the three kinds of face markup into bone lists, expression packs and unit tables. Each
 * loader gives read_document a root name and a lambda that picks out the tags it knows and passes
 * over the others. Results grow in a local object and are handed over only once the root's closing
 * tag was reached without a reader error, so a failed read leaves the caller's data untouched.
 */
#include "yarro3d/cal3d/face.h"

#include "yarro3d/core/definition_file.h"
#include "yarro3d/render/markup.h"

#include <cstring>

namespace yarro3d {

namespace {

std::string attribute(const markup_tag& tag, const char* name)
{
    // The first match wins. A missing attribute and one with an empty value both come back as an
    // empty string.
    for (int i = 0; i < tag.attribute_count(); ++i)
        if (std::strcmp(tag.attribute_name(i).c_str(), name) == 0)
            return tag.attribute_value(i).c_str();
    return std::string();
}

bool named(const markup_tag& tag, const char* name)
{
    return std::strcmp(tag.get_name().c_str(), name) == 0;
}

/// Calls visit for every element below the root element, which must be named
/// root; false when the text is not such a document.
template<typename Visit>
bool read_document(const void* buffer, int size, const char* root, Visit visit)
{
    if (!buffer || size <= 0)
        return false;
    memory_stream stream(buffer, size, false);
    markup_tokenizer reader(&stream, markup_tokenizer::mode_read, 4096, nullptr);
    if (reader.next_tag() != S_OK || !reader.read_element() || !named(reader, root)
        || !(reader.flags() & markup_tag::flag_open))
        return false;
    while (reader.read_element()) {
        // No open element is left once the root itself closes. Text that stops earlier drops out
        // of the loop and counts as a failure.
        if ((reader.flags() & markup_tag::flag_close) && reader.open_elements().size() == 0)
            return reader.error() == 0;
        // Closing tags reach visit as well, so each visitor has to test flag_close itself.
        if (!visit(static_cast<const markup_tag&>(reader)))
            return false;
    }
    return false;
}

} // namespace

_FACEExpression* _FACEExpressionsPack::entry(int i) const
{
    if (i < 0 || i >= static_cast<int>(table.size()))
        return nullptr;
    return table[static_cast<size_t>(i)].get();
}

float CMpeg4FDP::unit_for(const std::string& bone) const
{
    for (const auto& [name, unit] : units)
        if (name == bone)
            return unit;
    return 1.0f;
}

bool read_face_bones(const void* buffer, int size, std::vector<std::string>& bones)
{
    std::vector<std::string> found;
    const bool read = read_document(buffer, size, "face", [&](const markup_tag& tag) {
        if (named(tag, "bone") && !(tag.flags() & markup_tag::flag_close))
            found.push_back(attribute(tag, "name"));
        return true;
    });
    if (!read)
        return false;
    bones = std::move(found);
    return true;
}

_FACEExpressionsPack* loadFAP(const void* buffer, int size)
{
    auto pack = std::make_unique<_FACEExpressionsPack>();
    // Points at the heap object, not at the table slot, so it stays valid when the table grows.
    _FACEExpression* current = nullptr;
    const bool read = read_document(buffer, size, "expressions", [&](const markup_tag& tag) {
        const bool close = tag.flags() & markup_tag::flag_close;
        if (named(tag, "expression")) {
            if (close) {
                current = nullptr;
                return true;
            }
            pack->table.push_back(std::make_unique<_FACEExpression>());
            pack->table.back()->name = attribute(tag, "name");
            // Only a tag with flag_open can hold bones; after any other, current is null and a
            // following bone fails the file.
            current = (tag.flags() & markup_tag::flag_open) ? pack->table.back().get() : nullptr;
            return true;
        }
        if (named(tag, "bone") && !close) {
            // A bone outside an expression makes the file no pack.
            if (!current)
                return false;
            current->offsets.push_back(_FACEBoneOffset { attribute(tag, "name"), read_vector_attributes(tag) });
        }
        return true;
    });
    if (!read || pack->table.empty())
        return nullptr;
    // Entry 0 is left out of the count: a pack of three entries has count 2 and answers to the
    // indices -1, 0 and 1.
    pack->count = static_cast<int>(pack->table.size()) - 1;
    return pack.release();
}

void deleteFAP(_FACEExpressionsPack* pack)
{
    delete pack;
}

CMpeg4FDP* loadFAPU(const void* buffer, int size)
{
    auto units = std::make_unique<CMpeg4FDP>();
    const bool read = read_document(buffer, size, "units", [&](const markup_tag& tag) {
        if (named(tag, "bone") && !(tag.flags() & markup_tag::flag_close))
            units->units.emplace_back(attribute(tag, "name"),
                static_cast<float>(parse_number(attribute(tag, "unit").c_str())));
        return true;
    });
    return read ? units.release() : nullptr;
}

void deleteFAPU(CMpeg4FDP* units)
{
    delete units;
}

} // namespace yarro3d
