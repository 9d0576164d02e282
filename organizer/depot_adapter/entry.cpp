// The exports of KAV_DEPOT_DLL, each behind one error boundary: no exception
// of the storage crosses into the host. Where a storage's exception would
// otherwise reach the caller, a code result answers -3, a byte count or size 0
// (nothing was read or written), and anything else its bad-handle result.
#define KAV_ORGANIZER_DECLARE_EXPORTS
#include "organizer/depot_adapter/depot_adapter.h"

#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"

using depot_adapter::adapter;

namespace {

constexpr std::uint64_t kAllBits = ~std::uint64_t(0);

template<typename Result, typename Body>
Result guarded(Result on_exception, Body body)
{
    try {
        return body();
    } catch (...) {
        return on_exception;
    }
}

/// A stream operation: the bad-handle result without calling anything, else
/// the stream's own answer.
template<typename Result, typename Body>
Result on_stream(std::int32_t handle, Result bad_handle, Result on_exception, Body body)
{
    return guarded(on_exception, [&] {
        kav::Stream* stream = adapter().stream(handle);
        return stream ? body(*stream) : bad_handle;
    });
}

kav::seek_origin origin_of(std::int32_t origin)
{
    return static_cast<kav::seek_origin>(origin);
}

}

std::int32_t get_kav_plugin_type()
{
    return PLUGIN_TYPE_LOCAL_STORAGE;
}

void* init_plugin(void* host, host_set_option_fn, host_get_option_fn, host_translate_fn translate)
{
    adapter().init(host, translate);
    return host;
}

void deinit_plugin()
{
}

std::int32_t create_option_dialog()
{
    return -1;
}

void end_option_dialog()
{
}

std::int32_t get_short_plugin_name(std::uint32_t lcid, wchar_t* buffer, std::int32_t size)
{
    return guarded<std::int32_t>(2, [&] { return adapter().name(false, lcid, buffer, size); });
}

std::int32_t get_long_plugin_name(std::uint32_t lcid, wchar_t* buffer, std::int32_t size)
{
    return guarded<std::int32_t>(2, [&] { return adapter().name(true, lcid, buffer, size); });
}

plugin_bool link_storage(const wchar_t* folder)
{
    return guarded<plugin_bool>(0, [&] { return adapter().link(folder); });
}

plugin_bool unlink_storage()
{
    return guarded<plugin_bool>(0, [&] { return adapter().unlink(); });
}

std::int32_t storage_open(const char* path, std::int32_t flags)
{
    return guarded<std::int32_t>(-1, [&] { return adapter().storage_open(path, flags); });
}

plugin_bool storage_close(std::int32_t storage)
{
    return guarded<plugin_bool>(0, [&] { return adapter().storage_close(storage); });
}

std::int32_t storage_put_module(std::int32_t storage, const char* package, char* identifier, std::int32_t size)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModuleManager* found = adapter().storage(storage);
        return found ? static_cast<std::int32_t>(found->put_module(package, identifier, size)) : -1;
    });
}

std::int32_t storage_del_module(std::int32_t storage, const wchar_t* identifier)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModuleManager* found = adapter().storage(storage);
        return found ? static_cast<std::int32_t>(found->del_module(identifier)) : -1;
    });
}

std::int32_t storage_check_module_status(std::int32_t storage, const char* identifier)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModuleManager* found = adapter().storage(storage);
        return found ? static_cast<std::int32_t>(found->check_module_status(identifier)) : -1;
    });
}

std::int32_t module_open(std::int32_t storage, const module_key* key)
{
    return guarded<std::int32_t>(-3, [&] { return adapter().module_open(storage, key); });
}

plugin_bool module_close(std::int32_t module)
{
    return guarded<plugin_bool>(0, [&] { return adapter().module_close(module); });
}

std::int32_t module_get_status(std::int32_t module)
{
    return guarded<std::int32_t>(0, [&] {
        kav::KAVModule* found = adapter().module(module);
        return found ? static_cast<std::int32_t>(found->get_status()) : 0;
    });
}

plugin_bool module_get_identifier(std::int32_t module, module_identifier_out* out, std::int32_t index)
{
    return guarded<plugin_bool>(0, [&] { return adapter().module_get_identifier(module, out, index); });
}

std::int32_t module_extract(std::int32_t module, const wchar_t* source, const wchar_t* destination)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModule* found = adapter().module(module);
        return found ? static_cast<std::int32_t>(found->extract(source, destination)) : -1;
    });
}

