#pragma once

// Picture encoding into memory: PNG through libpng, JPEG through libjpeg and
// BMP by hand.

#include "platform/paintlib/plexcept.h"
#include "platform/paintlib/plwinbmp.h"

#include <cstdint>
#include <string>
#include <vector>

/// A sink holding at most its capacity; writing past it throws.
class KAV_EXPORT PLMemSink {
public:
    void Open(const char* name, int capacity);
    void Close();
    void WriteBytes(const uint8_t* data, size_t size);
    const uint8_t* GetBytes() const { return m_bytes.data(); }
    int GetDataSize() const { return static_cast<int>(m_bytes.size()); }
    const std::string& GetName() const { return m_name; }

private:
    std::string m_name;
    std::vector<uint8_t> m_bytes;
    size_t m_capacity = 0;
};

class KAV_EXPORT PLPicEncoder {
public:
    virtual ~PLPicEncoder() = default;
    /// Writes the whole bitmap into the sink.
    virtual void MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap) = 0;
};

/// Colour rows, with alpha when the bitmap has it.
class KAV_EXPORT PLPNGEncoder : public PLPicEncoder {
public:
    void MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap) override;
};

/// 24-bit rows, bottom-up.
class KAV_EXPORT PLBmpEncoder : public PLPicEncoder {
public:
    void MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap) override;
};

class KAV_EXPORT PLJPEGEncoder : public PLPicEncoder {
public:
    void SetQuality(int quality) { m_quality = quality; }
    void MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap) override;

private:
    int m_quality = 75;
};
