// Every export of an organizer plug-in: KAV_ORGANIZER_EXPORT(name, result, parameters).
// Expanded where a list of the exports is needed; no include guard on purpose.
// The records and callback types are those of organizer/plugin_interface.h.

// Type, read before the rest.
KAV_ORGANIZER_EXPORT(get_kav_plugin_type, std::int32_t, ())

// Common to every plug-in.
KAV_ORGANIZER_EXPORT(init_plugin, void*,
    (void* host, host_set_option_fn set_option, host_get_option_fn get_option, host_translate_fn translate))
KAV_ORGANIZER_EXPORT(deinit_plugin, void, ())
KAV_ORGANIZER_EXPORT(create_option_dialog, std::int32_t, ())
KAV_ORGANIZER_EXPORT(end_option_dialog, void, ())
KAV_ORGANIZER_EXPORT(get_short_plugin_name, std::int32_t, (std::uint32_t lcid, wchar_t* buffer, std::int32_t size))
KAV_ORGANIZER_EXPORT(get_long_plugin_name, std::int32_t, (std::uint32_t lcid, wchar_t* buffer, std::int32_t size))

// Local storage.
KAV_ORGANIZER_EXPORT(link_storage, plugin_bool, (const wchar_t* folder))
KAV_ORGANIZER_EXPORT(unlink_storage, plugin_bool, ())
KAV_ORGANIZER_EXPORT(storage_open, std::int32_t, (const char* path, std::int32_t flags))
KAV_ORGANIZER_EXPORT(storage_close, plugin_bool, (std::int32_t storage))
KAV_ORGANIZER_EXPORT(storage_put_module, std::int32_t,
    (std::int32_t storage, const char* package, char* identifier, std::int32_t size))
KAV_ORGANIZER_EXPORT(storage_del_module, std::int32_t, (std::int32_t storage, const wchar_t* identifier))
KAV_ORGANIZER_EXPORT(storage_check_module_status, std::int32_t, (std::int32_t storage, const char* identifier))
KAV_ORGANIZER_EXPORT(module_open, std::int32_t, (std::int32_t storage, const module_key* key))
KAV_ORGANIZER_EXPORT(module_close, plugin_bool, (std::int32_t module))
KAV_ORGANIZER_EXPORT(module_get_status, std::int32_t, (std::int32_t module))
KAV_ORGANIZER_EXPORT(module_get_identifier, plugin_bool,
    (std::int32_t module, module_identifier_out* out, std::int32_t index))
KAV_ORGANIZER_EXPORT(module_extract, std::int32_t,
    (std::int32_t module, const wchar_t* source, const wchar_t* destination))
KAV_ORGANIZER_EXPORT(module_insert_file, std::int32_t, (std::int32_t module, const wchar_t* file, const wchar_t* path))
KAV_ORGANIZER_EXPORT(module_open_metadata, std::int32_t, (std::int32_t module))
KAV_ORGANIZER_EXPORT(module_open_tech_data, std::int32_t, (std::int32_t module))
KAV_ORGANIZER_EXPORT(module_open_stream, std::int32_t, (std::int32_t module, const wchar_t* name))
KAV_ORGANIZER_EXPORT(query_create, std::int32_t,
    (std::int32_t storage, const wchar_t* search, std::int32_t mode, const wchar_t* language))
KAV_ORGANIZER_EXPORT(query_free, plugin_bool, (std::int32_t query))
KAV_ORGANIZER_EXPORT(query_count, std::int32_t, (std::int32_t query))
KAV_ORGANIZER_EXPORT(query_get_element, std::int32_t, (std::int32_t query, std::int32_t index, query_element* element))
KAV_ORGANIZER_EXPORT(stream_close, plugin_bool, (std::int32_t stream))
KAV_ORGANIZER_EXPORT(stream_read_byte, char, (std::int32_t stream))
KAV_ORGANIZER_EXPORT(stream_read_word, std::int16_t, (std::int32_t stream))
KAV_ORGANIZER_EXPORT(stream_read_dword, std::int32_t, (std::int32_t stream))
KAV_ORGANIZER_EXPORT(stream_read_qword, std::int64_t, (std::int32_t stream))
KAV_ORGANIZER_EXPORT(stream_read, std::uint64_t, (std::int32_t stream, void* buffer, std::uint64_t count))
KAV_ORGANIZER_EXPORT(stream_rseek, std::int64_t, (std::int32_t stream, std::int64_t offset, std::int32_t origin))
KAV_ORGANIZER_EXPORT(stream_write_byte, std::uint64_t, (std::int32_t stream, char value))
KAV_ORGANIZER_EXPORT(stream_write_word, std::uint64_t, (std::int32_t stream, std::int16_t value))
KAV_ORGANIZER_EXPORT(stream_write_dword, std::uint64_t, (std::int32_t stream, std::int32_t value))
KAV_ORGANIZER_EXPORT(stream_write_qword, std::uint64_t, (std::int32_t stream, std::int64_t value))
KAV_ORGANIZER_EXPORT(stream_write, std::uint64_t, (std::int32_t stream, const void* buffer, std::uint64_t count))
KAV_ORGANIZER_EXPORT(stream_wseek, std::int64_t, (std::int32_t stream, std::int64_t offset, std::int32_t origin))
KAV_ORGANIZER_EXPORT(stream_size, std::uint64_t, (std::int32_t stream))
KAV_ORGANIZER_EXPORT(stream_resize, std::uint64_t, (std::int32_t stream, std::uint64_t size))
KAV_ORGANIZER_EXPORT(stream_reserve, void, (std::int32_t stream, std::uint64_t size))

// Player access.
KAV_ORGANIZER_EXPORT(send_player_command_open, std::int32_t, (const wchar_t* identifier))
KAV_ORGANIZER_EXPORT(send_player_command_close, std::int32_t, (const wchar_t* identifier))
