#include "example/input_channel.h"

#include "example/open_argument.h"
#include "platform/win32/synch.h"
#include "src/rtl/boundary.h"
#include "src/rtl/trace.h"
#include "src/zel/events.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace player {

namespace {

constexpr const char* trace_source = "example\\InputChannel";

/// The message's text as wide characters, with the two NULs that end it.
std::wstring command_text(const std::u16string& message)
{
    std::wstring text;
    text.reserve(message.size() + 2);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char16_t unit = message[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < message.size() && message[i + 1] >= 0xDC00
            && message[i + 1] < 0xE000) {
            text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (message[i + 1] - 0xDC00));
            ++i;
        } else {
            text += static_cast<wchar_t>(unit);
        }
    }
    text += L'\0';
    text += L'\0';
    return text;
}

}

input_channel::input_channel() : m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    m_name = "input_channel";
}

input_channel::~input_channel()
{
    if (m_stop)
        CloseHandle(m_stop);
}

bool input_channel::set_pipe_name(const char* name)
{
    m_pipe_name = name ? name : "";
    return true;
}

void input_channel::kill()
{
    ThreadOfControl::kill();
    SetEvent(m_stop);
    {
        std::lock_guard lock(m_pending->lock);
        m_pending->room.notify_all();
    }
    std::lock_guard lock(m_lock);
    if (m_server)
        m_server->stop();
}

long input_channel::dispatch_message(message_ptr)
{
    return 0;
}

std::vector<int> input_channel::client_numbers()
{
    std::lock_guard lock(m_lock);
    std::vector<int> numbers;
    for (const Client& client : m_clients)
        numbers.push_back(client.number);
    return numbers;
}

void input_channel::thread_proc_impl()
{
    // Another player serves the pipe: try again until it has gone. Trying to
    // serve, rather than probing with a connection, never shows up there as a client.
    std::unique_ptr<win32::PipeServer> server;
    while (!m_kill.load()) {
        server = win32::PipeServer::create(m_pipe_name);
        if (server || GetLastError() != ERROR_PIPE_BUSY)
            break;
        ++m_busy_attempts;
        WaitForSingleObject(m_stop, m_retry_ms);
    }
    if (!server)
        return;
    {
        std::lock_guard lock(m_lock);
        if (m_kill.load())
            return;
        m_server = server.get();
    }
    server->run(*this);
    std::lock_guard lock(m_lock);
    m_server = nullptr;
    m_clients.clear();
}

void input_channel::connected(int client)
{
    std::lock_guard lock(m_lock);
    const int number = m_clients.empty() ? 1 : m_clients.back().number + 1;
    m_clients.push_back(Client { client, number });
}

void input_channel::received(int client, const char* data, std::size_t size)
{
    std::vector<std::u16string> messages;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_lock);
        auto found = std::find_if(m_clients.begin(), m_clients.end(), [&](const Client& c) { return c.server_id == client; });
        if (found == m_clients.end())
            return;
        const std::size_t before = found->framer.dropped();
        try {
            messages = found->framer.feed(data, size);
        } catch (const std::exception& error) {
            kav::trace_catch(error.what(), trace_source, __LINE__);
            return;
        }
        dropped = found->framer.dropped() - before;
    }
    for (std::size_t i = 0; i < dropped; ++i)
        kav::tracef(trace_source, __LINE__, "a command longer than %zu characters was dropped\n", max_message_units);
    kav::contained(trace_source, [&] {
        for (const std::u16string& message : messages)
            post(message);
    });
}

void input_channel::disconnected(int client)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_clients, [&](const Client& c) { return c.server_id == client; });
}

void input_channel::refused(uid_t user)
{
    kav::tracef(trace_source, __LINE__, "a connection of user %u was refused\n", static_cast<unsigned>(user));
}

void input_channel::post(const std::u16string& message)
{
    kav::ThreadOfControl* target = m_target;
    if (!target && zel::zelContext::is_init())
        target = zel::zelContext::instance().render_manager;
    if (!target)
        return;
    auto event = std::make_unique<zel::communication_event>(command_text(message).c_str());
    // A module is named in any of the forms the command line takes.
    if (event->command == L"OPEN_MODULE")
        event->argument = module_from_pipe(event->argument);
    {
        // Waiting here stops the server reading: the senders' writes wait in the pipe.
        std::unique_lock lock(m_pending->lock);
        if (m_pending->count >= max_pending_commands && !m_pending->full_traced) {
            m_pending->full_traced = true;
            kav::tracef(trace_source, __LINE__, "%zu commands wait to be handled; reading stops until one is\n",
                max_pending_commands);
        }
        m_pending->room.wait(lock, [&] { return m_pending->count < max_pending_commands || m_kill.load(); });
        if (m_kill.load())
            return;
        ++m_pending->count;
    }
    // The count drops once the target has handled the event and let it go.
    std::shared_ptr<Pending> pending = m_pending;
    target->post_message(std::shared_ptr<kav::kav_message>(
        event.release(), [pending](kav::kav_message* handled) {
            delete handled;
            std::lock_guard lock(pending->lock);
            if (--pending->count == 0)
                pending->full_traced = false;
            pending->room.notify_all();
        }));
}

}
