#include "src/zel/texture.h"

namespace zel {

Texture::~Texture() = default;

bool Texture::set_real_width(unsigned long w)
{
    if (w > static_cast<unsigned long>(m_width))
        return false;
    m_real_width = static_cast<long>(w);
    return true;
}

bool Texture::set_real_height(unsigned long h)
{
    if (h > static_cast<unsigned long>(m_height))
        return false;
    m_real_height = static_cast<long>(h);
    return true;
}

TextureManager::~TextureManager() = default;

void TextureManager::keep_frame_texture(std::shared_ptr<Texture> texture)
{
    if (!texture)
        return;
    kav::lock_it guard(m_kept_lock);
    // The one kept before goes outside the lock.
    texture.swap(m_kept_frame);
}

std::shared_ptr<Texture> TextureManager::take_frame_texture(long width, long height, long pixel_type)
{
    kav::lock_it guard(m_kept_lock);
    // A texture something still holds (a facet still shown, say) is not drawn over.
    if (!m_kept_frame || m_kept_frame.use_count() != 1 || m_kept_frame->real_width() != width
        || m_kept_frame->real_height() != height || m_kept_frame->pixel_type() != pixel_type)
        return nullptr;
    return std::move(m_kept_frame);
}

}
