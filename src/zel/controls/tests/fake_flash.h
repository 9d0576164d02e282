#pragma once

// A stand-in for the Flash control, which cannot exist here, registered at run
// time under "ShockwaveFlash.ShockwaveFlash". It makes an inner window of the
// player's class, answers any member name through its dispatch interface
// (recording every call with its thread and arguments in call order), serves
// the player's event interface, and counts the timer ticks its window gets.

#include "platform/com/oleauto.h"
#include "platform/win32/windows.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fake_flash {

struct Call {
    std::wstring name;
    WORD flags = 0;
    std::vector<std::wstring> arguments; // each as text: numbers in decimal, booleans -1 or 0
    DWORD thread = 0;
};

struct Record {
    std::mutex lock;
    std::vector<Call> calls;
    /// What property reads and methods answer, by name; absent names answer VT_EMPTY.
    std::function<HRESULT(const std::wstring& name, VARIANT* result)> answer;
    HWND window = nullptr;
    int timer_ticks = 0;
    void clear();
    std::vector<Call> named(const std::wstring& name);
};

Record& record();

/// Fires an event of the player's event interface to the connected sinks (arguments in call order).
void fire(DISPID member, std::vector<VARIANT> arguments);

void register_class();
void unregister_class();

}
