// kavdepot: imports module packages into the depot repository of the current
// folder (found as depot.plg finds it: ".\depot.ini", the registry, the
// program's folder) and reads each module back, printing what it found.
//
//   kavdepot package.kav...
//   kavdepot --help
//
// It loads "Plugins/depot.plg" beside the program, as the desktop tools do.
// Exit status: 0 when every package was imported and read back, 1 otherwise.

#include "platform/win32/library.h"
#include "src/identifier.h"
#include "src/metadata.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

std::string program_folder()
{
    char path[4096] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string program(path, length < sizeof(path) ? length : 0);
    return program.substr(0, program.find_last_of('/') + 1);
}

std::string text(const std::wstring& wide)
{
    return kav::to_utf8(wide);
}

std::uint64_t entry_size(kav::KAVModule& module, const wchar_t* path)
{
    std::shared_ptr<kav::Stream> stream = module.open_stream(path);
    return stream ? stream->size() : 0;
}

std::string first_bytes(kav::KAVModule& module, const wchar_t* path, std::size_t count)
{
    std::string bytes(count, '\0');
    std::shared_ptr<kav::Stream> stream = module.open_stream(path);
    bytes.resize(stream ? stream->read(bytes.data(), count) : 0);
    return bytes;
}

/// Prints every title the repository's search records give for id.
void print_titles(kav::KAVModuleManager& storage, const kav::Identifier& id)
{
    void* search = storage.open_find(L"", 0);
    for (const kav::find_result* hit = storage.first_find(search); hit; hit = storage.next_find(search)) {
        bool same = false;
        for (const wchar_t* const* const* item = hit->identifiers; *item; ++item)
            same = same || (id.entry == (*item)[0] && id.catalog == (*item)[1]);
        for (const wchar_t* const* const* title = hit->titles; same && title && *title; ++title)
            std::printf("  title [%s]: %s\n", text((*title)[0]).c_str(), text((*title)[1]).c_str());
    }
    storage.close_find(search);
}

bool import_and_show(kav::KAVModuleManager& storage, const char* package)
{
    char id_text[260] = {};
    long result = storage.put_module(package, id_text, sizeof(id_text));
    if (result != 0) {
        std::printf("%s: not imported (%ld)\n", package, result);
        return false;
    }
    std::printf("%s: imported as %s, %s\n", package, id_text,
        storage.check_module_status(id_text) == 0 ? "stored" : "missing");

    std::wstring wide_id = kav::from_utf8(id_text);
    kav::Identifier id { wide_id.substr(0, wide_id.find(L':')), wide_id.substr(wide_id.find(L':') + 1) };
    std::shared_ptr<kav::KAVModule> module = storage.open_module(&id);
    if (!module || !module->metadata()) {
        std::printf("  cannot be read back\n");
        return false;
    }
    for (const kav::Identifier* each = module->metadata()->get_all_id(); each && !each->empty(); ++each)
        std::printf("  identifier: %s\n", text(each->text()).c_str());
    print_titles(storage, id);
    const char** requires_ = module->get_relations(0);
    std::printf("  requires: %s\n", requires_ && *requires_ ? "" : "nothing");
    for (const char** item = requires_; item && *item; ++item)
        std::printf("    %s\n", *item);
    std::printf("  organizations: %s\n", module->get_organizations() ? "present" : "none");
    std::printf("  technical data: %llu bytes\n",
        static_cast<unsigned long long>(entry_size(*module, L"META-INF/tech-data.xml")));
    for (const wchar_t* path : { L"scene.xml", L"images/lens.png", L"images/rainbow.jpg" }) {
        // Entries the package does not hold are not listed.
        if (!module->open_stream(path))
            continue;
        std::string head = first_bytes(*module, path, 4);
        const char* kind = head.rfind("\x89PNG", 0) == 0 ? "PNG image"
            : head.rfind("\xFF\xD8\xFF", 0) == 0        ? "JPEG image"
            : head.rfind("<?xm", 0) == 0                ? "XML"
                                                        : "data";
        std::printf("  %s: %llu bytes, %s\n", text(path).c_str(),
            static_cast<unsigned long long>(entry_size(*module, path)), kind);
    }
    return true;
}

constexpr char usage[] = "usage: kavdepot package.kav...\n"
                         "Imports the module packages into the local storage's repository (the one that depot.ini of\n"
                         "the current folder names, else the registry's) and reads each module back, printing what it\n"
                         "found. Exit status: 0 when every package was imported and read back, 1 otherwise, 2 without\n"
                         "a package.\n";

}

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string plugin = program_folder() + "Plugins/depot.plg";
    HMODULE library = LoadLibraryA(plugin.c_str());
    if (!library) {
        std::fprintf(stderr, "kavdepot: %s does not load: %s\n", plugin.c_str(), win32::last_library_error().c_str());
        return 1;
    }
    auto info = reinterpret_cast<get_kav_plugin_info_fn>(GetProcAddress(library, "get_kav_plugin_info"));
    auto open_storage = reinterpret_cast<open_storage_fn>(GetProcAddress(library, "open_storage"));
    if (!info || !info() || !(info()->kind & kav_plugin_kind_storage) || !open_storage) {
        std::fprintf(stderr, "kavdepot: %s is no storage plug-in\n", plugin.c_str());
        FreeLibrary(library);
        return 1;
    }
    bool all = true;
    {
        std::unique_ptr<kav::KAVModuleManager> storage(open_storage(nullptr, nullptr));
        if (!storage) {
            std::fprintf(stderr, "kavdepot: no storage\n");
            all = false;
        }
        for (int i = 1; storage && i < argc; ++i)
            all = import_and_show(*storage, argv[i]) && all;
    }
    FreeLibrary(library);
    return all ? 0 : 1;
}
