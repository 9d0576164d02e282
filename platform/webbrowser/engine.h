#pragma once

// The HTML engine behind the web browser control: Qt WebEngine on the GUI
// thread, served inside that thread's message pump. Internal to the control's
// library.

#include "platform/win32/windows.h"

#include <chrono>
#include <functional>

class QWebEngineProfile;
class QString;

namespace webbrowser {

/// The text a prompt carries from the script installed in every frame:
/// a window.external call, the main frame's new document, or a window.open
/// without a click, which the script answered with null.
extern const char* const external_call_mark;
extern const char* const document_mark;
extern const char* const window_refused_mark;

/// Marks a call of the engine into the control (a page's callback, which may
/// run the host's code and its message loops) while it lives: objects Qt was
/// asked to delete later are then left for the thread's pump to delete after it.
class EngineCall {
public:
    EngineCall();
    ~EngineCall();
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
};

class Engine {
public:
    /// The engine, started on the calling thread at the first call; null when
    /// it cannot start or when called on another thread than the one it runs on.
    static Engine* get();

    /// The profile every control's page uses: nothing kept on disk, module
    /// URLs served by the internet session's "kav-module" protocol.
    QWebEngineProfile* profile() const { return m_profile; }
    DWORD thread() const { return m_thread; }

    /// Runs Qt's events until done answers true or the timeout passes;
    /// false on timeout.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    Engine() = default;
    bool start();

    DWORD m_thread = 0;
    QWebEngineProfile* m_profile = nullptr;
};

}
