// Loads scormproxy by file name the way a program that does not link it
// would, starts a session on a records file, sets one value and unloads the
// library again. Usage: scormproxy_unload_probe <libscormproxy.so> <records file>
// Exit status: 0 when the library is gone after dlclose, 1 when it stays
// loaded, 2 and above when it could not be used.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <libscormproxy.so> <records file>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto connect = reinterpret_cast<bool (*)(const wchar_t*)>(dlsym(library, "scorm_fileConnect"));
    auto initialize = reinterpret_cast<bool (*)(const wchar_t*)>(dlsym(library, "scorm_initialize"));
    auto setValue = reinterpret_cast<bool (*)(const wchar_t*, const wchar_t*)>(dlsym(library, "scorm_setValue"));
    if (!connect || !initialize || !setValue) {
        std::fprintf(stderr, "the library lacks its exports\n");
        return 4;
    }
    const std::wstring path(argv[2], argv[2] + std::strlen(argv[2]));
    if (!connect(path.c_str()) || !initialize(L"m|t") || !setValue(L"cmi.score.raw", L"3")) {
        std::fprintf(stderr, "the records file could not be used\n");
        return 5;
    }
    dlclose(library);
    return dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) ? 1 : 0;
}
