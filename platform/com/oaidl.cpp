#include "platform/com/oaidl.h"

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/ocidl.h"

#include <atomic>
#include <memory>

namespace {

using Type = com::TypeLibraryBuilder::Type;

struct LibraryData {
    GUID guid;
    WORD major;
    WORD minor;
    std::vector<Type> types;
};

class Library;

/// One type of a library; it holds the library, which never holds it.
class TypeInfo final : public com::UnknownImpl<ITypeInfo, IID_ITypeInfo> {
public:
    TypeInfo(Library& library, std::shared_ptr<const LibraryData> data, UINT index);

    HRESULT GetTypeAttr(TYPEATTR** attributes) override
    {
        if (!attributes)
            return E_INVALIDARG;
        *attributes = new TYPEATTR {};
        (*attributes)->guid = type().guid;
        (*attributes)->typekind = type().kind;
        (*attributes)->cFuncs = static_cast<WORD>(type().functions.size());
        (*attributes)->cImplTypes = static_cast<WORD>(type().interfaces.size());
        (*attributes)->wMajorVerNum = m_data->major;
        (*attributes)->wMinorVerNum = m_data->minor;
        return S_OK;
    }

    HRESULT GetFuncDesc(UINT index, FUNCDESC** description) override
    {
        if (!description)
            return E_INVALIDARG;
        *description = nullptr;
        if (index >= type().functions.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *description = new FUNCDESC {};
        (*description)->memid = type().functions[index].first;
        (*description)->funckind = FUNC_DISPATCH;
        (*description)->invkind = INVOKE_FUNC;
        return S_OK;
    }

    HRESULT GetNames(MEMBERID member, BSTR* names, UINT size, UINT* count) override
    {
        if (!names || !count)
            return E_INVALIDARG;
        *count = 0;
        const std::wstring* name = member_name(member);
        if (!name)
            return TYPE_E_ELEMENTNOTFOUND;
        if (size == 0)
            return S_OK;
        names[0] = SysAllocStringLen(name->data(), static_cast<UINT>(name->size()));
        *count = 1;
        return S_OK;
    }

    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* reference) override
    {
        if (!reference)
            return E_INVALIDARG;
        if (index >= type().interfaces.size())
            return TYPE_E_ELEMENTNOTFOUND;
        for (size_t i = 0; i < m_data->types.size(); ++i)
            if (m_data->types[i].guid == type().interfaces[index].first) {
                *reference = static_cast<HREFTYPE>(i + 1);
                return S_OK;
            }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetImplTypeFlags(UINT index, INT* flags) override
    {
        if (!flags)
            return E_INVALIDARG;
        if (index >= type().interfaces.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *flags = type().interfaces[index].second;
        return S_OK;
    }

    HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override
    {
        const std::wstring* found = member == MEMBERID_NIL ? &type().name : member_name(member);
        if (!found)
            return TYPE_E_ELEMENTNOTFOUND;
        if (name)
            *name = SysAllocStringLen(found->data(), static_cast<UINT>(found->size()));
        if (doc)
            *doc = nullptr;
        if (help_context)
            *help_context = 0;
        if (help_file)
            *help_file = nullptr;
        return S_OK;
    }

    HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) override;
    HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override;

    void ReleaseTypeAttr(TYPEATTR* attributes) override { delete attributes; }
    void ReleaseFuncDesc(FUNCDESC* description) override { delete description; }

private:
    ~TypeInfo() = default;

    const Type& type() const { return m_data->types[m_index]; }
    const std::wstring* member_name(MEMBERID member) const
    {
        for (const auto& [id, name] : type().functions)
            if (id == member)
                return &name;
        return nullptr;
    }

    com::ComPtr<ITypeLib> m_library;
    std::shared_ptr<const LibraryData> m_data;
    UINT m_index;
};

class Library final : public com::UnknownImpl<ITypeLib, IID_ITypeLib> {
public:
    explicit Library(std::shared_ptr<const LibraryData> data)
        : m_data(std::move(data))
    {
    }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(m_data->types.size()); }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        if (index >= m_data->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *info = new TypeInfo(*this, m_data, index);
        return S_OK;
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        for (size_t i = 0; i < m_data->types.size(); ++i)
            if (m_data->types[i].guid == guid)
                return GetTypeInfo(static_cast<UINT>(i), info);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetLibAttr(TLIBATTR** attributes) override
    {
        if (!attributes)
            return E_INVALIDARG;
        *attributes = new TLIBATTR {};
        (*attributes)->guid = m_data->guid;
        (*attributes)->wMajorVerNum = m_data->major;
        (*attributes)->wMinorVerNum = m_data->minor;
        return S_OK;
    }

    void ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }

private:
    ~Library() = default;

