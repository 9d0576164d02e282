#include "src/zel/controls/control.h"

#include "platform/com/oleauto.h"

#include <cstddef>

namespace zel {

// The scene's values cross to controls unchanged as the platform's variants.
static_assert(sizeof(plix::ML_VARIANT) == sizeof(VARIANT));
static_assert(offsetof(plix::ML_VARIANT, lVal) == offsetof(VARIANT, lVal));
static_assert(offsetof(plix::ML_VARIANT, bstrVal) == offsetof(VARIANT, bstrVal));

Control::~Control() = default;

long Control::call(const wchar_t*, int, plix::ML_VARIANT*, plix::ML_VARIANT*)
{
    return 0;
}

long Control::set(const wchar_t*, plix::ML_VARIANT*)
{
    return 0;
}

long Control::get(const wchar_t*, plix::ML_VARIANT*)
{
    return 0;
}

void Control::reg_external_callback(void* context, void* callback)
{
    m_external_context = context;
    m_external_callback = callback;
}

}
