#pragma once

// The splitters and decoders the graph offers, decoding through FFmpeg.
// Each is in the class table under its class identifier and in the filter
// table for intelligent connection.
//
// Splitters read their input through the upstream pin's IAsyncReader and
// have one output pin per audio or video stream, in the file's order; a
// pin's first type has major type Video or Audio, the codec as subtype and
// its format block. Decoders give video as RGB24 or RGB32 (bottom-up rows
// padded to 4 bytes) and audio as 16-bit PCM at the stream's own rate with
// at most two channels. PCM streams leave the splitters unchanged.

#include "platform/dshow/dshow.h"

inline constexpr CLSID CLSID_AviSplitter = { 0x1B544C20, 0xFD0B, 0x11CE, { 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E } };
inline constexpr CLSID CLSID_WAVEParser = { 0xD51BD5A1, 0x7548, 0x11CF, { 0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A } };
inline constexpr CLSID CLSID_MPEG1Splitter = { 0x336475D0, 0x942A, 0x11CE, { 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5 } };
inline constexpr CLSID CLSID_CMpegVideoCodec = { 0xFEB50740, 0x7BEF, 0x11CE, { 0x9B, 0xD9, 0x00, 0x00, 0xE2, 0x02, 0x59, 0x9C } };
inline constexpr CLSID CLSID_CMpegAudioCodec = { 0xCC785860, 0xB2CA, 0x11CE, { 0x8D, 0x2B, 0x00, 0x00, 0xE2, 0x02, 0x59, 0x9C } };
inline constexpr CLSID CLSID_MPEGLayer3Decoder = { 0x38BE3000, 0xDBF4, 0x11D0, { 0x86, 0x0E, 0x00, 0xA0, 0x24, 0xCF, 0xEF, 0x6D } };
inline constexpr CLSID CLSID_XvidDecoder = { 0x64697678, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
/// Decoders and a splitter for whatever else FFmpeg takes, at low merit.
inline constexpr CLSID CLSID_GenericVideoDecoder = { 0x5A1C0D10, 0x6B2E, 0x4C71, { 0x9A, 0x3D, 0x41, 0x56, 0x44, 0x45, 0x43, 0x56 } };
inline constexpr CLSID CLSID_GenericAudioDecoder = { 0x5A1C0D11, 0x6B2E, 0x4C71, { 0x9A, 0x3D, 0x41, 0x56, 0x44, 0x45, 0x43, 0x41 } };
inline constexpr CLSID CLSID_GenericSplitter = { 0x5A1C0D12, 0x6B2E, 0x4C71, { 0x9A, 0x3D, 0x41, 0x56, 0x53, 0x50, 0x4C, 0x54 } };

inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = { 0xE436EB80, 0x524F, 0x11CE, { 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70 } };
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = { 0xE436EB81, 0x524F, 0x11CE, { 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70 } };
inline constexpr WORD WAVE_FORMAT_MPEG = 0x0050;
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;

/// The subtype of a four-character code or a wave format tag.
constexpr GUID fourcc_subtype(DWORD code)
{
    return { code, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
}

inline constexpr IID IID_IContainerStream = { 0x9E1D6F33, 0x41A7, 0x4B0C, { 0x8E, 0x52, 0x1F, 0x6D, 0x20, 0x3C, 0x77, 0x04 } };

/// What a splitter's output pin tells of its stream beyond the media type;
/// a decoder asks the pin it connects to.
struct IContainerStream : IUnknown {
    /// The unit in which the container dates the stream's samples, in 100 ns
    /// units (at least 1): a sample's time is the container's rounding to it.
    virtual REFERENCE_TIME TimeUnit() = 0;
    /// Degrees (0, 90, 180 or 270) the pictures are turned clockwise to be
    /// shown, as the track's display matrix says.
    virtual int ClockwiseTurn() = 0;

protected:
    ~IContainerStream() = default;
};
