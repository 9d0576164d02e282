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

}
