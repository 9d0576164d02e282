#include "src/rm/render_object_factory.h"

namespace rm {

std::map<std::uint16_t, render_object_maker>& render_object_kinds()
{
    static std::map<std::uint16_t, render_object_maker> kinds;
    return kinds;
}

}
