/*
 * Exercises the registry functions against hives kept as text files, user.reg and machine.reg, in
 * the folder named by KAV_REGISTRY_DIR. Tests go through the Win32 calls and then often read the
 * hive file itself, or point the variable at another folder so that the hive is loaded afresh. Key
 * closes the handles it receives, while tests that close a handle themselves, or use it after
 * closing, hold a plain HKEY. Later tests fork writers to check that processes sharing one hive
 * lose no change, see each other's changes, and leave a readable file even when killed.
 */
#include "platform/win32/windows.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string test_dir()
{
    return kav::testing::test_folder().string();
}

// Reads the environment at each call, so the answer follows any setenv made in between. The
// variable must be set, because a std::string cannot be built from a null pointer.
std::string registry_dir()
{
    return std::getenv("KAV_REGISTRY_DIR");
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A key handle that closes itself.
class Key {
public:
    Key() = default;
    // Not copyable, because two objects holding one handle would close it twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // Hands out the address for an open or create call to fill in. A handle already held is not
    // closed first, so one object should receive one successful open.
    HKEY* out() { return &m_key; }
    operator HKEY() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Stores exactly the characters of text; a NUL is stored only if the caller put one into the
// string.
LONG set_wide(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
{
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.data()),
        static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

// Asks for the size first and then reads into a string of that length, so a stored NUL stays
// visible at the end of the result. A failure of the first call, whatever its cause, gives
// "<missing>".
std::wstring query_wide(HKEY key, const wchar_t* name, DWORD* type = nullptr)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
        return L"<missing>";
    std::wstring text(size / sizeof(wchar_t), L'?');
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(text.data()), &size), ERROR_SUCCESS);
    return text;
}

// Waits at most ten seconds for a byte on fd; false on a timeout or end of file.
bool wait_byte(int fd)
{
    pollfd ready { fd, POLLIN, 0 };
    char byte = 0;
    // poll also reports a closed pipe as ready; then read returns 0, and the result is false.
    return poll(&ready, 1, 10000) == 1 && read(fd, &byte, 1) == 1;
}

// Joins depth copies of name with backslashes: key_path(3) is d\d\d. No separator is put in front,
// since the registry refuses a path that starts with one.
std::string key_path(std::size_t depth, const char* name = "d")
{
    std::string path;
    for (std::size_t i = 0; i < depth; ++i)
        path += (i ? "\\" : "") + std::string(name);
    return path;
}

// Reads in a single call, so a value of more than 256 bytes is reported as "<missing>" too. A
// stored NUL is part of the result.
std::string query_narrow(HKEY key, const char* name)
{
    char buffer[256];
    DWORD size = sizeof buffer;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return "<missing>";
    return std::string(buffer, size);
}

}

