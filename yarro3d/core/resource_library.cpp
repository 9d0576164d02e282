/*
 * Opens disk files as engine file objects, either read from disk or held in memory. Each open
 * method goes through one helper, so a refusal and a CFileExException both come out as null, and a
 * file handed out belongs to the caller until close.
 */
#include "yarro3d/core/resource_library.h"

#include "yarro3d/render/file.h"

namespace yarro3d {

namespace {

/// The file opened as asked, or null (the object destroyed) when it refuses or throws.
ifile* opened(file* candidate, const char* name, DWORD disposition, DWORD access, DWORD share)
{
    try {
        if (candidate->open(name, disposition, access, share, nullptr))
            return candidate;
    } catch (const CFileExException&) {
    }
    candidate->release();
    return nullptr;
}

} // namespace

ifile* resource_library::open(const char* name)
{
    return opened(new file, name, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
}

ifile* resource_library::open_for_writing(const char* name, int)
{
    // An existing file loses its content, and share mode 0 keeps others from opening it meanwhile.
    return opened(new file, name, CREATE_ALWAYS, GENERIC_WRITE, 0);
}

ifile* resource_library::open_in_memory(const char* name)
{
    return opened(new memory_file, name, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
}

void resource_library::close(ifile* file)
{
    if (file)
        file->release();
}

} // namespace yarro3d
