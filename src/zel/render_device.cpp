/*
 * Supplies the parts of the render device that need no graphics calls of their own, and a scope
 * object for drawing into a texture. The string overloads of the text functions pass on to the
 * overloads taking a pointer and a length. A render_target redirects drawing in its constructor
 * and restores the target and world matrix in its destructor.
 */
#include "src/zel/render_device.h"

#include "src/zel/camera.h"
#include "src/zel/texture.h"
#include "src/zel/video_source.h"

namespace zel {

EnvIndepDriver::~EnvIndepDriver() = default;

const char* RenderDevice::lost::what() const noexcept
{
    return "render device lost";
}

RenderDevice::~RenderDevice() = default;

std::shared_ptr<VideoSource> RenderDevice::create_video_source(const std::wstring& name)
{
    return std::shared_ptr<VideoSource>(new VideoSource(name));
}

kav::Rect RenderDevice::get_device_rect()
{
    return m_device_rect;
}

std::shared_ptr<Font> RenderDevice::select_font(std::shared_ptr<Font> font)
{
    // After the swap the parameter holds the previous font, which the caller can select again
    // later.
    m_font.swap(font);
    return font;
}

std::shared_ptr<Color> RenderDevice::set_text_color(std::shared_ptr<Color> colour)
{
    m_text_color.swap(colour);
    return colour;
}

void RenderDevice::render_text(const std::wstring& text, long x, long y, const Color* colour,
    std::shared_ptr<Font> font)
{
    if (text.empty())
        return;
    render_text(text.c_str(), static_cast<long>(text.size()), x, y, colour, std::move(font));
}

std::pair<long, long> RenderDevice::calc_text(const std::wstring& text, std::shared_ptr<Font> font)
{
    if (text.empty())
        return { 0, 0 };
    return calc_text(text.c_str(), static_cast<long>(text.size()), std::move(font));
}

render_target::render_target(RenderDevice& device, std::shared_ptr<Texture> texture, long x, long y)
    : m_device(&device)
{
    // Must come before the switch, so that the destructor's restore returns to the earlier target.
    device.save_render_target();
    device.set_render_target(texture);
    if (!texture)
        return;
    m_world = device.get_world_mat();

    mat4 shift;
    // With a texture 100 high and x, y of 10 and 20 the shift is (-10, -120), taking (10, 20) to
    // (0, -100). Negating y gives 100, the top of the camera's range.
    shift.set_translation(vec3(static_cast<float>(-x), static_cast<float>(-texture->height() - y), 0.0f));
    mat4 flip;
    flip.m[5] = -1.0f;
    flip.m[10] = -1.0f;
    device.set_world_mat(flip * shift);

    m_camera = Camera::create_camera(L"RTarg");
    m_camera->point_at(vec3(0.0f, 0.0f, 1.0f), vec3(0.0f, 1.0f, 0.0f));
    m_camera->ortho(0.0f, static_cast<float>(texture->width()), 0.0f, static_cast<float>(texture->height()),
        -800.0f, 800.0f);
    device.set_projection_mat(m_camera->get_project());
    device.set_view_mat(m_camera->get_view());
}

render_target::~render_target()
{
    m_device->restore_render_target();
    // The name must match the one the constructor created the camera under.
    Camera::destroy_camera(L"RTarg");
    m_device->set_world_mat(m_world);
}

}