TEST(Registry, NestedKeysAndStringValuesRoundTrip)
{
    Key created;
    DWORD disposition = 0;
    // One call creates the levels of the path that are missing. The disposition speaks of the last
    // one, which must not exist before this test.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Halvik\\KAV\\KavPlayer\\x-uui\\a", 0, nullptr,
                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, created.out(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    // Stored as the units without a NUL: read back exactly, no NUL added.
    ASSERT_EQ(set_wide(created, L"b", L"\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0435 1"), ERROR_SUCCESS);
    DWORD type = 0;
    // Asked for as "B" although stored as "b": value names ignore case.
    EXPECT_EQ(query_wide(created, L"B", &type), L"\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0435 1");
    EXPECT_EQ(type, REG_SZ);
    // The narrow call converts the text to UTF-8: eight letters of two bytes, a space and a digit
    // make 18 bytes.
    EXPECT_EQ(query_narrow(created, "b"), "\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 1");

    // A narrow value with its NUL reads back wide with the NUL.
    const char volume[] = "75.000000";
    // sizeof counts the NUL, so ten bytes are stored for nine characters.
    ASSERT_EQ(RegSetValueExA(created, "volume", 0, REG_SZ, reinterpret_cast<const BYTE*>(volume), sizeof volume),
        ERROR_SUCCESS);
    EXPECT_EQ(query_wide(created, L"volume"), std::wstring(L"75.000000") + L'\0');
    EXPECT_EQ(query_narrow(created, "VOLUME"), std::string("75.000000") + '\0');

    // Opening by another spelling of the path reaches the same key.
    Key again;
    // Differs in case and ends in a backslash. The key must be found as existing, not created a
    // second time.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\halvik\\kav\\KAVPLAYER\\X-UUI\\A\\", 0, nullptr, 0,
                  KEY_READ, nullptr, again.out(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(query_narrow(again, "volume"), std::string("75.000000") + '\0');

    // Numbers, binary data and the default value keep type and bytes.
    DWORD number = 0xC1F40501;
    ASSERT_EQ(RegSetValueExW(created, L"~MHz", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
    // Zero bytes at both ends would expose a copy that stops at a NUL.
    const BYTE blob[] = { 0, 1, 2, 0xFF, 0 };
    // A null name means the key's default value; the empty name used for reading it below means
    // the same one.
    ASSERT_EQ(RegSetValueExA(created, nullptr, 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    DWORD read = 0, size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(again, "~mhz", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    BYTE back[8] = {};
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExW(again, L"", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(back, blob, sizeof blob), 0);

    // The search is case-sensitive, so the file must hold the spelling the key was created with,
    // not the capitals of the later call. It is already there while both handles are still open.
    EXPECT_NE(file_text(registry_dir() + "/user.reg").find("KavPlayer"), std::string::npos);
}

TEST(Registry, SizesTypesAndMissingEntries)
{
    Key key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Halvik\\Vu3\\LocalStorage", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
        ERROR_SUCCESS);
    // REG_EXPAND_SZ comes back as stored, not expanded.
    std::wstring root = std::wstring(L"%HOME%\\kav") + L'\0';
    ASSERT_EQ(set_wide(key, L"root", root, REG_EXPAND_SZ), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(query_wide(key, L"root", &type), root);
    EXPECT_EQ(type, REG_EXPAND_SZ);

    // Size probe, exact fit, one byte short.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"root", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, root.size() * sizeof(wchar_t));
    std::vector<BYTE> buffer(size);
    EXPECT_EQ(RegQueryValueExW(key, L"root", nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
    // With 43 bytes offered the call fails, but it still reports the 44 it needs, so a caller can
    // enlarge the buffer and try again.
    size = static_cast<DWORD>(buffer.size() - 1);
    EXPECT_EQ(RegQueryValueExW(key, L"root", nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, buffer.size());
    // A buffer without a size is refused, because the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueExW(key, L"root", nullptr, nullptr, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);

    // A 64-byte buffer holds 63 narrow characters and the NUL, not 64.
    for (std::size_t length : { 63u, 64u }) {
        SCOPED_TRACE(length);
        std::string text(length, '7');
        ASSERT_EQ(RegSetValueExA(key, "volume", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(length + 1)),
            ERROR_SUCCESS);
        char small[64] = {};
        // Set anew in each round, since the call before left the value's size in it.
        size = sizeof small;
        EXPECT_EQ(RegQueryValueExA(key, "volume", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
            length < 64 ? ERROR_SUCCESS : ERROR_MORE_DATA);
    }

    struct Case {
        const char* what;
        const wchar_t* path;
        const wchar_t* value;
        LONG status;
    } cases[] = {
        { "missing key", L"Software\\Halvik\\Vu3\\Elsewhere", L"root", ERROR_FILE_NOT_FOUND },
        { "missing value", L"Software\\Halvik\\Vu3\\LocalStorage", L"absent", ERROR_FILE_NOT_FOUND },
        { "leading separator", L"\\Software\\Halvik", L"root", ERROR_BAD_PATHNAME },
        { "empty name inside", L"Software\\\\Halvik", L"root", ERROR_BAD_PATHNAME },
    };
    // The value is asked for only when the key opens, so one expected status covers failures of
    // either step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Key opened;
        LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, opened.out());
        if (status == ERROR_SUCCESS)
            status = RegQueryValueExW(opened, c.value, nullptr, nullptr, nullptr, &size);
        EXPECT_EQ(status, c.status);
    }
    // The same key under another root does not exist.
    Key other;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvik\\Vu3\\LocalStorage", 0, KEY_READ, other.out()),
        ERROR_FILE_NOT_FOUND);
    // A failed open leaves the caller's handle null, so the destructor has nothing to close.
    EXPECT_EQ(static_cast<HKEY>(other), nullptr);
}

TEST(Registry, HandlesAndAccessRights)
{
    // KEY_WRITE alone allows setting values but not reading them; even the size probe below is
    // denied.
    Key writer;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\KAV", 0, nullptr, 0, KEY_WRITE, nullptr,
                  writer.out(), nullptr),
        ERROR_SUCCESS);
    const char path[] = "/opt/kav";
    EXPECT_EQ(RegSetValueExA(writer, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
        ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(writer, "InstallPath", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);

    Key reader;
    // The opposite case: a handle opened for reading refuses to set or delete a value and to
    // create a subkey.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\KAV", 0, KEY_READ, reader.out()), ERROR_SUCCESS);
    EXPECT_EQ(query_narrow(reader, "InstallPath"), std::string(path, sizeof path));
    EXPECT_EQ(RegSetValueExA(reader, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
        ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(reader, "InstallPath"), ERROR_ACCESS_DENIED);
    Key child;
    EXPECT_EQ(RegCreateKeyExA(reader, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.out(), nullptr),
        ERROR_ACCESS_DENIED);

    // A plain handle, not a Key, because the test closes it itself and goes on using the closed
    // value on purpose.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(closed, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // Handles opened later (and failed opens) never bring a closed one back.
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Missing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    // The three objects are built in place, which works although Key cannot be copied. They stay
    // open together, so their handles must differ from the closed one while all three are in use.
    std::vector<Key> later(3);
    for (Key& key : later) {
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\KAV", 0, KEY_READ, key.out()), ERROR_SUCCESS);
        EXPECT_NE(static_cast<HKEY>(key), closed);
        EXPECT_EQ(query_narrow(key, "InstallPath"), std::string(path, sizeof path));
    }
    EXPECT_EQ(RegQueryValueExA(closed, "InstallPath", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    // Values that no open call returned must give an error status instead of closing something.
    for (std::uintptr_t forged : { std::uintptr_t(0x1001), std::uintptr_t(0x1000), ~std::uintptr_t(0) << 4 })
        EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(forged)), ERROR_INVALID_HANDLE) << forged;
    // Closing a predefined root is accepted, unlike closing an unknown handle.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST(Registry, HandlesOfManyThreads)
{
    // Each thread opens, reads and closes its own key over and over, so that
    // handle slots are used again, and reads through one shared handle that
    // is closed meanwhile: that handle answers for its own key or not at all.
    constexpr DWORD kThreads = 4;
    // Each key holds its own number, so an answer from the wrong key can be told from the right
    // one.
    for (DWORD id = 0; id < kThreads; ++id) {
        Key key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ("Threads\\" + std::to_string(id)).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "id", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&id), 4), ERROR_SUCCESS);
    }
    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Threads\\0", 0, KEY_READ, &shared), ERROR_SUCCESS);
    // Returns the status, which is zero on success; the threads use it directly as a failure flag.
    auto read_id = [](HKEY key, DWORD& id) {
        DWORD size = 4;
        return RegQueryValueExA(key, "id", nullptr, nullptr, reinterpret_cast<BYTE*>(&id), &size);
    };
    // The threads only count mismatches; the main thread checks the sum after they have ended.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (DWORD id = 0; id < kThreads; ++id)
        threads.emplace_back([&, id] {
            for (int round = 0; round < 2000; ++round) {
                HKEY own = nullptr;
                // Starts as a number that belongs to no thread, so a value that was never filled
                // in cannot pass for a right one.
                DWORD value = ~DWORD(0);
                // The steps run in order and stop at the first failure, so the handle is read only
                // after it opened and closed only after a correct read.
                if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Threads\\" + std::to_string(id)).c_str(), 0, KEY_READ, &own)
                    || read_id(own, value) || value != id || RegCloseKey(own))
                    ++wrong;
                value = ~DWORD(0);
                LONG status = read_id(shared, value);
                // Before the close, the shared handle must read 0, the number in Threads\0; after
                // it, only an invalid handle is accepted. Reading 1, 2 or 3 would mean the old
                // handle had reached a key opened later in the same slot.
                if (status == ERROR_SUCCESS ? value != 0 : status != ERROR_INVALID_HANDLE)
                    ++wrong;
            }
        });
    // Closed while the threads may still be reading through it, which is the race this test is
    // after.
    EXPECT_EQ(RegCloseKey(shared), ERROR_SUCCESS);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    DWORD value = 0;
    // With the threads gone there is no race left, so the closed handle must now be refused for
    // certain.
    EXPECT_EQ(read_id(shared, value), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Threads"), ERROR_SUCCESS);
}

TEST(Registry, DeletingKeysAndValues)
{
    Key top;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"KAVModuleInternetProtocol.KAVModuleProtocol\\CLSID", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, top.out(), nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(set_wide(top, nullptr, L"{A6B8B237-9E33-4FBC-A292-7DDA438C3548}"), ERROR_SUCCESS);

    // The path names the parent of the key held in top. Its CLSID subkey still exists, so it
    // cannot be deleted alone.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"KAVModuleInternetProtocol.KAVModuleProtocol"), ERROR_ACCESS_DENIED)
        << "a key with subkeys stays";
    EXPECT_EQ(RegDeleteValueW(top, L"absent"), ERROR_FILE_NOT_FOUND);
    // An open handle does not prevent the deletion. That handle then answers ERROR_KEY_DELETED,
    // which is different from a handle that was closed.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"KAVModuleInternetProtocol.KAVModuleProtocol\\CLSID"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(top, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"KAVModuleInternetProtocol.KAVModuleProtocol\\CLSID"),
        ERROR_FILE_NOT_FOUND);

    Key deep;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{X}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, deep.out(), nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(set_wide(deep, L"ThreadingModel", L"Apartment"), ERROR_SUCCESS);
    // Removes {X} together with the subkey and the value below it, where RegDeleteKeyW would
    // refuse.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{X}"), ERROR_SUCCESS);
    Key clsid;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, clsid.out()), ERROR_SUCCESS);
    wchar_t name[64];
    DWORD length = 64;
    // CLSID itself stays but has no subkeys left, so even index 0 is past the end.
    EXPECT_EQ(RegEnumKeyExW(clsid, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // An empty path names the root key itself.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L""), ERROR_ACCESS_DENIED) << "a root key stays";
}

TEST(Registry, EnumerationOrder)
{
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
        ERROR_SUCCESS);
    // Created out of order, because subkeys are listed sorted by name: beta, Alpha, gamma come
    // back as Alpha, beta, gamma. Values keep the order in which they were set, so z, a, m stays
    // as it is.
    for (const char* name : { "beta", "Alpha", "gamma" }) {
        Key sub;
        ASSERT_EQ(RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_READ, nullptr, sub.out(), nullptr), ERROR_SUCCESS);
    }
    for (const char* name : { "z", "a", "m" }) {
        DWORD one = 1;
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    }
    std::vector<std::string> keys, values;
    // The index runs until the call reports no more items. The length is both input and output, so
    // it is set to the full buffer size again in every round.
    for (DWORD i = 0;; ++i) {
        char name[16];
        DWORD length = sizeof name;
        LONG status = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        // The returned length does not count the NUL.
        keys.emplace_back(name, length);
    }
    for (DWORD i = 0;; ++i) {
        char name[16];
        DWORD length = sizeof name, type = 0, data = 0, size = sizeof data;
        LONG status = RegEnumValueA(key, i, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(data, 1u);
        values.emplace_back(name, length);
    }
    EXPECT_EQ(keys, (std::vector<std::string> { "Alpha", "beta", "gamma" }));
    EXPECT_EQ(values, (std::vector<std::string> { "z", "a", "m" }));

    // "Alpha" has five letters and needs a sixth place for the NUL, so it does not fit.
    char tiny[5];
    DWORD length = sizeof tiny;
    EXPECT_EQ(RegEnumKeyExA(key, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST(Registry, MachineHardwareIsDescribedAndReadOnly)
{
    Key cpu;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\Description\\System\\CentralProcessor", 0, KEY_READ,
                  cpu.out()),
        ERROR_SUCCESS);
    Key first;
    // A machine may offer no entry "0" or no speed, so these are checked only when they are there.
    if (RegOpenKeyExA(cpu, "0", 0, KEY_READ, first.out()) == ERROR_SUCCESS) {
        DWORD mhz = 0, size = sizeof mhz, type = 0;
        if (RegQueryValueExA(first, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_GT(mhz, 0u);
        }
    }
    DWORD zero = 0;
    Key writable;
    // Asking for full access succeeds; it is the later change under this key that is denied.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_ALL_ACCESS, writable.out()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(writable, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4), ERROR_ACCESS_DENIED);
    Key sub;
    EXPECT_EQ(RegCreateKeyExA(writable, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.out(), nullptr),
        ERROR_ACCESS_DENIED);
    // A null path means the whole root, and the machine root cannot be emptied like this.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);

    Key other;
    // An ordinary key under the same root can be written, which also makes the machine hive be
    // stored, so that its file can be examined below.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvik\\KAV\\Organizer", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, other.out(), nullptr),
        ERROR_SUCCESS);
    const char lang[] = "1049";
    ASSERT_EQ(RegSetValueExA(other, "Lang", 0, REG_SZ, reinterpret_cast<const BYTE*>(lang), sizeof lang),
        ERROR_SUCCESS);
    std::string stored = file_text(registry_dir() + "/machine.reg");
    EXPECT_NE(stored.find("Organizer"), std::string::npos);
    // The hardware description is served to readers but must not end up in the stored hive.
    EXPECT_EQ(stored.find("CentralProcessor"), std::string::npos);
}

TEST(Registry, AwkwardNamesAndDataSurviveTheFile)
{
    // Data is kept as raw bytes, so lengths that are no whole number of characters can be tested
    // too.
    struct Case {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Takes the length from the string object, so NULs inside the text are kept.
    auto wide_bytes = [](std::wstring text) {
        std::vector<BYTE> bytes(text.size() * sizeof(wchar_t));
        std::memcpy(bytes.data(), text.data(), bytes.size());
        return bytes;
    };
    // Covers quotes, backslashes and line breaks, which need escaping in a text file, and values
    // that cannot be written as plain text: a lone surrogate, a number beyond the last code point,
    // and three bytes where a character takes four. An empty value must also keep its type.
    std::vector<Case> cases = {
        { L"quote \" and back\\slash", REG_SZ, wide_bytes(L"line\nbreak\ttab \"q\" \\ end") },
        { L"multi", REG_MULTI_SZ, wide_bytes(std::wstring(L"a\0b\0\0", 5)) },
        { L"odd units", REG_SZ, wide_bytes(std::wstring { wchar_t(0xD800), wchar_t(0x110000), L'\x7F', L'\x01' }) },
        { L"cut unit", REG_SZ, { 'a', 0, 0 } },
        { L"\u00e9t\u00e9 \u0434\u0430 \U0001F600", REG_BINARY, { 0, 0x80, 0xFF } },
        { L"empty", REG_NONE, {} },
    };
    {
        // The handle lives in a block of its own, so it is closed before the folder is switched.
        Key key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Odd \"key\" ]\u044f", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      key.out(), nullptr),
            ERROR_SUCCESS);
        for (const Case& c : cases)
            ASSERT_EQ(RegSetValueExW(key, c.name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                ERROR_SUCCESS);
    }
    // Read the copied file afresh from another folder.
    std::string copy = test_dir() + "/registry-copy";
    std::filesystem::create_directory(copy);
    std::filesystem::copy_file(registry_dir() + "/user.reg", copy + "/user.reg");
    // A new folder makes the registry load the hive from the copied file, so the checks below test
    // what was stored and not what is still in memory.
    setenv("KAV_REGISTRY_DIR", copy.c_str(), 1);
    Key key;
    // The capital U+042F must match the stored U+044F: ignoring case is not limited to ASCII.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"ODD \"KEY\" ]\u042f", 0, KEY_READ, key.out()), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // The trace shows the index of the case, since the names are wide strings.
        SCOPED_TRACE(&c - cases.data());
        std::vector<BYTE> back(1024);
        DWORD type = 0, size = static_cast<DWORD>(back.size());
        ASSERT_EQ(RegQueryValueExW(key, c.name.c_str(), nullptr, &type, back.data(), &size), ERROR_SUCCESS);
        back.resize(size);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(back, c.data);
    }
    setenv("KAV_REGISTRY_DIR", registry_dir().c_str(), 1);
}

TEST(Registry, MalformedHiveIsNeitherReadNorOverwritten)
{
    // Each text breaks one rule: a wrong first line, a value before any key, an unclosed string, a
    // bad hex digit, a type that is no number, an empty key name, a last line without its line
    // break, and an unknown escape.
    const std::string malformed[] = {
        "not a hive\n",
        "KAVELIN-REGISTRY 1\nvalue \"a\" 1 \"b\"\n",
        "KAVELIN-REGISTRY 1\nkey \"a\"\nvalue \"b\" 1 \"unterminated\n",
        "KAVELIN-REGISTRY 1\nkey \"a\"\nvalue \"b\" 3 hex:0g\n",
        "KAVELIN-REGISTRY 1\nkey \"a\"\nvalue \"b\" x \"c\"\n",
        "KAVELIN-REGISTRY 1\nkey \"a\" \"\"\n",
        "KAVELIN-REGISTRY 1\nkey \"a\"",
        "KAVELIN-REGISTRY 1\nkey \"\\q\"\n",
    };
    for (const std::string& text : malformed) {
        SCOPED_TRACE(text);
        // The stream is closed within this statement, so the next call sees the complete text.
        std::ofstream(registry_dir() + "/user.reg", std::ios::binary | std::ios::trunc) << text;
        Key key;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a", 0, KEY_READ, key.out()), ERROR_REGISTRY_CORRUPT);
        // Creating a key must fail as well. Otherwise a fresh hive would be written over the
        // damaged file and its contents would be lost.
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
            ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(file_text(registry_dir() + "/user.reg"), text);
    }
    // A malformed hive left here would make later opens in this folder fail.
    std::remove((registry_dir() + "/user.reg").c_str());
}

TEST(Registry, ProcessesWritingOneHiveLoseNoValue)
{
    constexpr int kWriters = 3;
    constexpr int kValues = 40;
    // Opens or creates the key anew for each value, so the processes compete over creating the key
    // as well as over the values.
    auto write_values = [](int writer) {
        for (int i = 0; i < kValues; ++i) {
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
                return false;
            // The number tells writer and index apart: writer 2 stores 2039 under the name "2-39".
            DWORD value = static_cast<DWORD>(writer * 1000 + i);
            std::string name = std::to_string(writer) + "-" + std::to_string(i);
            LONG status = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
            // Closed before the status is looked at, so a failed set does not leave the handle
            // open.
            RegCloseKey(key);
            if (status != ERROR_SUCCESS)
                return false;
        }
        return true;
    };
    std::vector<pid_t> children;
    for (int writer = 1; writer < kWriters; ++writer) {
        // The children are writers 1 and 2, the parent is writer 0. Their only report is the exit
        // status, which is checked further down.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(write_values(writer) ? 0 : 1);
        children.push_back(pid);
    }
    EXPECT_TRUE(write_values(0));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid); // the test's own time limit bounds this wait
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, key.out()), ERROR_SUCCESS);
    // The 3 * 40 = 120 values must all be there with their own numbers. A process that stored its
    // older view of the hive would have erased values of the others.
    for (int writer = 0; writer < kWriters; ++writer)
        for (int i = 0; i < kValues; ++i) {
            DWORD value = 0, size = 4;
            std::string name = std::to_string(writer) + "-" + std::to_string(i);
            ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, static_cast<DWORD>(writer * 1000 + i));
        }
}

TEST(Registry, HivesLiveInTheUserFoldersWithoutTheVariable)
{
    std::string config = test_dir() + "/config";
    // Kept before the variable is removed, because registry_dir needs it to be set.
    std::string saved = registry_dir();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("KAV_REGISTRY_DIR");
    for (HKEY root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE }) {
        Key key;
        ASSERT_EQ(RegCreateKeyExA(root, "Software\\Halvik", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
            ERROR_SUCCESS);
    }
    EXPECT_TRUE(std::filesystem::exists(config + "/kavelin/registry/user.reg"));
    // Where the process may write to the system-wide folder, the place of the machine hive is not
    // checked; otherwise it must lie beside the user hive.
    if (access("/var/lib/kavelin/registry", W_OK | X_OK) != 0) {
        EXPECT_TRUE(std::filesystem::exists(config + "/kavelin/registry/machine.reg"));
    }
    auto perms = std::filesystem::status(config + "/kavelin/registry").permissions();
    // The folder must be open to its owner alone, mode 0700. The mask leaves out bits other than
    // the read, write and execute permissions.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    setenv("KAV_REGISTRY_DIR", saved.c_str(), 1);
}

TEST(Registry, ChangesOfAnotherProcessAreSeenAtTheNextCall)
{
    constexpr DWORD kRounds = 25;
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Watched", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
        ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegSetValueExA(key, "round", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
    // This read makes sure the process has already used the hive before the other one changes it,
    // so an answer from an outdated view would be noticed.
    ASSERT_EQ(RegQueryValueExA(key, "round", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);

    // The other process changes the hive in rounds, each time while this one
    // waits, with values of one size, as fast as it can.
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    // The child inherits the open key and goes on using the same handle value.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Rounds 1 to 25 set the value and add a subkey; round 26 deletes the value.
        for (DWORD round = 1; round <= kRounds + 1; ++round) {
            if (!wait_byte(to_child[0]))
                _exit(2);
            HKEY child = nullptr;
            std::string sub = "Watched\\Round " + std::to_string(round);
            bool ok = round <= kRounds
                ? RegSetValueExA(key, "round", 0, REG_DWORD, reinterpret_cast<BYTE*>(&round), 4) == ERROR_SUCCESS
                    && RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                           nullptr) == ERROR_SUCCESS
                    && RegCloseKey(child) == ERROR_SUCCESS
                : RegDeleteValueA(key, "round") == ERROR_SUCCESS;
            // The turn goes back only after the change succeeded. Exit code 1 stands for a failed
            // change, 2 for a turn that did not come.
            if (!ok || write(to_parent[1], "x", 1) != 1)
                _exit(1);
        }
        // Leaves without running destructors or the rest of the test program.
        _exit(0);
    }
    for (DWORD round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(write(to_child[1], "x", 1), 1);
        // Both processes keep all four pipe ends open, so a child that died shows up here as a
        // timeout, not as the end of the pipe.
        ASSERT_TRUE(wait_byte(to_parent[0]));
        size = 4;
        ASSERT_EQ(RegQueryValueExA(key, "round", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
        // The handle was opened before the change and must still show it at the very next call.
        EXPECT_EQ(value, round);
        Key made;
        EXPECT_EQ(RegOpenKeyExA(key, ("Round " + std::to_string(round)).c_str(), 0, KEY_READ, made.out()),
            ERROR_SUCCESS);
    }
    // Gives the turn for round 26, in which the value is deleted.
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    ASSERT_TRUE(wait_byte(to_parent[0]));
    // With neither buffer nor size the call only asks whether the value exists.
    EXPECT_EQ(RegQueryValueExA(key, "round", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : { to_child[0], to_child[1], to_parent[0], to_parent[1] })
        close(fd);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Watched"), ERROR_SUCCESS);
}

TEST(Registry, AWriterKilledMidWriteLeavesAHiveThatLoads)
{
    // Large values make the stored file grow quickly, so the writer spends more time in the middle
    // of writing.
    const std::vector<BYTE> data(2048, 0x5A);
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        int confirmed[2];
        ASSERT_EQ(pipe(confirmed), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Sets values until it is killed, telling each one that was stored.
            close(confirmed[0]);
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Killed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
                _exit(1);
            // The index is sent only after the set has returned, so the parent may expect any
            // index it receives to be in the file. The loop ends by the kill or on an error.
            for (std::uint32_t i = 0;; ++i) {
                std::string name = std::to_string(attempt) + "-" + std::to_string(i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()))
                    || write(confirmed[1], &i, sizeof i) != sizeof i)
                    _exit(1);
            }
        }
        // The parent must give up its writing end, or the draining loop after the kill would never
        // see the end of the pipe.
        close(confirmed[1]);
        // Kill it at a different point of its work each time.
        std::uint32_t last = 0;
        // Waits for 10, 17, 24 and 31 confirmations in the four attempts.
        for (int seen = 0; seen < 10 + 7 * attempt; ++seen) {
            pollfd ready { confirmed[0], POLLIN, 0 };
            ASSERT_EQ(poll(&ready, 1, 10000), 1);
            ASSERT_EQ(read(confirmed[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Shows that the child was stopped by the signal and had not ended early through its own
        // error exit.
        EXPECT_TRUE(WIFSIGNALED(status));
        // Confirmations may still be in the pipe from just before the kill. Reading them to the
        // end leaves the highest confirmed index in last.
        while (read(confirmed[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last)) {
        }
        close(confirmed[0]);

        // A fresh reader of the file finds every value whose set had returned.
        std::string copy = test_dir() + "/registry-killed-" + std::to_string(attempt);
        std::filesystem::create_directory(copy);
        std::filesystem::copy_file(registry_dir() + "/user.reg", copy + "/user.reg");
        // The changed folder forces a load from the copied file, so an incomplete hive would show
        // as an error at the open.
        setenv("KAV_REGISTRY_DIR", copy.c_str(), 1);
        Key key;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Killed", 0, KEY_READ, key.out()), ERROR_SUCCESS);
        // Checks 0 up to and including last. The value after that may or may not have been stored
        // when the kill came, so nothing is expected of it.
        for (std::uint32_t i = 0; i <= last; ++i) {
            std::string name = std::to_string(attempt) + "-" + std::to_string(i);
            // Twice the size of a stored value, so a value that is too long would be noticed after
            // the resize.
            std::vector<BYTE> back(4096);
            DWORD size = static_cast<DWORD>(back.size());
            ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, back.data(), &size), ERROR_SUCCESS) << name;
            back.resize(size);
            EXPECT_EQ(back, data);
        }
        setenv("KAV_REGISTRY_DIR", registry_dir().c_str(), 1);
    }
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Killed"), ERROR_SUCCESS);
}

TEST(Registry, KeyPathsDeeperThan512LevelsAreRefused)
{
    const std::string hive = registry_dir() + "/user.reg";
    {
        Key deepest, too_deep;
        // 512 levels is the deepest path accepted.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path(512).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      deepest.out(), nullptr),
            ERROR_SUCCESS);
        // Taken before the refused calls, to show afterwards that none of them changed the file.
        const std::string stored = file_text(hive);
        EXPECT_EQ(RegCreateKeyExA(deepest, "e", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, too_deep.out(), nullptr),
            ERROR_INVALID_PARAMETER);
        Key middle;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key_path(500).c_str(), 0, KEY_ALL_ACCESS, middle.out()),
            ERROR_SUCCESS);
        // The limit counts from the root, not from the handle used: 500 + 13 = 513. The first
        // twelve levels would fit, but none of them may be created.
        EXPECT_EQ(RegCreateKeyExA(middle, key_path(13, "e").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      too_deep.out(), nullptr),
            ERROR_INVALID_PARAMETER);
        // An extreme length must end in the same plain error.
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path(200000, "f").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, too_deep.out(), nullptr),
            ERROR_INVALID_PARAMETER);
        // The three refused calls left this handle null, so using one object for them lost no open
        // key.
        EXPECT_EQ(static_cast<HKEY>(too_deep), nullptr);
        EXPECT_EQ(file_text(hive), stored);
        // Removing a tree of the full depth has to work as well.
        EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "d"), ERROR_SUCCESS);
    }

    // A hive holding a deeper key is refused as corrupt, and left as it is.
    auto hive_with = [](std::size_t depth) {
        std::string text = "KAVELIN-REGISTRY 1\nkey";
        for (std::size_t i = 0; i < depth; ++i)
            text += " \"a\"";
        return text + "\nvalue \"v\" 4 hex:01000000\n";
    };
    // One level over the limit, and a depth so great that a reader must stop early rather than
    // follow it down.
    for (std::size_t depth : { std::size_t(513), std::size_t(1000000) }) {
        SCOPED_TRACE(depth);
        const std::string text = hive_with(depth);
        std::ofstream(hive, std::ios::binary | std::ios::trunc) << text;
        Key key;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a", 0, KEY_READ, key.out()), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
            ERROR_REGISTRY_CORRUPT);
        // Comparing sizes is enough to see a rewrite and keeps a failure from printing megabytes
        // of text.
        EXPECT_EQ(file_text(hive).size(), text.size());
    }
    // Exactly at the limit the same kind of file loads, so the refusals above come from the depth
    // and not from the form.
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << hive_with(512);
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key_path(512, "A").c_str(), 0, KEY_READ, key.out()), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    // Removes the hive, so its deep key does not stay behind for tests using this folder.
    std::remove(hive.c_str());
}

