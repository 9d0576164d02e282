#pragma once

// A second organizer that finds one running ends, as the single-instance test
// says, and first asks the running one to come to the front: it connects to
// the running organizer's socket in the user's private runtime folder. The
// connection is the whole request; nothing is read from it.

#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;

namespace organizer {

/// The socket a running organizer listens on; empty when the user has no
/// private runtime folder or the path does not fit a socket address.
std::string ShowRequestSocket();

/// Asks the running organizer to show itself; true when it was reached.
bool AskRunningOrganizerToShow();

/// While it lives, each request of another organizer of the same user calls
/// on_request (on the GUI thread). Only the process that holds the
/// single-instance name makes one, so a socket left by an organizer that died
/// is taken over.
class ShowRequestListener : public QObject {
public:
    explicit ShowRequestListener(std::function<void()> on_request);
    ~ShowRequestListener() override;
    ShowRequestListener(const ShowRequestListener&) = delete;
    ShowRequestListener& operator=(const ShowRequestListener&) = delete;

    /// Whether it listens.
    bool listening() const { return m_socket >= 0; }

private:
    void accept_requests();

    std::function<void()> m_on_request;
    std::string m_path;
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}
