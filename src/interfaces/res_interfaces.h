#pragma once

// The resource manager's interfaces: what the player, the render manager, the
// web browser protocol and the outside scene manager call, and the optional
// resource provider of context slot 8. Their operations keep their order: the
// outside scene manager calls them by position.

#include "platform/com/oleauto.h"
#include "platform/win32/wintypes.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace kav {
class KAVModule;
class Stream;
struct find_result;
}

namespace res {

/// The manager's answer for a module or resource it cannot find.
inline constexpr HRESULT RES_E_NOT_FOUND = static_cast<HRESULT>(0xC1F40501);
/// get_stream of a stream resource that has no stream.
inline constexpr HRESULT RES_E_NO_STREAM = static_cast<HRESULT>(0xC1F40001);
/// extract_file_to_temp of a file larger than its limit.
inline constexpr HRESULT RES_E_TOO_LARGE = static_cast<HRESULT>(0xC1F40502);
/// get_resource flag: a quiet attempt that writes no log line.
inline constexpr LONG res_quiet = 0x40000000;

/// An opened resource. It belongs to one thread at a time and is destroyed
/// only through release(), never deleted by its holder.
class resIResource {
public:
    /// An input stream over the bytes, owned by the resource.
    virtual HRESULT get_stream(std::istream** out) = 0;
    /// The stream under the resource (shared); empty when there is none.
    virtual std::shared_ptr<kav::Stream> get_shared_stream() = 0;
    /// The stream under the resource, still owned by it; null when none.
    virtual HRESULT get_raw_stream(kav::Stream** out) = 0;
    /// Reads up to count bytes; the count read, 0 at the end.
    virtual LONG read(void* buffer, LONG count) = 0;
    virtual LONG write(const void* buffer, LONG count) = 0;
    /// Moves the read position to an absolute position.
    virtual bool seek(LONG position, LONG unused) = 0;
    virtual LONG tell() = 0;
    virtual LONG size() = 0;
    /// Destroys the resource.
    virtual void release() = 0;
    /// The text the resource was opened with.
    virtual const wchar_t* name() = 0;

protected:
    ~resIResource() = default;
};

class SearchHandle;

/// Resolves module references and "kav-module" URLs to resources through the
/// storage plug-ins. Its operations are serialised: any thread may call them.
/// Results of type HRESULT are 0 on success.
class resIResourceManager {
public:
    virtual void set_repository_base(const wchar_t* folder) = 0;
    virtual HRESULT get_resource(const wchar_t* reference, resIResource** out, LONG flags) = 0;
    /// A stream resource over a plain path (created or emptied, writable) or
    /// a file URL (read-only); always 0, the resource may have no stream.
    virtual HRESULT open_file(const wchar_t* path, resIResource** out) = 0;
    virtual bool exists(const wchar_t* reference) = 0;
    virtual bool is_module(const wchar_t* reference) = 0;
    /// The normalised URL in a new BSTR that the caller frees.
    virtual BSTR resolve_bstr(const wchar_t* reference) = 0;
    virtual HRESULT reserved6() = 0;
    virtual bool set_module_base(const wchar_t* url) = 0;
    virtual bool open_module(const wchar_t* reference) = 0;
    virtual bool set_ui_base(const wchar_t* url) = 0;
    virtual HRESULT register_alias(const wchar_t* alias, const wchar_t* module, const wchar_t* target) = 0;
    virtual HRESULT open_manifest(resIResource** out, const wchar_t* url) = 0;
    virtual HRESULT open_tech_data(resIResource** out, const wchar_t* url) = 0;
    virtual HRESULT reserved13(LONG, LONG) = 0;
    /// Keeps the module of a "kav-module" URL open; out (optional) receives it.
    virtual HRESULT lock_module(const wchar_t* url, const wchar_t* alias, kav::KAVModule** out) = 0;
    virtual HRESULT unlock_module(const wchar_t* url, LONG unused) = 0;
    virtual HRESULT reserved16(LONG, LONG) = 0;
    virtual HRESULT reserved17(LONG) = 0;
    virtual HRESULT reserved18(LONG) = 0;
    /// Writes the normalised URL into buffer (length characters), NUL-ended
    /// within the length.
    virtual void resolve(const wchar_t* reference, wchar_t* buffer, int length) = 0;
    /// Copies a resource, or a whole module, into the shared temporary
    /// storage; a key from 28 upwards, or a failure code.
    virtual LONG extract_to_temp(const wchar_t* url, const wchar_t* name) = 0;
    virtual void remove_temp(LONG key) = 0;
    /// "file://" and the path of the copy; empty for an unknown key.
    virtual std::wstring get_temp_url(LONG key) = 0;
    virtual SearchHandle* create_search(const wchar_t* query, LONG mode) = 0;
    virtual void free_search(SearchHandle* handle) = 0;
    virtual const kav::find_result* next_search(SearchHandle* handle) = 0;
    virtual const kav::find_result* reset_search(SearchHandle* handle) = 0;
    virtual HRESULT add_additional_repository(const wchar_t* name, const wchar_t* folder) = 0;
    virtual HRESULT remove_additional_repository(const wchar_t* name, const wchar_t* folder) = 0;
    virtual HRESULT clear_additional_repository_list() = 0;
    virtual HRESULT reset_temp_storage() = 0;
    virtual HRESULT clear_temp() = 0;
    /// The module a "kav-module" URL names (the current base for null).
    virtual std::shared_ptr<kav::KAVModule> get_module(const wchar_t* url) = 0;
    virtual ~resIResourceManager() = default;
    /// As extract_to_temp with a null name, for one file of a module
    /// ("kav-module" URL) that must not be larger than limit bytes: a file
    /// whose declared size is larger is not copied, and a copy whose bytes
    /// pass the limit stops before writing them and is removed, each with a
    /// trace line naming the module (RES_E_TOO_LARGE). Any other URL, or a
    /// folder: RES_E_NOT_FOUND.
    virtual LONG extract_file_to_temp(const wchar_t* url, std::uint64_t limit) = 0;
};

/// Bytes of module files from somewhere other than the storages; outside the
/// system. The buffers stay the provider's.
class resIResourceProvider {
public:
    /// A negative size or a null pointer: nothing.
    virtual LONG get_file_data(const wchar_t* full_path, void** data) = 0;
    virtual LONG get_manifest_data(void** data) = 0;
    virtual LONG get_tech_data(void** data) = 0;

protected:
    ~resIResourceProvider() = default;
};

}
