#pragma once

// Media types for our own filters: CMediaType owns its format block.

#include "platform/dshow/dshow.h"

/// An AM_MEDIA_TYPE that frees its format block when it goes.
class KAV_EXPORT CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const AM_MEDIA_TYPE& type); // NOLINT: copies like the record it extends
    CMediaType(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    ~CMediaType();

    bool operator==(const CMediaType& other) const;
    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    /// Replaces the format block with a copy of size bytes; false without memory.
    bool SetFormat(const BYTE* format, ULONG size);
    void ResetFormatBuffer();
    /// True when the type says nothing about major type or subtype.
    bool IsPartiallySpecified() const;
    /// True when every member set in this type (not GUID_NULL, and the format
    /// block when it has one) matches the other's.
    bool MatchesPartial(const CMediaType* other) const;
};
