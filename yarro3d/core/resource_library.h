#pragma once

// The engine's only way to files. The engine starts with a library over disk
// files; a host may install its own (engine::set_reslibrary) and then owns it.

namespace yarro3d {

class ifile;

class KAV_EXPORT ireslibrary {
public:
    /// A file positioned at its start, or null when it cannot be opened.
    virtual ifile* open(const char* name) = 0;
    virtual ifile* open_for_writing(const char* name, int append) = 0;
    /// A file whose whole content is held in memory, or null.
    virtual ifile* open_in_memory(const char* name) = 0;
    /// Destroys a file this library handed out; null is ignored.
    virtual void close(ifile* file) = 0;
    virtual ~ireslibrary() = default;
};

/// The default library over disk files. Names are Windows-1251 text with
/// either separator; files are opened for reading only, shared with other readers.
class KAV_EXPORT resource_library : public ireslibrary {
public:
    ifile* open(const char* name) override;
    /// Always creates the file anew: append is not honoured.
    ifile* open_for_writing(const char* name, int append) override;
    ifile* open_in_memory(const char* name) override;
    void close(ifile* file) override;
};

} // namespace yarro3d
