#pragma once

// Picture decoding: PNG through libpng, JPEG through libjpeg, GIF through
// giflib and BMP by hand, from a block of memory into a PLWinBmp. Every error
// is a PLTextException.

#include "platform/paintlib/plexcept.h"
#include "platform/paintlib/plwinbmp.h"

#include <cstdint>

class KAV_EXPORT PLDataSource {
public:
    virtual ~PLDataSource() = default;
    virtual const uint8_t* GetData() const = 0;
    virtual int GetFileSize() const = 0;
};

/// A source over memory the caller keeps alive while it is open.
class KAV_EXPORT PLMemSource : public PLDataSource {
public:
    void Open(const uint8_t* data, int size);
    void Close();
    const uint8_t* GetData() const override { return m_data; }
    int GetFileSize() const override { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    int m_size = 0;
};

class KAV_EXPORT PLAnyPicDecoder {
public:
    PLAnyPicDecoder() = default;
    virtual ~PLAnyPicDecoder() = default;

    /// Recognises the format by its signature; throws for any other content.
    void Open(PLDataSource* source);
    /// Decodes the whole picture into bitmap, 32 bits per pixel whatever is
    /// asked. A GIF whose data breaks off throws after the rows it decoded.
    void MakeBmp(PLWinBmp* bitmap, int bits_wanted = 0);
    void Close();

    enum class Format { none, png, jpeg, gif, bmp };
    Format GetFormat() const { return m_format; }

private:
    PLDataSource* m_source = nullptr;
    Format m_format = Format::none;
};
