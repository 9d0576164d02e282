#include "platform/com/objbase.h"

#include "platform/com/class_table.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Trivially destructible, so that it is still readable from other
// thread-local destructors while the thread ends.
struct Apartment {
    unsigned count;
    DWORD mode;
};
thread_local Apartment t_apartment {};

bool initialised()
{
    return t_apartment.count > 0;
}

int hex_value(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

/// Reads digits hex digits at text; false when one is not a hex digit.
bool read_hex(const wchar_t* text, int digits, unsigned long long& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

constexpr int guid_text_length = 38;

}

HRESULT CoInitialize(LPVOID reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD flags)
{
    constexpr DWORD known = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (flags & ~known)
        return E_INVALIDARG;
    const DWORD mode = flags & COINIT_APARTMENTTHREADED;
    Apartment& apartment = t_apartment;
    if (apartment.count > 0 && apartment.mode != mode)
        return RPC_E_CHANGED_MODE;
    apartment.mode = mode;
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (t_apartment.count > 0)
        --t_apartment.count;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (!initialised())
        return CO_E_NOTINITIALIZED;
    // Every class here is an in-process server.
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    IClassFactory* factory = com::find_class(clsid);
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    HRESULT result = factory->QueryInterface(riid, object);
    factory->Release();
    return result;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT result = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result))
        return result;
    result = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return result;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    *clsid = GUID_NULL;
    if (!text || std::wcslen(text) != guid_text_length || text[0] != L'{' || text[37] != L'}')
        return CO_E_CLASSSTRING;
    if (text[9] != L'-' || text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
        return CO_E_CLASSSTRING;
    unsigned long long data1, data2, data3, clock, node;
    if (!read_hex(text + 1, 8, data1) || !read_hex(text + 10, 4, data2) || !read_hex(text + 15, 4, data3)
        || !read_hex(text + 20, 4, clock) || !read_hex(text + 25, 12, node))
        return CO_E_CLASSSTRING;
    CLSID result;
    result.Data1 = static_cast<DWORD>(data1);
    result.Data2 = static_cast<WORD>(data2);
    result.Data3 = static_cast<WORD>(data3);
    result.Data4[0] = static_cast<BYTE>(clock >> 8);
    result.Data4[1] = static_cast<BYTE>(clock);
    for (int i = 0; i < 6; ++i)
        result.Data4[2 + i] = static_cast<BYTE>(node >> (8 * (5 - i)));
    *clsid = result;
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size)
{
    if (!buffer || size < guid_text_length + 1)
        return 0;
    std::swprintf(buffer, static_cast<std::size_t>(size),
        L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(guid.Data1),
        static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1],
        guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return guid_text_length + 1;
}

HRESULT CoCreateGuid(GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    BYTE bytes[sizeof(GUID)];
    std::size_t filled = 0;
    while (filled < sizeof(bytes)) {
        const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0 && errno != EINTR)
            return E_FAIL;
        if (got < 0)
            continue;
        filled += static_cast<std::size_t>(got);
    }
    std::memcpy(guid, bytes, sizeof(GUID));
    guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    return std::malloc(size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block)
{
    std::free(block);
}
