// A SCORM run-time plug-in for the API object's tests, built once per name
// (KAV_TEST_SCORM_NAME); with KAV_TEST_SCORM_EMPTY its create_scorm_rte
// gives no object. Every operation answers "<name>:<operation>(<arguments>)"
// and adds that text to its call list, which GetValue("calls") returns.
// Loading, unloading, creating and deleting the object are appended with the
// plug-in's name to the file named by KAV_TEST_EVENTS, when that is set.
#include "src/plugin_info.h"
#include "src/scorm_rte_api.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// The prefix is pasted in a second macro so that an argument which is itself a macro gets expanded
// first: with KAV_TEST_SCORM_NAME defined as "a", KAV_WIDEN gives L"a", while pasting at once
// would give the token LKAV_TEST_SCORM_NAME.
#define KAV_WIDEN2(text) L##text
#define KAV_WIDEN(text) KAV_WIDEN2(text)
#define KAV_UTF16_2(text) u##text
#define KAV_UTF16(text) KAV_UTF16_2(text)

namespace {

void note(const char* event)
{
    const char* path = std::getenv("KAV_TEST_EVENTS");
    if (!path || !*path)
        return;
    std::string line = std::string(event) + " " KAV_TEST_SCORM_NAME "\n";
    // Opening with O_APPEND and writing the line in one call lets several plug-ins add to the same
    // file without overwriting each other's events.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

__attribute__((constructor)) void on_load()
{
    note("load");
}

__attribute__((destructor)) void on_unload()
{
    note("unload");
}

constexpr kav_plugin_info g_info
    = kav::make_plugin_info(u"scorm test " KAV_UTF16(KAV_TEST_SCORM_NAME), kav_plugin_kind_scorm);

// Makes a null argument visible in the answer; building a std::wstring from a null pointer would
// be undefined.
std::wstring text(const wchar_t* value)
{
    return value ? value : L"(null)";
}

class TestRte : public SCORM::KAV_SCORM_RTE_API {
public:
    TestRte() { note("create"); }
    ~TestRte() override { note("delete"); }

    const wchar_t* Initialize(const wchar_t* parameter) override { return call(L"Initialize", text(parameter)); }
    const wchar_t* Terminate(const wchar_t* parameter) override { return call(L"Terminate", text(parameter)); }
    const wchar_t* GetValue(const wchar_t* name) override
    {
        // Answered before call() is reached, so asking for the list does not add to it.
        if (text(name) == L"calls")
            return m_calls.c_str();
        return call(L"GetValue", text(name));
    }
    const wchar_t* SetValue(const wchar_t* name, const wchar_t* value) override
    {
        return call(L"SetValue", text(name) + L"," + text(value));
    }
    const wchar_t* Commit(const wchar_t* parameter) override { return call(L"Commit", text(parameter)); }
    const wchar_t* GetLastError() override { return call(L"GetLastError", L""); }
    const wchar_t* GetErrorString(std::int32_t code) override
    {
        return call(L"GetErrorString", std::to_wstring(code));
    }
    const wchar_t* GetDiagnostic(std::int32_t code) override { return call(L"GetDiagnostic", std::to_wstring(code)); }
    void extra_a(std::int32_t value) override { call(L"extra_a", std::to_wstring(value)); }
    bool extra_b(std::int32_t first, std::int32_t second) override
    {
        call(L"extra_b", std::to_wstring(first) + L"," + std::to_wstring(second));
        // The result depends on the order of the arguments, so a swapped pair shows: (1, 2) gives
        // true, (2, 1) gives false.
        return first < second;
    }
    void extra_c() override { call(L"extra_c", L""); }
    void SetModuleInfo(const wchar_t* first, const wchar_t* second) override
    {
        call(L"SetModuleInfo", text(first) + L"," + text(second));
    }

private:
    // Builds the answer and logs it. For the name "a", SetValue(L"x", L"1") returns
    // "a:SetValue(x,1)" and adds "a:SetValue(x,1);" to the list. The returned pointer refers to
    // m_answer, so it holds only until the next recorded call on this object.
    const wchar_t* call(const wchar_t* operation, const std::wstring& arguments)
    {
        m_answer = KAV_WIDEN(KAV_TEST_SCORM_NAME) L":" + std::wstring(operation) + L"(" + arguments + L")";
        m_calls += m_answer + L";";
        return m_answer.c_str();
    }

    std::wstring m_answer;
    std::wstring m_calls;
};

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

extern "C" KAV_EXPORT SCORM::KAV_SCORM_RTE_API* create_scorm_rte()
{
#ifdef KAV_TEST_SCORM_EMPTY
    note("create-empty");
    return nullptr;
#else
    // The caller receives a bare pointer and has to delete it; the "delete" event is written at
    // that moment.
    return new TestRte;
#endif
}