TEST(Registry, EveryChangeOfAValueReachesTheFile)
{
    // A hive of its own, so that the whole file can be compared.
    const std::string folder = test_dir() + "/registry-changes";
    std::filesystem::create_directory(folder);
    setenv("KAV_REGISTRY_DIR", folder.c_str(), 1);
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
        ERROR_SUCCESS);
    // The value's bytes are stored as they lie in memory, lowest first, so 2 appears as 02000000
    // in the file.
    auto set_dword = [&](const char* name, DWORD value) {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    };
    const BYTE before[] = { 1, 2 }, after[] = { 1, 3 };
    ASSERT_EQ(set_dword("a", 1), ERROR_SUCCESS);
    ASSERT_EQ(set_wide(key, L"b", L"one"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "c", 0, REG_BINARY, before, sizeof before), ERROR_SUCCESS);
    ASSERT_EQ(set_dword("d", 4), ERROR_SUCCESS);
    // Each value changes once it has been stored: its data, its type alone, one byte, its existence.
    ASSERT_EQ(set_dword("A", 2), ERROR_SUCCESS);
    // Same text, other type: a check that compared only the data would take this for no change.
    ASSERT_EQ(set_wide(key, L"b", L"one", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "c", 0, REG_BINARY, after, sizeof after), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "d"), ERROR_SUCCESS);
    // The value was deleted before, so this one is new and carries its own spelling, "D".
    ASSERT_EQ(set_dword("D", 7), ERROR_SUCCESS);
    // Another process changes one; this one's next write keeps that change.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child uses the inherited handle. Its set also returns the type of "b" to REG_SZ, the 1
    // in the expected file.
    if (pid == 0)
        _exit(set_wide(key, L"b", L"two") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid); // the test's own time limit bounds this wait
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This write must start from the file as the child left it. Starting from this process's older
    // view would bring back "one".
    ASSERT_EQ(set_dword("e", 5), ERROR_SUCCESS);
    // The number after each name is the type: 1 is REG_SZ, 3 is REG_BINARY and 4 is REG_DWORD.
    // Text is written in quotes, other data as hex.
    EXPECT_EQ(file_text(folder + "/user.reg"),
        "KAVELIN-REGISTRY 1\n"
        "key \"Kept\"\n"
        "value \"a\" 4 hex:02000000\n"
        "value \"b\" 1 \"two\"\n"
        "value \"c\" 3 hex:0103\n"
        "value \"D\" 4 hex:07000000\n"
        "value \"e\" 4 hex:05000000\n");
    setenv("KAV_REGISTRY_DIR", registry_dir().c_str(), 1);
}

