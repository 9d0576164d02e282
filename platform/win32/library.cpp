/*
 * Maps the Windows module functions onto the dynamic linker. A module handle is the page-aligned
 * address of an object's first loaded segment, and it is turned back into an object by walking the
 * linker's list with find_object. Loading goes through resolve and load, lookups through object_at
 * or object_named, and open_loaded reopens an object that is already present. References given to
 * callers are counted in g_loaded under g_lock, one count for one dlopen, so that FreeLibrary can
 * pair them with dlclose. Failures set the Windows error code, and load and symbol failures also
 * leave text in the per-thread t_error.
 */
#include "platform/win32/library.h"

#include "platform/win32/text.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Snapshot of one loaded object, copied out during the walk so that it can be used after
// dl_iterate_phdr returns.
struct ObjectInfo {
    std::uintptr_t base = 0;
    std::string path;
};

// References taken through LoadLibrary and GetModuleHandleEx, by module base.
struct Loaded {
    void* handle = nullptr;
    long references = 0;
};

// Guards g_loaded only. It is not recursive, so it must not be held across dlopen or dlclose,
// which run library code that may call back into these functions.
std::mutex g_lock;
std::map<std::uintptr_t, Loaded> g_loaded;
std::atomic<UINT> g_error_mode { 0 };
// Replaced by a later failure but not cleared by a success.
thread_local std::string t_error;

// readlink writes no terminating NUL, so the string is built from the returned length. Linux
// appends " (deleted)" to the link when the running file has been removed or replaced:
// "/opt/app/run (deleted)" becomes "/opt/app/run".
std::string program_path()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted))
        path.erase(path.size() - deleted.size());
    return path;
}

// Keeps the trailing slash, so a file name can be appended directly: "/opt/app/run" gives
// "/opt/app/". A path without a slash gives an empty string, which resolve skips.
std::string folder_of(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// dlpi_addr is the offset added to the file's addresses, not the load address itself. A program
// linked at a fixed address has offset 0 and a lowest segment at, say, 0x400040; with 4096-byte
// pages the mask gives 0x400000. The result is 0 when nothing is loadable, a value object_at
// refuses as a handle.
std::uintptr_t base_of(const dl_phdr_info& info)
{
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<std::uintptr_t>(lowest, info.dlpi_phdr[i].p_vaddr);
    if (lowest == UINTPTR_MAX)
        return 0;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return (info.dlpi_addr + lowest) & ~(page - 1);
}

// The linker reports the program with an empty name, so its path comes from program_path instead.
ObjectInfo describe(const dl_phdr_info& info, bool first)
{
    ObjectInfo object;
    object.base = base_of(info);
    if (first || !info.dlpi_name || !*info.dlpi_name)
        object.path = program_path();
    else
        object.path = win32::detail::absolute_path(info.dlpi_name);
    return object;
}

// Walks the loaded objects (the program first) until visit returns true.
template <typename Visit>
std::optional<ObjectInfo> find_object(Visit visit)
{
    struct State {
        Visit* visit;
        std::optional<ObjectInfo> found;
        bool first = true;
    } state { &visit, std::nullopt };
    // dl_iterate_phdr takes a plain function pointer, so the visitor and the result travel through
    // the State pointer. Returning 1 ends the walk, and the program is recognised by being the
    // first object reported.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* state = static_cast<State*>(data);
            bool first = state->first;
            state->first = false;
            if (!(*state->visit)(*info, first))
                return 0;
            state->found = describe(*info, first);
            return 1;
        },
        &state);
    return state.found;
}

std::optional<ObjectInfo> object_containing(std::uintptr_t address)
{
    return find_object([address](const dl_phdr_info& info, bool) {
        for (int i = 0; i < info.dlpi_phnum; ++i) {
            const auto& segment = info.dlpi_phdr[i];
            std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
            // The range is half open and uses the size in memory, not in the file, so addresses in
            // zero-initialised data also count as inside the object.
            if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz)
                return true;
        }
        return false;
    });
}

// Finds the object by comparing computed bases, so a stale or invented handle yields nothing
// instead of being dereferenced.
std::optional<ObjectInfo> object_at(HMODULE module)
{
    auto base = reinterpret_cast<std::uintptr_t>(module);
    if (!base)
        return std::nullopt;
    return find_object([base](const dl_phdr_info& info, bool) { return base_of(info) == base; });
}

std::optional<ObjectInfo> program_object()
{
    return find_object([](const dl_phdr_info&, bool first) { return first; });
}

