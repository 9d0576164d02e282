/*
 * Answers the Windows registry calls from key trees held in hives. The exported functions check
 * their arguments, the A forms widen text, and both forms share one routine per operation. That
 * routine turns the handle into an open key through the handle table, then works on the tree
 * inside a read or write callback of the hive. An open key remembers its path from the root and
 * owns no tree node, so a key deleted through another handle is noticed at the next call. Handles
 * are looked up, made and given back outside the callbacks, so the table's lock is not taken
 * within them.
 */
#include "platform/win32/registry.h"

#include "platform/win32/hive.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

using win32::detail::Hive;
using win32::detail::kMaxKeyDepth;
using win32::detail::RegKey;
using win32::detail::RegValue;
using win32::detail::Root;

// Longest name of one path step, in units. It also keeps the length within the single unit that
// KeyPath stores before each name.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// A key path in one string: each name follows one unit that gives its length.
class KeyPath {
public:
    // Steps from length unit to length unit. The views it gives point into the path's text, so
    // they end when the path is changed or destroyed.
    class iterator {
    public:
        explicit iterator(const wchar_t* at)
            : m_at(at)
        {
        }
        std::wstring_view operator*() const { return { m_at + 1, static_cast<std::size_t>(*m_at) }; }
        iterator& operator++()
        {
            // For the path "ab\c" the text is 2,a,b,1,c: from offset 0 this moves 1 + 2 to offset
            // 3, then 1 + 1 to offset 5, which is end().
            m_at += 1 + static_cast<std::size_t>(*m_at);
            return *this;
        }
        bool operator!=(const iterator& other) const { return m_at != other.m_at; }

    private:
        const wchar_t* m_at;
    };

    std::size_t depth() const { return m_depth; }
    void clear()
    {
        m_text.clear();
        m_depth = 0;
    }
    /// Keeps the room this path already has.
    void assign(const KeyPath& other)
    {
        m_text.assign(other.m_text);
        m_depth = other.m_depth;
    }
    // The length must fit in one wchar_t, or the iterator would step to a wrong place. Names that
    // passed split() do.
    void push(std::wstring_view name)
    {
        m_text += static_cast<wchar_t>(name.size());
        m_text += name;
        ++m_depth;
    }
    iterator begin() const { return iterator(m_text.data()); }
    iterator end() const { return iterator(m_text.data() + m_text.size()); }

private:
    std::wstring m_text;
    std::size_t m_depth = 0;
};

// What a handle stands for: a root, the path below it and the granted rights. The path holds
// copies of the names, so it stays usable when the tree nodes it was read from are gone.
struct OpenKey {
    Root root = Root::user;
    KeyPath path;
    // The rights granted at opening, already reduced by rights(); later calls test their bits
    // here.
    REGSAM access = 0;
    // The key in the hive's tree of that generation; used under the hive's lock.
    mutable const RegKey* resolved = nullptr;
    // The generation for which resolved was looked up; a different one means the pointer must not
    // be followed.
    mutable std::uint64_t resolved_in = 0;
    // Its open handle and each call using it now; the last one to leave gives it back.
    mutable std::atomic<unsigned> users { 0 };
};

// Open handles. A handle names a slot of the table and the serial the slot had
// when the handle was made, so a closed handle stays invalid when its slot is
// used again. Keys whose last user left are kept, with their room, for the
// next handles.
struct Slot {
    // Null while the slot is free.
    OpenKey* key = nullptr;
    // Goes up by one each time the slot is taken, and is kept while the slot is free.
    std::uint32_t serial = 0;
};

// Handle values are kFirstHandle + id * 4, where the id has the slot in its low 24 bits and the
// serial above. Null and other small values are thus no handles.
constexpr std::uintptr_t kFirstHandle = 0x1000;
constexpr unsigned kSlotBits = 24;
static_assert(sizeof(std::uintptr_t) >= 8, "a handle holds a 24-bit slot and a 32-bit serial");
// Bounds the memory kept in closed keys; those beyond it are deleted.
constexpr std::size_t kMaxSpareKeys = 64;

// The lock guards the three lists and the slots in them. The contents of an open key are not under
// it: a use count keeps the key alive while a call reads it.
struct HandleTable {
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free_slots;
    std::vector<OpenKey*> spare_keys;
};

HandleTable& handles()
{
    // Never destroyed, as the hives: other libraries may close keys while they unload.
    static HandleTable* s_table = new HandleTable;
    return *s_table;
}