TEST(Registry, AStoredHiveIsStoredAgainByteForByte)
{
    const std::string folder = test_dir() + "/registry-again";
    std::filesystem::create_directory(folder);
    const std::string text = "KAVELIN-REGISTRY 1\n"
                             "key \"Software\"\n"
                             "value \"\" 1 \"default\\u{0}\"\n"
                             "key \"Software\" \"Empty\"\n"
                             "key \"Software\" \"Odd \\\"key\\\" \\\\ \\u{1}\xd1\x8f\"\n"
                             "value \"multi\" 7 \"a\\u{0}b\\u{0}\\u{0}\"\n"
                             "value \"cut\" 1 hex:610000\n"
                             "value \"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\" 3 hex:0080ff\n"
                             "value \"odd\" 1 \"\\u{D800}\\u{110000}\\u{7F}\\u{1}\\u{9}\"\n"
                             "value \"empty\" 0 hex:\n"
                             "key \"Zeta\"\n"
                             "value \"n\" 4 hex:2a000000\n";
    std::ofstream(folder + "/user.reg", std::ios::binary | std::ios::trunc) << text;
    setenv("KAV_REGISTRY_DIR", folder.c_str(), 1);
    Key key;
    // Reads the last key of the file, under another spelling, to show that the whole text was
    // loaded before anything is written.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "zeta", 0, KEY_READ, key.out()), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "N", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    // The stored bytes 2a 00 00 00 are 42, lowest byte first.
    EXPECT_EQ(value, 42u);
    // Two writes that leave the tree as it was.
    Key made;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, made.out(), nullptr),
        ERROR_SUCCESS);
    // Proves that the file really was written in between; without this, the final comparison could
    // pass on a file that was never touched.
    EXPECT_NE(file_text(folder + "/user.reg"), text);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Made"), ERROR_SUCCESS);
    // With the extra key gone the tree is as it was loaded, so order, spelling, types and escapes
    // must come out as the same bytes.
    EXPECT_EQ(file_text(folder + "/user.reg"), text);
    setenv("KAV_REGISTRY_DIR", registry_dir().c_str(), 1);
}
