#pragma once

#include "src/rtl/stream_mem.h"

#include <memory>
#include <string>

namespace kav {
class User;
}

namespace kav::intenal {

/// A user's persist stream: a memory stream that starts with the stored
/// file's bytes and, when it is released after a block was written into it
/// while its user is still logged on, replaces the file with its whole
/// content and marks the user's archive as changed. Keeps its user alive.
class KAV_EXPORT StreamUsr : public StreamMem {
public:
    /// path is the file's UTF-8 path; it is read only while user is logged on.
    StreamUsr(std::shared_ptr<User> user, std::string path);
    StreamUsr(const StreamUsr&) = delete;
    StreamUsr& operator=(const StreamUsr&) = delete;
    ~StreamUsr() override;

    std::uint64_t write(const void* buffer, std::uint64_t count) override;
    using StreamMem::write;

private:
    /// Called only while the stream is being destroyed: it moves the read position.
    void save();

    bool m_changed = false;
    std::string m_path;
    std::shared_ptr<User> m_user;
};

}
