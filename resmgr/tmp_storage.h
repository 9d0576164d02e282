#pragma once

#include "platform/win32/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <libxml/tree.h>

namespace res {

class resIResource;

/// The temporary storage that every player process of the user shares: a
/// private folder in the user's temporary folder into which module files are
/// copied, with an index file "kav_res.xml" counting, per stored path, the
/// entries of all processes, and at its root the attached storage objects. A
/// named mutex guards the index among processes.
///
/// One object is used by one thread at a time. Every path it creates or
/// deletes stays inside its folder.
class KAV_EXPORT TmpStorage {
public:
    /// Attaches to the storage of that name ("kav_res_storage" for null);
    /// when that fails, to up to 10 further names with "_bis" appended.
    explicit TmpStorage(const wchar_t* name);
    /// detach(false).
    ~TmpStorage();
    TmpStorage(const TmpStorage&) = delete;
    TmpStorage& operator=(const TmpStorage&) = delete;

    /// Stores the text's path (empty file or folder) and answers its key, from
    /// 28 upwards; the same text again raises the entry's references. 0 when
    /// nothing was stored.
    LONG add(const wchar_t* text);
    /// Whether the text is stored by this or another process; a path stored
    /// only by another process becomes an entry of this one. A folder counts
    /// as stored only when it was stored whole, not when only files below it were.
    bool contains(const wchar_t* text);
    /// Lowers the entry's references; at 0 the entry goes, and the path on
    /// disk goes with the last user of it, unless a folder above it is still
    /// stored whole.
    void remove(LONG key);
    /// Removes every entry of this object, writing the index once.
    void clear();
    /// The entry's path on disk; null for an unknown key.
    const wchar_t* path_of(LONG key) const;
    /// Ends this object's use of the folder: its entries go; the folder is
    /// deleted when this was the last attached object, or with force.
    void detach(bool force);

    const std::wstring& name() const { return m_name; }
    const std::wstring& folder() const { return m_folder; }
    bool attached() const { return m_index != nullptr; }

    /// The text of an entry key made from a normalised URL.
    static std::string key_text(const std::wstring& text);
    /// What copy_into did.
    enum class Copy { done, failed, too_large };
    /// Copies a resource into the file at path in blocks of 4096 bytes. A file
    /// that can only be read is left as it is; failed when it cannot be opened
    /// or written. A resource that gives more than limit bytes is too_large:
    /// the block that would pass the limit is not written and the file is
    /// emptied.
    static Copy copy_into(resIResource& resource, const std::wstring& path,
        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

    /// The text last written of elements of the index, as it stands in the file.
    using DumpCache = std::unordered_map<const xmlNode*, std::string>;

private:
    class Lock;
    struct Entry {
        LONG key;
        LONG references;
        std::wstring path;
        std::wstring url;
        bool on_disk;
    };
    /// What identifies one version of the index file; each write gives its
    /// version a later modification time than the one before.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        std::int64_t size = -1;
        bool operator==(const FileStamp&) const = default;
    };

    /// Makes a new entry with one reference and answers its key.
    LONG enter(const std::string& k, std::wstring path, const std::wstring& text, bool on_disk);
    void open_mutex();
    bool attach();
    void read_index();
    bool write_index();
    /// Replaces the index file by one holding the bytes (a file beside it,
    /// then put in its place), so that no reader ever sees a part of them.
    bool replace_index_file(const char* data, std::size_t size);
    void refresh();
    /// Gives up the index counts the entry holds and deletes from disk what
    /// no other entry needs; under the lock, after a refresh. Whether the
    /// document changed.
    bool drop_from_index(const std::string& key);
    /// Drops every entry of this object; under the lock, after a refresh.
    bool drop_all();
    xmlNode* root_element() const;
    xmlNode* element_of(const std::string& key);
    /// The child element of that name; the names of each parent asked for are
    /// kept until the document is replaced.
    xmlNode* child_element(xmlNode* parent, const std::string& name);
    /// Drops what is kept of an element and everything below it, before it goes.
    void forget_children(xmlNode* node);
    /// Sets the element's count and drops the texts kept of it and the elements above.
    void set_count(xmlNode* node, long count);
    /// Drops the texts kept of the element and the elements above it.
    void changed(const xmlNode* node);
    /// Drops all that is kept of the document, before it is replaced.
    void forget_document();
    /// Closes the files of the index kept open between writes.
    void close_index_files();

    HANDLE m_mutex = nullptr;
    int m_lock_depth = 0;
    LONG m_next_key = 28;
    std::wstring m_name;
    std::wstring m_folder;
    /// The index file in the folder.
    std::string m_index_path;
    std::shared_ptr<xmlDoc> m_index;
    FileStamp m_index_time;
    /// The size of the last index written, to make room for the next at once.
    std::size_t m_dump_size = 0;
    std::map<std::string, Entry> m_entries;
    std::map<LONG, std::map<std::string, Entry>::iterator> m_keys;
    std::unordered_map<const xmlNode*, std::unordered_map<std::string, xmlNode*>> m_children;
    DumpCache m_dumped;
    /// The file last written, now the index, and the one it replaced, now the
    /// spare, held open while no other process writes the index.
    int m_written_fd = -1;
    int m_spare_fd = -1;
    /// The index as this object wrote it last.
    FileStamp m_written;
};

}