std::optional<ObjectInfo> object_of_handle(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return std::nullopt;
    // The link map holds the load offset, which is not the base used as a handle. The address of
    // the dynamic section lies inside the object, so it serves to find the object and its base.
    return object_containing(reinterpret_cast<std::uintptr_t>(map->l_ld));
}

HMODULE as_module(std::uintptr_t base)
{
    return reinterpret_cast<HMODULE>(base);
}

// dlerror forgets its message once read, so it is read once and kept. It must be called right
// after the failure, before another dl call changes the message.
void note_dl_error()
{
    const char* message = dlerror();
    t_error = message ? message : "";
}

// Follows symbolic links, so a link to a regular file is accepted while a folder is not.
bool is_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path to hand to the dynamic linker; empty when no file can be meant.
std::string resolve(std::string_view name)
{
    std::string path = win32::detail::slashes(name);
    if (path.find('/') != std::string::npos) {
        path = win32::detail::absolute_path(path);
        return is_file(path) ? path : std::string();
    }
    // The name "x" is a dummy: made absolute and cut after the last slash, it leaves the current
    // folder.
    for (const std::string& folder : { folder_of(program_path()), folder_of(win32::detail::absolute_path("x")) }) {
        if (folder.empty())
            continue;
        std::string candidate = folder + path;
        if (is_file(candidate))
            return candidate;
    }
    return path; // the dynamic linker's own search
}

