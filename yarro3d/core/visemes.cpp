/*
 * Loads a pack of face expressions through the resource library and hands out its entries by
 * index. load replaces the held pack and get_expression reads from it until free_pack drops it, on
 * the next load or on destruction. Without a pack the count is 0.
 */
#include "yarro3d/core/visemes.h"

#include "yarro3d/cal3d/face.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"

namespace yarro3d {

visemes::~visemes()
{
    free_pack();
}

void visemes::free_pack()
{
    if (m_pack)
        deleteFAP(m_pack);
    m_pack = nullptr;
    m_count = 0;
}

void visemes::release()
{
    delete this;
}

bool visemes::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(base_interface(), out);
    if (*iid == iid_iloadable)
        return answer_interface(as_iloadable(), out);
    if (*iid == iid_ivisemes)
        return answer_interface(as_ivisemes(), out);
    return false;
}

bool visemes::load(const char* name)
{
    ireslibrary* library = get_ireslib();
    if (!name || !library)
        return false;
    ifile* file = library->open(name);
    // A name that cannot be opened leaves the present pack in place; past this point the old pack
    // goes even if reading fails.
    if (!file)
        return false;
    // A second load replaces the pack rather than leaking it.
    free_pack();
    void* data = nullptr;
    int size = 0;
    if (file->get_length() <= max_definition_bytes && file->read_all(&data, &size) && data) {
        if (size > 0 && size <= max_definition_bytes) {
            m_pack = loadFAP(data, size);
            if (m_pack)
                m_count = m_pack->count;
        }
        file->free_buffer(data);
    }
    library->close(file);
    return m_count > 0;
}

_FACEExpression* visemes::get_expression(int index) const
{
    if (!m_pack || m_count == 0 || index < -1 || index >= m_count)
        return nullptr;
    // Entries sit one above indices: with a count of 5, index -1 reads entry 0 and index 4 reads
    // entry 5.
    return m_pack->entry(index + 1);
}

} // namespace yarro3d
