#include "src/rm/resource_library.h"

#include "src/rm/held_count.h"
#include "src/rm/resource_file.h"

#include <algorithm>

namespace rm {

namespace {

/// The open file, or null (the file released) when it refused.
template <class File>
yarro3d::ifile* opened(const CComString& name, DWORD flags, DWORD access)
{
    if (name.IsEmpty())
        return nullptr;
    auto* file = new File;
    if (!file->open(name.GetString(), flags, access, 0, nullptr)) {
        file->release();
        return nullptr;
    }
    // What the engine reads for an element counts in the page's budget.
    if (!(access & yarro3d::GENERIC_WRITE)
        && !HeldCount::charge_file(static_cast<std::uint64_t>(std::max(file->get_length(), 0)), name.GetString())) {
        file->release();
        return nullptr;
    }
    return file;
}

}

yarro3d::ifile* rmResourceLibrary::open(const char* name)
{
    return open_file(CComString(name ? name : ""));
}

yarro3d::ifile* rmResourceLibrary::open_for_writing(const char* name, int)
{
    return open_file_for_writing(CComString(name ? name : ""));
}

yarro3d::ifile* rmResourceLibrary::open_in_memory(const char* name)
{
    return open_file_in_memory(CComString(name ? name : ""));
}

void rmResourceLibrary::close(yarro3d::ifile* file)
{
    close_file(file);
}

yarro3d::ifile* rmResourceLibrary::open_file(CComString name)
{
    return opened<rmResourceStreamFile>(name, 0, yarro3d::GENERIC_READ);
}

yarro3d::ifile* rmResourceLibrary::open_file_for_writing(CComString name)
{
    return opened<rmResourceStreamFile>(name, 0x300, yarro3d::GENERIC_WRITE);
}

yarro3d::ifile* rmResourceLibrary::open_file_in_memory(CComString name)
{
    return opened<rmResourceMemoryFile>(name, 0, yarro3d::GENERIC_READ);
}

void rmResourceLibrary::close_file(yarro3d::ifile* file)
{
    if (file)
        file->release();
}

}