// The slot a handle names while it is open; null otherwise. Under the table's lock.
Slot* slot_of(HandleTable& table, HKEY key, std::uint32_t* index = nullptr)
{
    auto value = reinterpret_cast<std::uintptr_t>(key);
    // The lower bound comes first so that the subtraction cannot wrap around.
    if (value < kFirstHandle || (value - kFirstHandle) % 4)
        return nullptr;
    std::uint64_t id = (value - kFirstHandle) / 4;
    auto slot = static_cast<std::uint32_t>(id & ((1u << kSlotBits) - 1));
    // Kept in 64 bits: any excess high bits of a made-up handle then make the comparison fail
    // instead of being cut off.
    std::uint64_t serial = id >> kSlotBits;
    if (slot >= table.slots.size() || !table.slots[slot].key || table.slots[slot].serial != serial)
        return nullptr;
    if (index)
        *index = slot;
    return &table.slots[slot];
}

// Under the table's lock.
void give_back(HandleTable& table, OpenKey* key)
{
    // The key goes back with its old contents; new_handle resets every field before it is used
    // again.
    if (table.spare_keys.size() < kMaxSpareKeys)
        table.spare_keys.push_back(key);
    else
        delete key;
}

// Ends one use of a key. The table's lock is taken here when the count reaches zero, so the caller
// must not hold it. No new use can begin after that: the handle's own use ends only once its slot
// is empty, and lookup finds keys through slots.
void leave(const OpenKey& key)
{
    if (key.users.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    HandleTable& table = handles();
    std::lock_guard guard(table.lock);
    give_back(table, const_cast<OpenKey*>(&key));
}

// One use of an open key, for the length of a call. The root keys are never
// given back, so their uses are not counted.
class KeyRef {
public:
    // An empty reference, which lookup returns for an invalid handle.
    KeyRef() = default;
    KeyRef(const OpenKey* key, bool counted)
        : m_key(key)
        , m_counted(counted)
    {
    }
    // A copy would end the same use twice and give the key back while another call still reads it.
    KeyRef(const KeyRef&) = delete;
    KeyRef& operator=(const KeyRef&) = delete;
    ~KeyRef()
    {
        if (m_counted)
            leave(*m_key);
    }
    explicit operator bool() const { return m_key; }
    const OpenKey& operator*() const { return *m_key; }
    const OpenKey* operator->() const { return m_key; }

private:
    const OpenKey* m_key = nullptr;
    bool m_counted = false;
};

// Finds the key of a handle and counts a use of it until the returned KeyRef goes. The predefined
// roots are compared first, as they have no slot in the table.
KeyRef lookup(HKEY key)
{
    // Made at the first call and not destroyed, with an empty path that stands for the root
    // itself.
    static OpenKey* const s_roots[] = { new OpenKey { Root::classes, {}, KEY_ALL_ACCESS },
        new OpenKey { Root::user, {}, KEY_ALL_ACCESS }, new OpenKey { Root::machine, {}, KEY_ALL_ACCESS } };
    const OpenKey* found = nullptr;
    if (key == HKEY_CLASSES_ROOT)
        found = s_roots[0];
    else if (key == HKEY_CURRENT_USER)
        found = s_roots[1];
    else if (key == HKEY_LOCAL_MACHINE)
        found = s_roots[2];
    if (found)
        return KeyRef(found, false);
    HandleTable& table = handles();
    std::lock_guard guard(table.lock);
    Slot* slot = slot_of(table, key);
    if (!slot)
        return KeyRef();
    // Relaxed order is enough: the table's lock is held, and a filled slot means the handle's own
    // use still keeps the count above zero.
    slot->key->users.fetch_add(1, std::memory_order_relaxed);
    return KeyRef(slot->key, true);
}

// A handle for a key that is being opened: it is handed out once its key is
// filled in, or dropped.
struct NewHandle {
    OpenKey* key = nullptr;
    HKEY handle = nullptr;
};

// Takes a slot and a key object and joins them to a handle with the given root and rights but an
// empty path. The caller fills in the path and must pass the handle to close_handle if the opening
// fails. An empty result means that all slots are taken.
NewHandle new_handle(Root root, REGSAM access)
{
    HandleTable& table = handles();
    std::lock_guard guard(table.lock);
    std::uint32_t index = 0;
    // The slot freed last is used first; the table grows only when none is free.
    if (!table.free_slots.empty()) {
        index = table.free_slots.back();
        table.free_slots.pop_back();
    } else if (table.slots.size() < (std::size_t(1) << kSlotBits)) {
        index = static_cast<std::uint32_t>(table.slots.size());
        table.slots.emplace_back();
    } else {
        return {};
    }
    OpenKey* key = nullptr;
    if (!table.spare_keys.empty()) {
        key = table.spare_keys.back();
        table.spare_keys.pop_back();
    } else {
        key = new OpenKey;
    }
    key->root = root;
    key->access = access;
    // Empties the text but keeps its room, so a reused key can often take a new path without
    // allocating.
    key->path.clear();
    key->resolved = nullptr;
    key->resolved_in = 0;
    key->users.store(1, std::memory_order_relaxed); // the handle's own use
    Slot& slot = table.slots[index];
    slot.key = key;
    // Raised before the handle is built, so older handles to this slot stop matching. The first
    // use of slot 0 has serial 1: id 0x1000000, times 4 plus 0x1000 gives handle 0x4001000, which
    // slot_of takes apart again.
    ++slot.serial;
    auto id = (std::uintptr_t(slot.serial) << kSlotBits) | index;
    return { key, reinterpret_cast<HKEY>(kFirstHandle + id * 4) };
}

// Ends a handle at once, though its key object lives on until calls already using it are done.
LONG close_handle(HKEY handle)
{
    HandleTable& table = handles();
    std::lock_guard guard(table.lock);
    std::uint32_t index = 0;
    Slot* slot = slot_of(table, handle, &index);
    if (!slot)
        return ERROR_INVALID_HANDLE;
    // With the slot emptied, a second close or a later lookup of this handle fails.
    OpenKey* key = std::exchange(slot->key, nullptr);
    table.free_slots.push_back(index);
    // Does the work of leave() in place, because the table's lock is already held and cannot be
    // taken twice.
    if (key->users.fetch_sub(1, std::memory_order_acq_rel) == 1)
        give_back(table, key);
    return ERROR_SUCCESS;
}

// Turns requested access into the key rights it stands for. The generic bits are spelled out as
// key rights, and the final mask then drops them with everything else outside KEY_ALL_ACCESS.
REGSAM rights(REGSAM access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        return KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    return access & KEY_ALL_ACCESS;
}

// A text argument; nullopt for a null pointer.
using Text = std::optional<std::wstring_view>;

// Splits a key path at '\', giving f each name until f returns false. A
// trailing '\' is allowed; empty names are not.
template <typename F>
LONG split(Text path, F&& f)
{
    // No path means the key of the handle itself: success without a call of f.
    if (!path || path->empty())
        return ERROR_SUCCESS;
    std::wstring_view rest(*path);
    // Takes off one separator only. "a\" gives the name a, while "\", "\a" and "a\\" each leave an
    // empty name and are refused below.
    if (rest.back() == L'\\')
        rest.remove_suffix(1);
    for (;;) {
        // Names are short: a plain scan finds their end soonest.
        std::size_t slash = 0;
        while (slash < rest.size() && rest[slash] != L'\\')
            ++slash;
        // npos marks the last name: substr then takes all that is left, and the loop ends after
        // it.
        if (slash == rest.size())
            slash = std::wstring_view::npos;
        std::wstring_view name = rest.substr(0, slash);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyName)
            return ERROR_INVALID_PARAMETER;
        // Stopping early also counts as success, so f must note for itself why it stopped. An
        // error can come after f has already received the names before the bad one.
        if (!f(name) || slash == std::wstring_view::npos)
            return ERROR_SUCCESS;
        rest.remove_prefix(slash + 1);
    }
}

