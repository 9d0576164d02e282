/*
 * Copies, frees and compares AM_MEDIA_TYPE records, whose format block comes from CoTaskMemAlloc
 * and whose pUnk is a counted reference. The free functions do the work; CMediaType wraps them, so
 * that a copy owns a block of its own and the destructor frees it. cbFormat and pbFormat change
 * together: a type without a block has size 0 and a null pointer.
 */
#include "platform/dshow/mtype.h"

#include <cstring>

void FreeMediaType(AM_MEDIA_TYPE& type)
{
    if (type.cbFormat != 0 || type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source)
{
    if (!target || !source)
        return E_POINTER;
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // The record copy above brought over the source's pUnk without a reference of its own;
            // it is cleared so that a later FreeMediaType does not release one never taken.
            target->cbFormat = 0;
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source)
{
    auto* made = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!made)
        return nullptr;
    // A null source also ends here, with E_POINTER from CopyMediaType. The failed copy owns
    // nothing, so freeing the bare record is enough.
    if (FAILED(CopyMediaType(made, source))) {
        CoTaskMemFree(made);
        return nullptr;
    }
    return made;
}

CMediaType::CMediaType()
    : AM_MEDIA_TYPE {}
{
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type)
    : AM_MEDIA_TYPE {}
{
    CopyMediaType(this, &type);
}

CMediaType::CMediaType(const CMediaType& type)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type))
{
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type)
{
    // Freeing first would destroy the very block to be copied, so self-assignment must leave
    // early.
    if (&type == this)
        return *this;
    FreeMediaType(*this);
    CopyMediaType(this, &type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type)
{
    return *this = static_cast<const AM_MEDIA_TYPE&>(type);
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

bool CMediaType::operator==(const CMediaType& other) const
{
    return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype
        && cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

// The old block is freed before the new one is copied, so format must not point into it. Without
// memory the type is left with no block.
bool CMediaType::SetFormat(const BYTE* format, ULONG size)
{
    ResetFormatBuffer();
    if (size == 0)
        return true;
    pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!pbFormat)
        return false;
    std::memcpy(pbFormat, format, size);
    cbFormat = size;
    return true;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// A null subtype alone does not make a type partial here; the major type and the format type
// decide.
bool CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* other) const
{
    if (!(majortype == GUID_NULL) && !(majortype == other->majortype))
        return false;
    if (!(subtype == GUID_NULL) && !(subtype == other->subtype))
        return false;
    // With a null format type the block is not compared either, even if this type holds one.
    if (!(formattype == GUID_NULL)) {
        if (!(formattype == other->formattype))
            return false;
        // A format block is compared only when this type holds one.
        if (cbFormat && (cbFormat != other->cbFormat || std::memcmp(pbFormat, other->pbFormat, cbFormat) != 0))
            return false;
    }
    return true;
}