    std::shared_ptr<const LibraryData> m_data;
};

TypeInfo::TypeInfo(Library& library, std::shared_ptr<const LibraryData> data, UINT index)
    : m_library(&library)
    , m_data(std::move(data))
    , m_index(index)
{
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    *info = nullptr;
    if (reference == 0)
        return TYPE_E_ELEMENTNOTFOUND;
    return m_library->GetTypeInfo(reference - 1, info);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** library, UINT* index)
{
    if (!library)
        return E_INVALIDARG;
    *library = m_library.copy();
    if (index)
        *index = m_index;
    return S_OK;
}

}

namespace com {

TypeLibraryBuilder::TypeLibraryBuilder(REFGUID library, WORD major, WORD minor)
    : m_library(library)
    , m_major(major)
    , m_minor(minor)
{
}

TypeLibraryBuilder& TypeLibraryBuilder::dispinterface(REFIID iid, std::wstring name, std::vector<Function> functions)
{
    m_types.push_back({ iid, std::move(name), TKIND_DISPATCH, std::move(functions), {} });
    return *this;
}

TypeLibraryBuilder& TypeLibraryBuilder::coclass(REFCLSID clsid, std::wstring name, std::vector<Implemented> interfaces)
{
    m_types.push_back({ clsid, std::move(name), TKIND_COCLASS, {}, std::move(interfaces) });
    return *this;
}

ITypeLib* TypeLibraryBuilder::build() const
{
    return new Library(std::make_shared<const LibraryData>(LibraryData { m_library, m_major, m_minor, m_types }));
}

}

HRESULT AtlGetObjectSourceInterface(IUnknown* object, GUID* library, IID* iid, unsigned short* major,
    unsigned short* minor)
{
    if (!object || !library || !iid || !major || !minor)
        return E_POINTER;
    com::ComPtr<IProvideClassInfo> provider;
    HRESULT result = object->QueryInterface(IID_IProvideClassInfo, provider.put_void());
    if (FAILED(result))
        return result;
    com::ComPtr<ITypeInfo> coclass;
    result = provider->GetClassInfo(coclass.put());
    if (FAILED(result))
        return result;
    if (!coclass)
        return E_FAIL;
    com::ComPtr<ITypeLib> containing;
    result = coclass->GetContainingTypeLib(containing.put(), nullptr);
    if (FAILED(result))
        return result;
    TLIBATTR* library_attributes = nullptr;
    result = containing->GetLibAttr(&library_attributes);
    if (FAILED(result))
        return result;
    *library = library_attributes->guid;
    *major = library_attributes->wMajorVerNum;
    *minor = library_attributes->wMinorVerNum;
    containing->ReleaseTLibAttr(library_attributes);

    TYPEATTR* class_attributes = nullptr;
    result = coclass->GetTypeAttr(&class_attributes);
    if (FAILED(result))
        return result;
    const UINT implemented = class_attributes->cImplTypes;
    coclass->ReleaseTypeAttr(class_attributes);
    for (UINT i = 0; i < implemented; ++i) {
        INT flags = 0;
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)))
            continue;
        constexpr INT wanted = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
        if ((flags & wanted) != wanted)
            continue;
        HREFTYPE reference = 0;
        com::ComPtr<ITypeInfo> source;
        if (FAILED(coclass->GetRefTypeOfImplType(i, &reference)) || FAILED(coclass->GetRefTypeInfo(reference, source.put())))
            return E_FAIL;
        TYPEATTR* source_attributes = nullptr;
        result = source->GetTypeAttr(&source_attributes);
        if (FAILED(result))
            return result;
        *iid = source_attributes->guid;
        source->ReleaseTypeAttr(source_attributes);
        return S_OK;
    }
    return E_FAIL;
}
