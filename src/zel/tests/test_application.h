/*
 * Lets code that looks up the application through kavContext run in a test without a real one.
 * ApplicationScope owns a TestApplication and stores its address in the context, so the two live
 * and end together. Callers then get the test's window from window_handle, while the other methods
 * do no work and return fixed values.
 */
#pragma once

// An application interface for tests that only reports its main window, and
// a scope that publishes it in the process context.

#include "platform/win32/tests/message_pump.h"
#include "platform/win32/windows.h"
#include "src/application.h"
#include "src/context.h"

#include <chrono>
#include <functional>
#include <thread>

namespace zel::test {

class TestApplication : public kav::kavIApplication {
public:
    explicit TestApplication(HWND window) : m_window(window) { }

    int hide() override { return 0; }
    int minimize() override { return 0; }
    int restore() override { return 0; }
    int close() override { return 0; }
    HCURSOR set_cursor(int) override { return nullptr; }
    int client_width() override { return 0; }
    int client_height() override { return 0; }
    kav::Size client_size() override { return kav::Size(0, 0); }
    HWND window_handle() override { return m_window; }
    void reserved9(std::int32_t, std::int32_t) override { }
    long send_copydata(unsigned char, HWND, long, const void*) override { return 0; }
    HMODULE load_library(const char*) override { return nullptr; }
    BOOL free_library(HMODULE) override { return FALSE; }
    void* get_proc_address(HMODULE, const char*) override { return nullptr; }
    // A negative HRESULT means failure, and the buffer is left unwritten.
    HRESULT create_guid_string(wchar_t*, int) override { return -1; }
    void set_screen_mode(int, int, bool) override { }
    int request_focus() override { return 0; }

private:
    // Borrowed: nothing here destroys the window.
    HWND m_window;
};

/// Publishes an application with that main window while the scope lasts.
class ApplicationScope {
public:
    explicit ApplicationScope(HWND window) : m_application(window)
    {
        kav::kavContext::instance().application = &m_application;
    }
    // Runs before m_application is destroyed, so the context never keeps its dead address. It
    // writes null, not an earlier pointer, so scopes must not overlap.
    ~ApplicationScope() { kav::kavContext::instance().application = nullptr; }

private:
    TestApplication m_application;
};

using win32_test::pump_until;

}
