/*
 * Keeps rectangles of the render target, clears them, converts coordinates to and from them, and
 * holds them in a list sorted by descending order. A viewport's four edges are the source of its
 * size and offsets, and its Direct3D form is rebuilt from them. Viewports and library work on each
 * other through get_ivplib: a viewport asks it for the current viewport to fill in a zero size,
 * has it re-sort after an order change, and leaves it on destruction. The library releases its
 * viewports when it is destroyed.
 */
#include "yarro3d/core/viewport.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>

namespace yarro3d {

uintptr_t user_data_store::get(int key) const
{
    auto found = m_values.find(key);
    // An absent key reads as 0, so a stored 0 looks the same as no value.
    return found == m_values.end() ? 0 : found->second;
}

bool user_data_store::set(int key, uintptr_t value)
{
    return m_values.emplace(key, value).second;
}

viewport::~viewport()
{
    if (iviewportlibrary* library = get_ivplib())
        library->remove_viewport(this);
}

// There is no reference count: one call destroys the viewport, and the destructor takes it out of
// the library.
void viewport::release()
{
    delete this;
}

bool viewport::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(base_interface(), out);
    if (*iid == iid_iviewport)
        return answer_interface(static_cast<iviewport*>(this), out);
    return false;
}

int viewport::get_height()
{
    return m_bottom - m_top;
}

int viewport::get_width()
{
    return m_right - m_left;
}

HRESULT viewport::clear_rect(D3DCOLOR colour, DWORD flags)
{
    irenderer* renderer = get_irenderer();
    IDirect3DDevice8* device = renderer ? renderer->get_device() : nullptr;
    if (!device)
        return D3DERR_INVALIDCALL;
    const D3DRECT rect { m_left, m_top, m_right, m_bottom };
    return device->Clear(1, &rect, flags, colour, 1.0f, 0);
}

HRESULT viewport::clear(DWORD flags)
{
    return clear_rect(m_clear_colour, flags);
}

HRESULT viewport::clear_with(D3DCOLOR colour, DWORD flags)
{
    // The retries run only while the call fails; other flags, such as the target's, are kept.
    HRESULT result = clear_rect(colour, flags);
    // A device without a depth buffer refuses the depth flag.
    for (int attempt = 0; attempt < 2 && FAILED(result); ++attempt)
        result = clear_rect(colour, flags & ~DWORD(D3DCLEAR_ZBUFFER));
    return result;
}

int viewport::get_order()
{
    return m_order;
}

void viewport::set_clear_color(D3DCOLOR colour)
{
    m_clear_colour = colour;
}

void viewport::get_offset_in_current(int* x, int* y)
{
    iviewportlibrary* library = get_ivplib();
    iviewport* current = library ? library->get_current_viewport() : nullptr;
    // Without a current viewport x and y keep what the caller had in them.
    if (!current)
        return;
    int cx = 0;
    int cy = 0;
    current->get_position(&cx, &cy);
    if (x)
        *x = m_left - cx;
    if (y)
        *y = m_top - cy;
}

void viewport::set_position(int x, int y)
{
    // The size is derived from the edges, so it must be read before they change. With edges 10 and
    // 110, moving to x = 50 gives a right edge of 150; read after m_left changed, the width would
    // be 60.
    const int width = get_width();
    const int height = get_height();
    m_left = x;
    m_top = y;
    m_right = x + width;
    m_bottom = y + height;
}

void viewport::get_position(int* x, int* y)
{
    if (x)
        *x = m_left;
    if (y)
        *y = m_top;
}

void viewport::fit(int width, int height)
{
    iviewportlibrary* library = get_ivplib();
    iviewport* current = library ? library->get_current_viewport() : nullptr;
    // A zero stays zero when there is no current viewport; when this viewport is the current one,
    // it keeps its own size.
    if (width == 0 && current)
        width = current->get_width();
    if (height == 0 && current)
        height = current->get_height();
    m_right = m_left + width;
    m_bottom = m_top + height;
    D3DVIEWPORT8 rebuilt;
    // Called for its side effect: it brings m_device_viewport in line with the new edges. The
    // local copy is dropped.
    get_rect(&rebuilt);
}

void viewport::set_rect(const D3DVIEWPORT8& rect)
{
    m_device_viewport = rect;
    // The position goes first because fit measures the right and bottom edges from the left and
    // top ones.
    set_position(static_cast<int>(rect.X), static_cast<int>(rect.Y));
    fit(static_cast<int>(rect.Width), static_cast<int>(rect.Height));
}

void viewport::set_camera(icamera* camera)
{
    // The viewport keeps a plain pointer, and a camera that is being replaced is not told.
    m_camera = camera;
    if (camera)
        camera->set_viewport(this);
}

bool viewport::is_active()
{
    if (m_camera)
        return true;
    iviewportlibrary* library = get_ivplib();
    return library && library->get_current_viewport() == this;
}

void viewport::set_order(int order)
{
    m_order = order;
    // resort is not part of the interface, hence the cast to the concrete library.
    if (auto* library = dynamic_cast<viewport_library*>(get_ivplib()))
        library->resort();
}

void viewport::to_screen(float* point)
{
    point[0] += static_cast<float>(m_left);
    point[1] += static_cast<float>(m_top);
}

void viewport::to_screen_2(float* point)
{
    to_screen(point);
}

void viewport::to_screen_rect(RECT* rect)
{
    rect->left += m_left;
    rect->right += m_left;
    rect->top += m_top;
    rect->bottom += m_top;
}

