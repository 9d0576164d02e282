#pragma once

// The stand-in's own filters and the filter table the graph's intelligent
// connection draws on.

#include "platform/com/class_table.h"
#include "platform/dshow/dshow.h"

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

namespace dshow {

using MediaTypes = std::vector<std::pair<GUID, GUID>>;

/// Offers a class to the graph's intelligent connection: it is tried, best
/// merit first, for an output pin that offers one of the (major type,
/// subtype) pairs. Returns the cookie for unregister_filter.
KAV_EXPORT DWORD register_filter(REFCLSID clsid, const wchar_t* name, DWORD merit, MediaTypes inputs);
KAV_EXPORT void unregister_filter(DWORD cookie);

struct FilterEntry {
    DWORD cookie;
    CLSID clsid;
    std::wstring name;
    DWORD merit;
    MediaTypes inputs;
};
/// The table, best merit first.
std::vector<FilterEntry> registered_filters();

/// Whether the clock is a graph's own, which keeps the steady clock's time:
/// a wait for one of its times can be a wait for as long on the steady clock.
bool is_graph_clock(IReferenceClock* clock);

/// Serves a filter's class and offers it to intelligent connection while it lives.
class FilterRegistration {
public:
    FilterRegistration(REFCLSID clsid, com::CreateFunction create, const wchar_t* name, DWORD merit, MediaTypes inputs)
        : m_class(clsid, create)
        , m_filter(register_filter(clsid, name, merit, std::move(inputs)))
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