// Collects the names as views into the path's text, which must outlive them. On an error the names
// before the bad one remain in steps.
LONG split(Text path, std::vector<std::wstring_view>& steps)
{
    steps.clear();
    if (path)
        steps.reserve(static_cast<std::size_t>(std::count(path->begin(), path->end(), L'\\')) + 1);
    return split(path, [&](std::wstring_view name) {
        steps.push_back(name);
        return true;
    });
}

// Follows the names down from the root, giving null at the first one missing and the root itself
// for an empty path. Key may be const or not, so readers and writers share it.
template <typename Key, typename Path>
Key* walk(Key& root, const Path& path)
{
    Key* key = &root;
    for (std::wstring_view name : path)
        if (!(key = key->subkey(name)))
            return nullptr;
    return key;
}

// The key of an open handle in the current tree (null when it was deleted).
// Called while the hive is read.
const RegKey* resolve(const OpenKey& open, const RegKey& root)
{
    // Tree pointers are trusted only within one generation of the hive. A null result is not
    // relied on either but looked up again, so a key made anew under the same path is found by the
    // old handle.
    std::uint64_t generation = Hive::of(open.root).generation();
    if (open.resolved_in != generation || !open.resolved) {
        open.resolved = walk(root, open.path);
        open.resolved_in = generation;
    }
    return open.resolved;
}

