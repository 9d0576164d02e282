#pragma once

// Windows of the user's other processes. Each process with a top-level window
// serves its windows under the pipe name window_pipe_name(its id) (see
// pipe.h); peers of another user are refused at both ends. Through it,
// FindWindowA/W find a window of another process when none of this process
// matches, and SendMessageA/W deliver WM_COPYDATA to such a window: the
// receiver copies the data, sends a real WM_COPYDATA on the window's thread
// over its copy and answers the result; the sender handles the messages sent
// to its thread while it waits, so a reply sent back while the request is
// handled arrives before its own call returns. Other messages carry pointers
// or handles of their own process and stay in it.
//
// A window of another process is known here by a handle of this process
// that stands for it (a value in a range no window of this process takes,
// below 2^31, so that it fits in 32 bits): IsWindow answers TRUE for it, and
// SendMessage of WM_COPYDATA reaches the window; WM_COPYDATA's wParam, the
// sender's window, is carried as (process, handle) and arrives as the
// receiver's handle for that window.

#include "platform/win32/wintypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace win32 {

/// The pipe name under which a process serves its windows.
KAV_EXPORT std::string window_pipe_name(pid_t process);

/// The most bytes one WM_COPYDATA carries between processes.
inline constexpr std::uint32_t max_copy_data = 1u << 20;

/// One request between processes: this header, then size bytes. The answer
/// is one std::int64_t: the window found (find) or the result (send).
struct WindowRecordHeader {
    static constexpr std::uint32_t magic_value = 0x5759414B; // "KAYW"
    static constexpr std::uint32_t find = 1;                 // bytes: class, NUL, title, NUL (UTF-8)
    static constexpr std::uint32_t send = 2;                 // bytes: the data of WM_COPYDATA
    static constexpr std::uint32_t has_class = 1;            // find: flags
    static constexpr std::uint32_t has_title = 2;

    std::uint32_t magic = magic_value;
    std::uint32_t kind = 0;
    std::uint32_t message = 0;
    std::uint32_t flags = 0;
    std::uint64_t target = 0;         // send: the window, as a handle of the receiver
    std::uint64_t sender_window = 0;  // send: wParam's window as a handle of sender_process (0: none)
    std::uint32_t sender_process = 0;
    std::uint32_t size = 0;
    std::uint64_t data_tag = 0; // send: dwData
};

}

namespace win32::detail {

/// The user whose processes may reach this process's windows and whose
/// servers this process reaches (this user by default). A server already
/// running is started again for the new user.
KAV_EXPORT void set_window_peer_user(uid_t user);

/// Cuts one client's stream of window requests into records: a header, then
/// its size bytes.
class KAV_EXPORT WindowRecordReader {
public:
    /// Takes bytes as they arrived and hands each record they complete to
    /// each, in order, while each returns true. False when a header is not
    /// acceptable (another magic, kind or message, or more bytes than its kind
    /// carries): the connection is to be dropped, and nothing of it is kept.
    bool feed(const char* data, std::size_t size,
        const std::function<bool(const WindowRecordHeader&, std::string&)>& each);

    static bool acceptable(const WindowRecordHeader& header);

private:
    std::string m_buffer;
};

/// What this process answers to a record: its own window that a find names,
/// or the result of the WM_COPYDATA sent to one of its windows; 0 for none.
KAV_EXPORT std::int64_t answer_window_record(const WindowRecordHeader& header, std::string& bytes);

}

namespace win32::user {

/// Starts serving this process's windows, once (the first top-level window).
void serve_windows();
/// Whether the handle stands for a window of another process.
bool is_peer_window(HWND window);
/// Sends a message to a window of another process (see above).
LRESULT send_to_peer(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/// The first window of the user's other processes that matches; null for none.
HWND find_peer_window(const char* class_name, const char* title);
/// FindWindowA within this process only.
HWND find_local_window(const char* class_name, const char* title);
/// Runs call on another thread while the calling thread handles the messages
/// sent to it; call's result.
LRESULT call_while_serving(std::function<LRESULT()> call);

}