HMODULE load(const char* name, HANDLE file, DWORD flags)
{
    // A null name is reported as a missing module whatever the other arguments are. The altered
    // search path flag is accepted but changes nothing in the load.
    if (!name || file || (flags & ~LOAD_WITH_ALTERED_SEARCH_PATH)) {
        SetLastError(name ? ERROR_INVALID_PARAMETER : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = *name ? resolve(name) : std::string();
    if (path.empty()) {
        t_error = std::string(name) + ": no such file";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        note_dl_error();
        // A bare name means the linker's own search failed. With a full path the file was already
        // found by resolve, so the "cannot open" text usually concerns a library it depends on;
        // that too is reported as a missing module, and other failures as a bad format.
        bool missing = path.find('/') == std::string::npos
            || t_error.find("cannot open shared object file") != std::string::npos;
        SetLastError(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto object = object_of_handle(handle);
    if (!object) {
        dlclose(handle);
        t_error = path + ": not a loaded object";
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // The lock is taken only after dlopen, whose constructors may load more libraries. Loading the
    // same library twice gives one entry with two references: two FreeLibrary calls remove it and
    // a third fails with ERROR_INVALID_HANDLE.
    std::lock_guard guard(g_lock);
    Loaded& loaded = g_loaded[object->base];
    loaded.handle = handle;
    ++loaded.references;
    return as_module(object->base);
}

// A handle of the dynamic linker for a loaded object, with a reference that
// the caller drops with dlclose; null when the object is no longer loaded.
void* open_loaded(const ObjectInfo& object, int extra_flags = 0)
{
    auto program = program_object();
    // A null name is how dlopen is asked for the program itself. The extra flags are left out
    // there, since the program is not unloaded while it runs.
    if (program && program->base == object.base)
        return dlopen(nullptr, RTLD_NOW);
    // RTLD_NOLOAD makes this fail instead of loading the file again if the object has gone in the
    // meantime.
    return dlopen(object.path.c_str(), RTLD_NOW | RTLD_NOLOAD | extra_flags);
}

// A name with a folder is compared with the whole absolute path, a bare one with the last path
// component. The match is exact: case counts and no extension is added, so "plugin" does not find
// "plugin.so".
std::optional<ObjectInfo> object_named(const std::string& wanted)
{
    std::string name = win32::detail::slashes(wanted);
    bool full = name.find('/') != std::string::npos;
    if (full)
        name = win32::detail::absolute_path(name);
    return find_object([&](const dl_phdr_info& info, bool first) {
        ObjectInfo object = describe(info, first);
        if (full)
            return object.path == name;
        auto slash = object.path.rfind('/');
        return object.path.substr(slash == std::string::npos ? 0 : slash + 1) == name;
    });
}

// Shared by the four GetModuleHandle functions. The meaning of name depends on the flags and on
// wide: an address, a wide string or a narrow one. The result is cleared first and written last,
// so a caller sees null after any failure.
BOOL module_handle_ex(DWORD flags, const void* name, bool wide, HMODULE* module)
{
    if (module)
        *module = nullptr;
    constexpr DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT
        | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!module || (flags & ~known)
        || ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<ObjectInfo> object;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
        object = object_containing(reinterpret_cast<std::uintptr_t>(name));
    else if (!name)
        object = program_object();
    else
        object = object_named(wide ? win32::detail::narrow(static_cast<const wchar_t*>(name))
                                   : std::string(static_cast<const char*>(name)));
    if (!object) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        bool pin = flags & GET_MODULE_HANDLE_EX_FLAG_PIN;
        void* handle = open_loaded(*object, pin ? RTLD_NODELETE : 0);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        // RTLD_NODELETE has already marked the object as permanent, so the handle can be closed at
        // once. No entry is made in g_loaded, and a pin therefore gives FreeLibrary nothing to
        // release.
        if (pin) {
            dlclose(handle);
        } else {
            std::lock_guard guard(g_lock);
            Loaded& loaded = g_loaded[object->base];
            loaded.handle = handle;
            ++loaded.references;
        }
    }
    *module = as_module(object->base);
    return TRUE;
}

template <typename Char>
DWORD module_file_name(HMODULE module, Char* buffer, DWORD size)
{
    auto object = module ? object_at(module) : program_object();
    if (!object) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if constexpr (sizeof(Char) == 1)
        return win32::detail::copy_truncated(object->path, buffer, size);
    else
        return win32::detail::copy_truncated(win32::detail::widen(object->path), buffer, size);
}

}

extern "C" HMODULE LoadLibraryA(LPCSTR file_name)
{
    return load(file_name, nullptr, 0);
}

extern "C" HMODULE LoadLibraryW(LPCWSTR file_name)
{
    return LoadLibraryExW(file_name, nullptr, 0);
}

extern "C" HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags)
{
    return load(file_name, file, flags);
}

extern "C" HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags)
{
    if (!file_name)
        return load(nullptr, file, flags);
    // The narrowed string is a temporary that lives until load returns, which is long enough
    // because load does not keep the pointer.
    return load(win32::detail::narrow(file_name).c_str(), file, flags);
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    auto object = object_at(module);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Windows callers pass an ordinal as a small integer in place of the pointer, for example 17
    // as address 0x11. Such values, null included, must be refused before dlsym reads them as a
    // string.
    if (reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF) {
        t_error = "lookup by ordinal is not supported";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* handle = open_loaded(*object);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Discards an older message, so that the text noted below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol)
        note_dl_error();
    // Gives back the temporary reference from open_loaded, which was needed only for dlsym and is
    // not counted in g_loaded.
    dlclose(handle);
    // dlsym also searches the module's dependencies; an export of this module
    // must lie inside it.
    if (symbol) {
        auto owner = object_containing(reinterpret_cast<std::uintptr_t>(symbol));
        if (!owner || owner->base != object->base) {
            t_error = std::string(name) + ": not exported by " + object->path;
            symbol = nullptr;
        }
    }
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

// Accepts only handles with a counted reference; one obtained from GetModuleHandle alone is
// refused. The entry goes with its last count, while the linker handle is closed on each
// successful call to match the dlopen that produced it.
extern "C" BOOL FreeLibrary(HMODULE module)
{
    void* handle = nullptr;
    {
        std::lock_guard guard(g_lock);
        auto it = g_loaded.find(reinterpret_cast<std::uintptr_t>(module));
        if (it == g_loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = it->second.handle;
        if (--it->second.references == 0)
            g_loaded.erase(it);
    }
    // Outside the lock: the library's destructors may load or free libraries.
    dlclose(handle);
    return TRUE;
}

extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    return module_file_name(module, buffer, size);
}

extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    return module_file_name(module, buffer, size);
}

extern "C" HMODULE GetModuleHandleA(LPCSTR name)
{
    HMODULE module = nullptr;
    module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, false, &module);
    return module;
}

extern "C" HMODULE GetModuleHandleW(LPCWSTR name)
{
    HMODULE module = nullptr;
    module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, true, &module);
    return module;
}

extern "C" BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module)
{
    return module_handle_ex(flags, name, false, module);
}

extern "C" BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module)
{
    return module_handle_ex(flags, name, true, module);
}

extern "C" UINT SetErrorMode(UINT mode)
{
    // The exchange stores the new mode and fetches the previous one in a single step, so
    // concurrent callers each get the value they replaced.
    return g_error_mode.exchange(mode);
}

extern "C" UINT GetErrorMode()
{
    return g_error_mode.load();
}

namespace win32 {

std::string last_library_error()
{
    return t_error;
}

}
