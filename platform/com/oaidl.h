#pragma once

// Type information: the subset through which a host names a control's
// events. Libraries are described in code with com::TypeLibraryBuilder;
// no type-library file is read.

#include "platform/com/oleauto.h"

#include <string>
#include <utility>
#include <vector>

inline constexpr IID IID_ITypeInfo = { 0x00020401, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_ITypeLib = { 0x00020402, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);

using HREFTYPE = DWORD;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND {
    TKIND_ENUM,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
};

enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };

inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr int IMPLTYPEFLAG_FRESTRICTED = 0x4;

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct FUNCDESC {
    MEMBERID memid;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    SHORT cParams;
    SHORT cParamsOpt;
    WORD wFuncFlags;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeLib;

/// One type: an interface with its functions, or a class with the
/// interfaces it implements.
struct KAV_EXPORT ITypeInfo : IUnknown {
    /// Freed with ReleaseTypeAttr.
    virtual HRESULT GetTypeAttr(TYPEATTR** attributes) = 0;
    /// The index-th function; freed with ReleaseFuncDesc.
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** description) = 0;
    /// The member's name (parameters have none here).
    virtual HRESULT GetNames(MEMBERID member, BSTR* names, UINT size, UINT* count) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* type) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    /// The name of the member, or of the type itself for MEMBERID_NIL; any out parameter may be null.
    virtual HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attributes) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* description) = 0;

protected:
    ~ITypeInfo() = default;
};

struct KAV_EXPORT ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    /// TYPE_E_ELEMENTNOTFOUND when no type has that GUID.
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    /// Freed with ReleaseTLibAttr.
    virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;

protected:
    ~ITypeLib() = default;
};

namespace com {

/// Describes a type library in code.
class KAV_EXPORT TypeLibraryBuilder {
public:
    using Function = std::pair<DISPID, std::wstring>;
    using Implemented = std::pair<IID, int>;

    TypeLibraryBuilder(REFGUID library, WORD major, WORD minor);
    /// A dispatch interface with its methods.
    TypeLibraryBuilder& dispinterface(REFIID iid, std::wstring name, std::vector<Function> functions);
    /// A class with the interfaces it implements (IMPLTYPEFLAG_ flags), which
    /// must be described in this library.
    TypeLibraryBuilder& coclass(REFCLSID clsid, std::wstring name, std::vector<Implemented> interfaces);
    /// The library, with a reference for the caller.
    ITypeLib* build() const;

    struct Type {
        GUID guid;
        std::wstring name;
        TYPEKIND kind;
        std::vector<Function> functions;
        std::vector<Implemented> interfaces;
    };

private:
    GUID m_library;
    WORD m_major;
    WORD m_minor;
    std::vector<Type> m_types;
};

}

extern "C" {
/// The object's default source interface (the interface of its class that
/// is flagged default and source), with its type library's identifier and
/// version, found through IProvideClassInfo.
KAV_EXPORT HRESULT AtlGetObjectSourceInterface(IUnknown* object, GUID* library, IID* iid, unsigned short* major,
    unsigned short* minor);
}