void viewport::to_local(float* point)
{
    point[0] -= static_cast<float>(m_left);
    point[1] -= static_cast<float>(m_top);
}

void viewport::to_local_2(float* point)
{
    to_local(point);
}

void viewport::to_local_rect(RECT* rect)
{
    rect->left -= m_left;
    rect->right -= m_left;
    rect->top -= m_top;
    rect->bottom -= m_top;
}

icamera* viewport::get_camera()
{
    return m_camera;
}

void viewport::get_rect(D3DVIEWPORT8* rect)
{
    m_device_viewport.X = static_cast<DWORD>(m_left);
    m_device_viewport.Y = static_cast<DWORD>(m_top);
    m_device_viewport.Width = static_cast<DWORD>(m_right - m_left);
    m_device_viewport.Height = static_cast<DWORD>(m_bottom - m_top);
    m_device_viewport.MinZ = 0.0f;
    m_device_viewport.MaxZ = 1.0f;
    // A null rect still refreshes the stored Direct3D viewport.
    if (rect)
        *rect = m_device_viewport;
}

bool viewport::set_user_data(int key, uintptr_t value)
{
    return m_user_data.set(key, value);
}

uintptr_t viewport::get_user_data(int key)
{
    return m_user_data.get(key);
}

void viewport::set_shown_objects(const std::vector<ivisibleobject*>* objects)
{
    // Only the pointers are copied; the objects stay the caller's.
    m_shown = objects ? *objects : std::vector<ivisibleobject*>();
}

void viewport::set_hidden_objects(const std::vector<ivisibleobject*>* objects)
{
    m_hidden = objects ? *objects : std::vector<ivisibleobject*>();
}

const std::vector<ivisibleobject*>& viewport::get_shown_objects()
{
    return m_shown;
}

const std::vector<ivisibleobject*>& viewport::get_hidden_objects()
{
    return m_hidden;
}

viewport_library::~viewport_library()
{
    // Viewports leave the current engine's list as they go: take the list first.
    std::vector<iviewport*> listed;
    // Each release can call back into remove_viewport, which would erase from the vector while the
    // loop below walks it.
    listed.swap(m_viewports);
    iviewport* current = m_current;
    iviewport* made = m_made;
    m_current = nullptr;
    m_made = nullptr;
    if (current)
        current->release();
    for (iviewport* v : listed)
        if (v != current)
            v->release();
    // Only a made viewport that is neither current nor listed is still unreleased here.
    if (made && made != current && std::find(listed.begin(), listed.end(), made) == listed.end())
        made->release();
}

int viewport_library::add_viewport(iviewport* v)
{
    if (!v || std::find(m_viewports.begin(), m_viewports.end(), v) != m_viewports.end())
        return 0;
    // The new viewport goes before the first one of smaller order, so it follows those of equal
    // order. Adding 3 to 5, 3, 1 puts it before the 1 and answers 1; adding 0 appends it and
    // answers 0.
    const int order = v->get_order();
    for (auto it = m_viewports.begin(); it != m_viewports.end(); ++it) {
        if ((*it)->get_order() < order) {
            m_viewports.insert(it, v);
            return 1;
        }
    }
    m_viewports.push_back(v);
    return 0;
}

int viewport_library::remove_viewport(iviewport* v)
{
    auto found = std::find(m_viewports.begin(), m_viewports.end(), v);
    // The pointers are cleared before the list check because a current or made viewport need not
    // be listed.
    if (v == m_current)
        m_current = nullptr;
    if (v == m_made)
        m_made = nullptr;
    if (found == m_viewports.end())
        return 0;
    m_viewports.erase(found);
    return 1;
}

void viewport_library::unbind_camera(icamera* camera)
{
    for (iviewport* v : m_viewports)
        if (v->get_camera() == camera)
            v->set_camera(nullptr);
}

void viewport_library::current_to_front()
{
    if (!m_current || (!m_viewports.empty() && m_viewports.front() == m_current))
        return;
    m_viewports.insert(m_viewports.begin(), m_current);
}

void viewport_library::set_current_viewport(iviewport* v)
{
    m_current = v;
}

void viewport_library::set_current_rect(const D3DVIEWPORT8& rect)
{
    if (!m_current) {
        // An earlier made viewport is used again, so the library holds at most one of its own
        // making.
        if (!m_made)
            m_made = new viewport;
        m_current = m_made;
    }
    m_current->set_rect(rect);
}

int viewport_library::get_viewports(std::vector<iviewport*>* out)
{
    const int count = static_cast<int>(m_viewports.size());
    if (!out)
        return count;
    // The caller sizes out beforehand: with three listed, a vector of two is left as it was, and
    // one of five shrinks to three.
    if (static_cast<int>(out->size()) < count)
        return -1;
    *out = m_viewports;
    return count;
}

iviewport* viewport_library::get_current_viewport()
{
    return m_current;
}

// An exchange sort that does not keep equal orders in sequence: for A and B of order 1 and C of
// order 2, the list A, B, C becomes C, B, A.
void viewport_library::resort()
{
    for (size_t p = 0; p < m_viewports.size(); ++p)
        for (size_t q = p + 1; q < m_viewports.size(); ++q)
            if (m_viewports[p]->get_order() < m_viewports[q]->get_order())
                std::swap(m_viewports[p], m_viewports[q]);
}

} // namespace yarro3d