std::int32_t module_insert_file(std::int32_t module, const wchar_t* file, const wchar_t* path)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModule* found = adapter().module(module);
        return found ? static_cast<std::int32_t>(found->insert_file(file, path)) : -1;
    });
}

std::int32_t module_open_metadata(std::int32_t module)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModule* found = adapter().module(module);
        return found ? adapter().add_stream(module, found->open_metadata()) : -1;
    });
}

std::int32_t module_open_tech_data(std::int32_t module)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModule* found = adapter().module(module);
        std::int32_t stream = found ? adapter().add_stream(module, found->open_tech_data()) : -1;
        return stream < 0 ? -3 : stream;
    });
}

std::int32_t module_open_stream(std::int32_t module, const wchar_t* name)
{
    return guarded<std::int32_t>(-3, [&] {
        kav::KAVModule* found = adapter().module(module);
        return found ? adapter().add_stream(module, found->open_stream(name)) : -1;
    });
}

std::int32_t query_create(std::int32_t storage, const wchar_t* search, std::int32_t mode, const wchar_t* language)
{
    return guarded<std::int32_t>(-3, [&] { return adapter().query_create(storage, search, mode, language); });
}

plugin_bool query_free(std::int32_t query)
{
    return guarded<plugin_bool>(0, [&] { return adapter().query_free(query); });
}

std::int32_t query_count(std::int32_t query)
{
    return guarded<std::int32_t>(-1, [&] { return adapter().query_count(query); });
}

std::int32_t query_get_element(std::int32_t query, std::int32_t index, query_element* element)
{
    return guarded<std::int32_t>(-1, [&] { return adapter().query_get_element(query, index, element); });
}

plugin_bool stream_close(std::int32_t stream)
{
    return guarded<plugin_bool>(0, [&] { return adapter().stream_close(stream); });
}

char stream_read_byte(std::int32_t stream)
{
    return on_stream<char>(stream, char(-1), char(-1), [](kav::Stream& s) { return s.read_byte(); });
}

std::int16_t stream_read_word(std::int32_t stream)
{
    return on_stream<std::int16_t>(stream, -1, -1, [](kav::Stream& s) { return s.read_word(); });
}

std::int32_t stream_read_dword(std::int32_t stream)
{
    return on_stream<std::int32_t>(stream, -1, -1, [](kav::Stream& s) { return s.read_dword(); });
}

std::int64_t stream_read_qword(std::int32_t stream)
{
    return on_stream<std::int64_t>(stream, -1, -1, [](kav::Stream& s) { return s.read_qword(); });
}

std::uint64_t stream_read(std::int32_t stream, void* buffer, std::uint64_t count)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.read(buffer, count); });
}

std::int64_t stream_rseek(std::int32_t stream, std::int64_t offset, std::int32_t origin)
{
    return on_stream<std::int64_t>(stream, -1, -1, [&](kav::Stream& s) { return s.rseek(offset, origin_of(origin)); });
}

std::uint64_t stream_write_byte(std::int32_t stream, char value)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.write_byte(value); });
}

std::uint64_t stream_write_word(std::int32_t stream, std::int16_t value)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.write_word(value); });
}

std::uint64_t stream_write_dword(std::int32_t stream, std::int32_t value)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.write_dword(value); });
}

std::uint64_t stream_write_qword(std::int32_t stream, std::int64_t value)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.write_qword(value); });
}

std::uint64_t stream_write(std::int32_t stream, const void* buffer, std::uint64_t count)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.write(buffer, count); });
}

std::int64_t stream_wseek(std::int32_t stream, std::int64_t offset, std::int32_t origin)
{
    return on_stream<std::int64_t>(stream, -1, -1, [&](kav::Stream& s) { return s.wseek(offset, origin_of(origin)); });
}

std::uint64_t stream_size(std::int32_t stream)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [](kav::Stream& s) { return s.size(); });
}

std::uint64_t stream_resize(std::int32_t stream, std::uint64_t size)
{
    return on_stream<std::uint64_t>(stream, kAllBits, 0, [&](kav::Stream& s) { return s.resize(size); });
}

void stream_reserve(std::int32_t stream, std::uint64_t size)
{
    guarded<int>(0, [&] {
        if (kav::Stream* found = adapter().stream(stream))
            found->reserve(size);
        return 0;
    });
}
