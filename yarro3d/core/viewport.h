#pragma once

// Viewports: rectangles of the render target through which a camera's view is
// drawn, kept in drawing order by the engine's viewport library.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/plugin_holder.h"

#include <cstdint>
#include <map>
#include <vector>

namespace yarro3d {

class iviewport;
class ivisibleobject;

/// Values by key; an existing value is never replaced.
class KAV_EXPORT user_data_store {
public:
    uintptr_t get(int key) const;
    /// Inserts the pair only when key is absent; answers whether it did.
    bool set(int key, uintptr_t value);

private:
    std::map<int, uintptr_t> m_values;
};

/// A viewport's interface: release only, no query_interface.
class KAV_EXPORT iviewport {
public:
    virtual void release() = 0;
    virtual int get_height() = 0;
    virtual int get_width() = 0;
    /// Clears the rectangle with the viewport's colour, depth 1 and stencil 0.
    virtual HRESULT clear(DWORD flags) = 0;
    /// Clears with colour; on failure tries twice more without the depth flag.
    virtual HRESULT clear_with(D3DCOLOR colour, DWORD flags) = 0;
    virtual int get_order() = 0;
    virtual void set_clear_color(D3DCOLOR colour) = 0;
    /// The top-left corner relative to the current viewport's.
    virtual void get_offset_in_current(int* x, int* y) = 0;
    virtual void set_position(int x, int y) = 0;
    virtual void get_position(int* x, int* y) = 0;
    /// A width or height of 0 takes the current viewport's.
    virtual void fit(int width, int height) = 0;
    virtual void set_rect(const D3DVIEWPORT8& rect) = 0;
    virtual void set_camera(icamera* camera) = 0;
    virtual bool is_active() = 0;
    /// Stores the order and re-sorts the current engine's viewport list.
    virtual void set_order(int order) = 0;
    virtual void to_screen(float* point) = 0;
    virtual void to_screen_2(float* point) = 0;
    virtual void to_screen_rect(RECT* rect) = 0;
    virtual void to_local(float* point) = 0;
    virtual void to_local_2(float* point) = 0;
    virtual void to_local_rect(RECT* rect) = 0;
    virtual icamera* get_camera() = 0;
    /// The rectangle as a Direct3D viewport with MinZ 0 and MaxZ 1.
    virtual void get_rect(D3DVIEWPORT8* rect) = 0;
    virtual bool set_user_data(int key, uintptr_t value) = 0;
    virtual uintptr_t get_user_data(int key) = 0;
    /// A copy of objects replaces the list; null empties it.
    virtual void set_shown_objects(const std::vector<ivisibleobject*>* objects) = 0;
    virtual void set_hidden_objects(const std::vector<ivisibleobject*>* objects) = 0;
    virtual const std::vector<ivisibleobject*>& get_shown_objects() = 0;
    virtual const std::vector<ivisibleobject*>& get_hidden_objects() = 0;

protected:
    ~iviewport() = default;
};

class KAV_EXPORT viewport : public plugin_holder, public iviewport {
public:
    viewport() = default;
    ~viewport() override;

    void release() override;
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    int get_height() override;
    int get_width() override;
    HRESULT clear(DWORD flags) override;
    HRESULT clear_with(D3DCOLOR colour, DWORD flags) override;
    int get_order() override;
    void set_clear_color(D3DCOLOR colour) override;
    void get_offset_in_current(int* x, int* y) override;
    void set_position(int x, int y) override;
    void get_position(int* x, int* y) override;
    void fit(int width, int height) override;
    void set_rect(const D3DVIEWPORT8& rect) override;
    void set_camera(icamera* camera) override;
    bool is_active() override;
    void set_order(int order) override;
    void to_screen(float* point) override;
    void to_screen_2(float* point) override;
    void to_screen_rect(RECT* rect) override;
    void to_local(float* point) override;
    void to_local_2(float* point) override;
    void to_local_rect(RECT* rect) override;
    icamera* get_camera() override;
    void get_rect(D3DVIEWPORT8* rect) override;
    bool set_user_data(int key, uintptr_t value) override;
    uintptr_t get_user_data(int key) override;
    void set_shown_objects(const std::vector<ivisibleobject*>* objects) override;
    void set_hidden_objects(const std::vector<ivisibleobject*>* objects) override;
    const std::vector<ivisibleobject*>& get_shown_objects() override;
    const std::vector<ivisibleobject*>& get_hidden_objects() override;

private:
    HRESULT clear_rect(D3DCOLOR colour, DWORD flags);

    user_data_store m_user_data;
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    icamera* m_camera = nullptr;
    D3DVIEWPORT8 m_device_viewport {};
    int m_order = 0;
    D3DCOLOR m_clear_colour = 0x0090A0A0;
    std::vector<ivisibleobject*> m_shown;
    std::vector<ivisibleobject*> m_hidden;
};

class KAV_EXPORT iviewportlibrary {
public:
    /// 1 when inserted before another viewport, 0 when appended or already listed.
    virtual int add_viewport(iviewport* v) = 0;
    /// 1 when removed, 0 when not listed.
    virtual int remove_viewport(iviewport* v) = 0;
    virtual void unbind_camera(icamera* camera) = 0;
    virtual void current_to_front() = 0;
    virtual void set_current_viewport(iviewport* v) = 0;
    /// Makes a current viewport when there is none (not listed) and sets its rectangle.
    virtual void set_current_rect(const D3DVIEWPORT8& rect) = 0;
    /// Null: the count. Otherwise -1 when out holds fewer entries than the
    /// list, else out becomes the list and the count is answered.
    virtual int get_viewports(std::vector<iviewport*>* out) = 0;
    virtual iviewport* get_current_viewport() = 0;
    virtual ~iviewportlibrary() = default;
};

class KAV_EXPORT viewport_library : public iviewportlibrary {
public:
    viewport_library() = default;
    viewport_library(const viewport_library&) = delete;
    viewport_library& operator=(const viewport_library&) = delete;
    /// Destroys the current viewport and every listed one.
    ~viewport_library() override;

    int add_viewport(iviewport* v) override;
    int remove_viewport(iviewport* v) override;
    void unbind_camera(icamera* camera) override;
    void current_to_front() override;
    void set_current_viewport(iviewport* v) override;
    void set_current_rect(const D3DVIEWPORT8& rect) override;
    int get_viewports(std::vector<iviewport*>* out) override;
    iviewport* get_current_viewport() override;

    /// Puts the list in descending order again.
    void resort();

private:
    std::vector<iviewport*> m_viewports;
    iviewport* m_current = nullptr;
    /// The current viewport set_current_rect made, destroyed with the library
    /// even when another viewport became current since.
    iviewport* m_made = nullptr;
};

} // namespace yarro3d
