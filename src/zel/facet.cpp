#include "src/zel/facet.h"

namespace zel {

Renderable::~Renderable() = default;

void Renderable::set_rotate(vec3 axis, vec3 centre, float angle)
{
    rotating = true;
    matrix.set_translation(vec3(-centre.x, -centre.y, -centre.z));
    mat4 rotation;
    rotation.set_rot(angle, axis);
    matrix = rotation * matrix;
    rotation.set_translation(centre);
    matrix = rotation * matrix;
}

void Renderable::cancel_rotate()
{
    rotating = false;
}

void Renderable::on_notification(const notification_event*)
{
}

Facet::~Facet()
{
    _name.clear();
}

bool Facet::is_deep(const Renderable& other) const
{
    const auto& facet = static_cast<const Facet&>(other);
    if (_depth == facet._depth)
        return facet._order < _order;
    return _depth < facet._depth;
}

void Facet::free_resources()
{
}

void* Facet::get_window()
{
    return nullptr;
}

void Facet::set_topleft(long x, long y)
{
    if (x == _left && y == _top)
        return;
    _left = x;
    _top = y;
    on_topleft_change();
}

void Facet::set_size(long w, long h)
{
    if (w == _width && h == _height)
        return;
    _width = w;
    _height = h;
    on_size_change();
}

void Facet::set_width(long w)
{
    if (w == _width)
        return;
    _width = w;
    on_size_change();
}

void Facet::set_height(long h)
{
    if (h == _height)
        return;
    _height = h;
    on_size_change();
}

void Facet::set_visible(bool visible)
{
    if (visible == _visible)
        return;
    _visible = visible;
    on_visible_change();
}

bool Facet::is_inside(int x, int y) const
{
    return _visible && _top <= y && y <= _top + _height && _left <= x && x <= _left + _width;
}

}