// Tells whether the key or anything below it is marked system, stopping at the first one found.
// delete_key asks this so that removing a tree cannot take such a key along.
bool holds_system(const RegKey& key)
{
    if (key.system)
        return true;
    return std::any_of(key.subkeys.begin(), key.subkeys.end(), [](const auto& sub) { return holds_system(*sub); });
}

// The types whose data is text and is therefore converted between the A form and the stored wide
// units. Data of other types passes as plain bytes.
bool is_string_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Keeps null apart from empty text, since delete_key treats the two differently.
std::optional<std::wstring> widened(LPCSTR text)
{
    if (!text)
        return std::nullopt;
    return win32::detail::widen(text);
}

// The view points into the given string. The exported functions pass a temporary, which lasts
// until the end of the whole call expression, so the result must not be kept beyond it.
Text view(const std::optional<std::wstring>& text)
{
    return text ? Text(*text) : std::nullopt;
}

Text view(LPCWSTR text)
{
    return text ? Text(text) : std::nullopt;
}

// Narrow data of string values become wide units, and back.
std::vector<BYTE> widen_data(const BYTE* data, DWORD size)
{
    // The view is bounded by size, not by a NUL, so the separators inside a REG_MULTI_SZ and any
    // final NUL are converted as part of the data.
    std::wstring wide = win32::detail::widen(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<BYTE> bytes(wide.size() * sizeof(wchar_t));
    std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

std::vector<BYTE> narrow_data(const std::vector<BYTE>& data)
{
    // Whole units only: bytes left over at the end that do not fill a unit are dropped.
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
    std::string text = win32::detail::narrow(wide);
    return std::vector<BYTE>(text.begin(), text.end());
}

// Hands value data to the caller's buffer by the Reg rules.
LONG deliver(DWORD type, const std::vector<BYTE>& bytes, LPDWORD out_type, LPBYTE data, LPDWORD size)
{
    // The type is reported even when the data then turns out not to fit.
    if (out_type)
        *out_type = type;
    if (!size)
        return ERROR_SUCCESS;
    auto needed = static_cast<DWORD>(bytes.size());
    // Nothing is copied in part. For 6 bytes of data and a buffer of 4, *size becomes 6 and the
    // buffer stays untouched, so the caller can try again with enough room.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // Without a buffer this is a size query, which succeeds and reports the bytes needed.
    if (data && needed)
        std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *size units with room for a NUL.
template <typename Char>
LONG deliver_name(std::basic_string_view<Char> name, Char* buffer, LPDWORD size)
{
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    // A name of 3 units needs *size of at least 4, and *size is then set to 3, without the NUL.
    // When the room is short, *size is left as it was.
    if (name.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = Char(0);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Opens an existing key below the given one. The handle is made before the tree is read, so that
// the path can be built straight into its key, and is closed again on failure. *result stays null
// unless the opening succeeds.
LONG open_key(HKEY key, Text sub_key, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = lookup(key);
    if (!base)
        return ERROR_INVALID_HANDLE;
    // The whole path is checked before the tree is looked at.
    if (LONG status = split(sub_key, [](std::wstring_view) { return true; }); status != ERROR_SUCCESS)
        return status;
    NewHandle made = new_handle(base->root, rights(access));
    if (!made.key)
        return ERROR_NOT_ENOUGH_MEMORY;
    OpenKey& opened = *made.key;
    opened.path.assign(base->path);
    LONG status = Hive::of(base->root).read([&](const RegKey& root) {
        const RegKey* at = resolve(*base, root);
        if (!at)
            return ERROR_KEY_DELETED;
        // With no sub key f is not called and at stays the base key, which gives a second handle
        // to the same key. The path takes the names as the tree spells them, not as the caller
        // did.
        split(sub_key, [&](std::wstring_view name) {
            if ((at = at->subkey(name)))
                opened.path.push(at->name);
            return at != nullptr;
        });
        if (!at)
            return ERROR_FILE_NOT_FOUND;
        // Saves the first use of the handle a walk. The generation is read in the same callback,
        // so it belongs to this pointer.
        opened.resolved = at;
        opened.resolved_in = Hive::of(opened.root).generation();
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) {
        close_handle(made.handle);
        return status;
    }
    *result = made.handle;
    return ERROR_SUCCESS;
}

// Opens the key if it exists, else makes every missing step of the path. The disposition tells
// which of the two happened.
LONG create_key(HKEY key, Text sub_key, DWORD options, REGSAM access, PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    auto base = lookup(key);
    if (!base)
        return ERROR_INVALID_HANDLE;
    std::vector<std::wstring_view> steps;
    if (LONG status = split(sub_key, steps); status != ERROR_SUCCESS)
        return status;
    // The limit counts from the root, so the depth of the base key is added to the new steps.
    if (base->path.depth() + steps.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    // An existing key needs no write to the hive. Only a missing key leads on to creation; other
    // errors go back to the caller.
    LONG status = open_key(key, sub_key, access, result);
    if (status != ERROR_FILE_NOT_FOUND) {
        if (status == ERROR_SUCCESS && disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return status;
    }
    NewHandle made = new_handle(base->root, rights(access));
    if (!made.key)
        return ERROR_NOT_ENOUGH_MEMORY;
    OpenKey& opened = *made.key;
    opened.path.assign(base->path);
    bool created = false;
    // The tree may have changed since the attempt above, so the walk starts afresh from the root.
    // If the key has appeared meanwhile, created stays false and the disposition says it was
    // opened. The new handle's resolved pointer stays null, so its first read looks the path up.
    status = Hive::of(base->root).write([&](RegKey& root, bool& changed) {
        RegKey* at = walk(root, base->path);
        if (!at)
            return ERROR_KEY_DELETED;
        for (std::wstring_view name : steps) {
            RegKey* next = at->subkey(name);
            if (!next) {
                // Asked only where a step is missing: passing through existing keys needs no right
                // to create, even if they are system keys.
                if (at->system || !(base->access & KEY_CREATE_SUB_KEY))
                    return ERROR_ACCESS_DENIED;
                next = &at->add_subkey(name);
                created = changed = true;
            }
            at = next;
            opened.path.push(at->name);
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) {
        close_handle(made.handle);
        return status;
    }
    *result = made.handle;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Runs f on the stored value.
template <typename F>
LONG query_value(HKEY key, std::wstring_view name, F&& f)
{
    // Holds the use of the key until the function returns, so closing the handle in another thread
    // does not free it midway.
    auto open = lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return Hive::of(open->root).read([&](const RegKey& root) {
        const RegKey* at = resolve(*open, root);
        if (!at)
            return ERROR_KEY_DELETED;
        const RegValue* value = at->value(name);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        // Runs inside the read callback, while the reference to the stored value is valid; f has
        // to copy what it needs.
        return f(*value);
    });
}

// Stores a value, adding it when missing. The data comes by value so that it can be moved into the
// tree.
LONG set_value(HKEY key, Text name, DWORD type, std::vector<BYTE> data)
{
    auto open = lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // A null name means the same as an empty one: the key's default value.
    std::wstring_view value_name = name.value_or(std::wstring_view());
    if (value_name.size() > kMaxValueName)
        return ERROR_INVALID_PARAMETER;
    return Hive::of(open->root).write([&](RegKey& root, bool& changed) {
        RegKey* at = walk(root, open->path);
        if (!at)
            return ERROR_KEY_DELETED;
        if (at->system)
            return ERROR_ACCESS_DENIED;
        RegValue* value = at->value(value_name);
        // Writing what is already there succeeds without setting changed, so the hive is not told
        // of a change.
        if (value && value->type() == type && value->data() == data)
            return ERROR_SUCCESS;
        if (!value)
            value = &at->add_value(value_name);
        value->set(type, std::move(data));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG delete_value(HKEY key, Text name)
{
    auto open = lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return Hive::of(open->root).write([&](RegKey& root, bool& changed) {
        RegKey* at = walk(root, open->path);
        if (!at)
            return ERROR_KEY_DELETED;
        std::wstring_view value_name = name.value_or(std::wstring_view());
        // Looked up before the system check, so a missing value of a system key is reported as not
        // found rather than denied.
        if (!at->value(value_name))
            return ERROR_FILE_NOT_FOUND;
        if (at->system)
            return ERROR_ACCESS_DENIED;
        at->remove_value(value_name);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Deletes a key (a tree when whole is set); with no path and whole set, only
// empties the key of the handle.
LONG delete_key(HKEY key, Text sub_key, bool whole)
{
    auto open = lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    std::vector<std::wstring_view> steps;
    if (LONG status = split(sub_key, steps); status != ERROR_SUCCESS)
        return status;
    // Null and empty paths differ here: for a tree deletion, null empties the key and keeps it,
    // while "" names the key itself and deletes it.
    bool empty_only = whole && !sub_key;
    std::vector<std::wstring_view> target;
    // These views point into the open key's path, which the KeyRef above keeps alive through the
    // write.
    for (std::wstring_view name : open->path)
        target.push_back(name);
    target.insert(target.end(), steps.begin(), steps.end());
    if (target.empty() && !empty_only)
        return ERROR_ACCESS_DENIED; // a root key stays
    return Hive::of(open->root).write([&](RegKey& root, bool& changed) {
        // Checked on its own to tell a deleted base key from a sub key that was not found.
        if (!walk(root, open->path))
            return ERROR_KEY_DELETED;
        RegKey* at = walk(root, target);
        if (!at)
            return ERROR_FILE_NOT_FOUND;
        // One system key anywhere below blocks the whole deletion, so nothing is removed in part.
        // Without whole, a key that has sub keys is refused too.
        if (holds_system(*at) || (!whole && !at->subkeys.empty()))
            return ERROR_ACCESS_DENIED;
        if (empty_only) {
            changed = !at->values().empty() || !at->subkeys.empty();
            at->clear_values();
            at->subkeys.clear();
            return ERROR_SUCCESS;
        }
        // The target has at least one name here, since the empty cases have returned. For "a\b"
        // the parent is a and b is removed; for "a" the parent path is empty and walk gives the
        // root. The parent must exist, as the target was just reached through it.
        std::vector<std::wstring_view> parent_path(target.begin(), target.end() - 1);
        walk(root, parent_path)->remove_subkey(target.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Gives the name of the sub key at a position. The position refers to the tree as it is now, so
// keys made or deleted between two calls may shift what an index names.
template <typename Char>
LONG enum_key(HKEY key, DWORD index, Char* name, LPDWORD name_size, Char* key_class, LPDWORD class_size,
    PFILETIME last_write)
{
    auto open = lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    std::wstring found;
    LONG status = Hive::of(open->root).read([&](const RegKey& root) {
        const RegKey* at = resolve(*open, root);
        if (!at)
            return ERROR_KEY_DELETED;
        if (index >= at->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        // Copied, so that narrowing and delivery can take place after the read has ended.
        found = at->subkeys[index]->name;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    // The sizes count units of the caller's form, so the A form narrows the name before measuring
    // it. The template argument is spelled out because it cannot be deduced through the conversion
    // to a view.
    if constexpr (sizeof(Char) == 1)
        status = deliver_name<char>(win32::detail::narrow(found), name, name_size);
    else
        status = deliver_name<wchar_t>(found, name, name_size);
    if (status != ERROR_SUCCESS)
        return status;
    // No class is read from the key: the caller gets an empty one with length 0, which still needs
    // room for its NUL.
    if (key_class && class_size) {
        if (*class_size < 1)
            return ERROR_MORE_DATA;
        key_class[0] = Char(0);
        *class_size = 0;
    }
    // The time belongs to the hive as a whole, so all keys of one root report the same one.
    if (last_write)
        *last_write = Hive::of(open->root).last_write();
    return ERROR_SUCCESS;
}

// Gives name, type and data of the value at a position, all copied in one read so that they belong
// together.
template <typename Char>
LONG enum_value(HKEY key, DWORD index, Char* name, LPDWORD name_size, LPDWORD type, LPBYTE data, LPDWORD data_size)
{
    auto open = lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (data && !data_size)
        return ERROR_INVALID_PARAMETER;
    std::wstring found_name;
    DWORD found_type = 0;
    std::vector<BYTE> found_data;
    LONG status = Hive::of(open->root).read([&](const RegKey& root) {
        const RegKey* at = resolve(*open, root);
        if (!at)
            return ERROR_KEY_DELETED;
        if (index >= at->values().size())
            return ERROR_NO_MORE_ITEMS;
        const RegValue& found = at->values()[index];
        found_name = found.name();
        found_type = found.type();
        found_data = found.data();
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    if constexpr (sizeof(Char) == 1) {
        status = deliver_name<char>(win32::detail::narrow(found_name), name, name_size);
        // Done before deliver() so that the reported size counts narrow bytes.
        if (is_string_type(found_type))
            found_data = narrow_data(found_data);
    } else {
        status = deliver_name<wchar_t>(found_name, name, name_size);
    }
    // If the name does not fit, type and data stay untouched. If only the data does not fit, the
    // name has already been written.
    if (status != ERROR_SUCCESS)
        return status;
    return deliver(found_type, found_data, type, data, data_size);
}

}

extern "C" LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result)
{
    if (options & ~DWORD(8)) // REG_OPTION_OPEN_LINK has no meaning here
        return ERROR_INVALID_PARAMETER;
    return open_key(key, view(widened(sub_key)), access, result);
}

extern "C" LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result)
{
    if (options & ~DWORD(8))
        return ERROR_INVALID_PARAMETER;
    return open_key(key, view(sub_key), access, result);
}

extern "C" LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD options, REGSAM access,
    const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    // The reserved argument, the class and the security attributes are accepted but not used.
    return create_key(key, view(widened(sub_key)), options, access, result, disposition);
}

extern "C" LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD options, REGSAM access,
    const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    return create_key(key, view(sub_key), options, access, result, disposition);
}

extern "C" LSTATUS RegCloseKey(HKEY key)
{
    // The predefined keys have no slot in the table, so closing them succeeds and changes nothing.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    return close_handle(key);
}

extern "C" LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::wstring wide_name = name ? win32::detail::widen(name) : std::wstring();
    // Text is narrowed first, so *size is compared with and set to the length in narrow bytes, not
    // that of the stored wide data.
    return query_value(key, wide_name, [&](const RegValue& value) {
        if (is_string_type(value.type()))
            return deliver(value.type(), narrow_data(value.data()), type, data, size);
        return deliver(value.type(), value.data(), type, data, size);
    });
}

extern "C" LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    return query_value(key, name ? std::wstring_view(name) : std::wstring_view(),
        [&](const RegValue& value) { return deliver(value.type(), value.data(), type, data, size); });
}

extern "C" LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    // Text is stored in wide units whichever form wrote it, so both query forms can read it. Null
    // data with size 0 gives an empty value.
    std::vector<BYTE> bytes = is_string_type(type) ? widen_data(data, size) : std::vector<BYTE>(data, data + size);
    return set_value(key, view(widened(name)), type, std::move(bytes));
}

extern "C" LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    return set_value(key, view(name), type, std::vector<BYTE>(data, data + size));
}

extern "C" LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
    return delete_value(key, view(widened(name)));
}

extern "C" LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name)
{
    return delete_value(key, view(name));
}

extern "C" LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key)
{
    // A null path is refused here because delete_key would take it for the handle's own key. An
    // empty string passes and does name that key.
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    return delete_key(key, view(widened(sub_key)), false);
}

extern "C" LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key)
{
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    return delete_key(key, view(sub_key), false);
}

extern "C" LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key)
{
    // A null sub key stays null through both conversions, which selects emptying the key instead
    // of deleting it.
    return delete_key(key, view(widened(sub_key)), true);
}

extern "C" LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key)
{
    return delete_key(key, view(sub_key), true);
}

extern "C" LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPSTR key_class,
    LPDWORD class_size, PFILETIME last_write)
{
    return enum_key(key, index, name, name_size, key_class, class_size, last_write);
}

extern "C" LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPWSTR key_class,
    LPDWORD class_size, PFILETIME last_write)
{
    return enum_key(key, index, name, name_size, key_class, class_size, last_write);
}

extern "C" LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPDWORD type,
    LPBYTE data, LPDWORD data_size)
{
    return enum_value(key, index, name, name_size, type, data, data_size);
}

extern "C" LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPDWORD type,
    LPBYTE data, LPDWORD data_size)
{
    // The A and W forms differ only in the type of the name buffer, which selects the matching
    // version of the template.
    return enum_value(key, index, name, name_size, type, data, data_size);
}
