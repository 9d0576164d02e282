#include "src/rm/scriptable.h"

#include "src/zel/controls/control.h"

namespace rm {

long ControlScripting::call(const wchar_t* name, int count, plix::ML_VARIANT* arguments, plix::ML_VARIANT* result)
{
    return m_control ? m_control->call(name, count, arguments, result) : -1;
}

long ControlScripting::set(const wchar_t* name, plix::ML_VARIANT* value)
{
    return m_control ? m_control->set(name, value) : -1;
}

long ControlScripting::get(const wchar_t* name, plix::ML_VARIANT* value)
{
    return m_control ? m_control->get(name, value) : -1;
}

}
