#pragma once

// The stand-in's own filters and the filter table the graph's intelligent
// connection draws on.

#include "platform/com/class_table.h"
#include "platform/dshow/dshow.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr IID IID_IRenderedPosition = { 0x9E1D6F30, 0x41A7, 0x4B0C, { 0x8E, 0x52, 0x1F, 0x6D, 0x20, 0x3C, 0x77, 0x01 } };

/// What a renderer has shown: the end of its last sample on the media's
/// time line, and whether the stream ended. The graph's position comes from it.
struct KAV_EXPORT IRenderedPosition : IUnknown {
    virtual HRESULT GetRendered(REFERENCE_TIME* position, BOOL* ended) = 0;

protected:
    ~IRenderedPosition() = default;
};

inline constexpr IID IID_IFormatMemo = { 0x9E1D6F31, 0x41A7, 0x4B0C, { 0x8E, 0x52, 0x1F, 0x6D, 0x20, 0x3C, 0x77, 0x02 } };

/// Which container a reader's bytes were found to be: the bytes looked at
/// (from the start), the length of the whole, and the finding, which the
/// reader keeps without knowing what it is.
struct FormatNote {
    std::vector<BYTE> head;
    LONGLONG length = 0;
    const void* format = nullptr;
    int score = 0;
};

/// A reader that keeps the last FormatNote a splitter left with it, so that
/// the next splitter tried on the same bytes does not look again. The reader
/// only keeps the note: the splitter checks it against the bytes it reads.
struct KAV_EXPORT IFormatMemo : IUnknown {
    virtual std::shared_ptr<const FormatNote> RecallFormat() = 0;
    virtual void KeepFormat(std::shared_ptr<const FormatNote> note) = 0;

protected:
    ~IFormatMemo() = default;
};

inline constexpr IID IID_IMediaRoutes = { 0x9E1D6F32, 0x41A7, 0x4B0C, { 0x8E, 0x52, 0x1F, 0x6D, 0x20, 0x3C, 0x77, 0x03 } };

/// Which major types of stream a filter can pass on: intelligent connection
/// leaves out the filters between two pins when no chain of them could turn
/// what the output gives into what the input takes. A filter that answers
/// promises that each of its output pins connects only with major types the
/// pin offers.
struct KAV_EXPORT IMediaRoutes : IUnknown {
    /// S_OK when one of the filter's inputs could take a stream of the major
    /// type, gives then holding the major types its outputs could give
    /// (GUID_NULL among them: any); S_FALSE when none could.
    virtual HRESULT Route(REFGUID major, std::vector<GUID>* gives) = 0;

protected:
    ~IMediaRoutes() = default;
};

inline constexpr IID IID_IShownSize = { 0x9E1D6F33, 0x41A7, 0x4B0C, { 0x8E, 0x52, 0x1F, 0x6D, 0x20, 0x3C, 0x77, 0x04 } };

/// Asked of a video decoder's output pin: the size its pictures are shown
/// at, so that they are scaled once, in the decoder's own conversion, and not
/// converted whole and then scaled down again. A picture larger than the size
/// is delivered at that size (a triangle filter as wide as the scale, the
/// conversion's bilinear scaling); the sample grabber's connection type then
/// tells the size of the picture it hands on. 0, 0 asks for the pictures' own
/// size again.
struct KAV_EXPORT IShownSize : IUnknown {
    virtual HRESULT SetShownSize(LONG width, LONG height) = 0;

protected:
    ~IShownSize() = default;
};

namespace dshow {

using MediaTypes = std::vector<std::pair<GUID, GUID>>;

/// The major types a class's outputs give, whatever it takes; not known
/// (any) unless the class says.
using MajorTypes = std::optional<std::vector<GUID>>;

/// Offers a class to the graph's intelligent connection: it is tried, best
/// merit first, for an output pin that offers one of the (major type,
/// subtype) pairs. Returns the cookie for unregister_filter.
KAV_EXPORT DWORD register_filter(REFCLSID clsid, const wchar_t* name, DWORD merit, MediaTypes inputs, MajorTypes gives = std::nullopt);
KAV_EXPORT void unregister_filter(DWORD cookie);

struct FilterEntry {
    DWORD cookie;
    CLSID clsid;
    std::wstring name;
    DWORD merit;
    MediaTypes inputs;
    MajorTypes gives;
};
/// The table, best merit first.
std::vector<FilterEntry> registered_filters();

/// Whether the clock is a graph's own, which keeps the steady clock's time:
/// a wait for one of its times can be a wait for as long on the steady clock.
bool is_graph_clock(IReferenceClock* clock);

/// Serves a filter's class and offers it to intelligent connection while it lives.
class FilterRegistration {
public:
    FilterRegistration(REFCLSID clsid, com::CreateFunction create, const wchar_t* name, DWORD merit, MediaTypes inputs,
        MajorTypes gives = std::nullopt)
        : m_class(clsid, create)
        , m_filter(register_filter(clsid, name, merit, std::move(inputs), std::move(gives)))
    {
    }
    ~FilterRegistration() { unregister_filter(m_filter); }
    FilterRegistration(const FilterRegistration&) = delete;
    FilterRegistration& operator=(const FilterRegistration&) = delete;

private:
    com::ClassRegistration m_class;
    DWORD m_filter;
};

}
