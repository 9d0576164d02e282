/*
 * Keeps each account as a locked archive in the users folder, with an XML statistics file beside
 * it. Logging on locks the archive, unpacks it into a working folder and reads the account file
 * there into the members. Account changes go to the working folder and set m_changed; clear, which
 * the destructor runs, packs the folder back only if that flag is set, then removes it and gives
 * up the lock. Statistics are held as an XML document in memory and written back whole through
 * m_statistics. An open m_archive is what counts as being logged on.
 */
#include "src/user.h"

#include "src/rtl/boundary.h"
#include "src/rtl/password.h"
#include "src/rtl/rmfile.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/stream_usr.h"
#include "src/user_archive.h"
#include "src/xpath_query.h"

#include <libxml/parser.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav {

namespace {

// A login becomes part of file names, so it must be one plain name: the cap
// leaves room for the longest suffix (".ua.tmp") within a 255-byte name.
constexpr std::size_t login_bytes_max = 200;

// Codes without a case of their own, invalid_logon among them, share the default text.
const char* message_of(long code)
{
    switch (code) {
    case logon_error::incorrect_password:
        return "incorrect password";
    case logon_error::in_use:
        return "user by this time is logon";
    case logon_error::damaged_record:
        return "повреждена запись о пользователе";
    default:
        return "invalid logon";
    }
}

// Null counts as empty text, so account and statistics fields may be left null by the caller.
std::wstring text_of(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

const xmlChar* xml(const std::string& text)
{
    return xml(text.c_str());
}

// The login must not be able to lead out of the users folder, so separators and the dot names are
// refused. The length is measured in UTF-8 bytes, not characters: 100 Cyrillic letters make 200
// bytes and pass, 101 do not.
bool usable_login(const std::wstring& login)
{
    if (login.empty() || login == L"." || login == L"..")
        return false;
    for (const wchar_t c : login) {
        if (c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7F)
            return false;
    }
    return to_utf8(login).size() <= login_bytes_max;
}

bool has_line_break(const wchar_t* text)
{
    return text && std::wstring_view(text).find_first_of(L"\r\n") != std::wstring_view::npos;
}

// Reads from offset 0 whatever the position of the descriptor, and appends to text. On failure,
// text may already hold the part read so far.
bool read_whole(int fd, std::string& text)
{
    char block[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(block, static_cast<std::size_t>(n));
        at += n;
    }
}

// Starts at offset 0 and does not shorten the file, so callers empty it first. After a short
// write, the data pointer, offset and remaining size move on together.
bool write_whole(int fd, const char* data, std::size_t size)
{
    off_t at = 0;
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, since repeating it might never end.
        if (n <= 0)
            return false;
        data += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A missing attribute and an empty one both give empty text; callers that must tell them apart ask
// xmlHasProp first. libxml2 allocates the value, so it is copied and then freed.
std::string attribute(xmlNode* element, const char* name)
{
    xmlChar* value = xmlGetProp(element, xml(name));
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Replaces the value when the attribute is already there, so it serves both new and existing
// elements.
void set_attribute(xmlNode* element, const char* name, const std::string& value)
{
    if (!xmlSetProp(element, xml(name), xml(value)))
        KAV_THROW(bad_allocation());
}

// Decimal text. (std::to_string would give kav a unique symbol, which keeps
// the library from ever unloading.)
std::string decimal(long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// Takes a document that libxml2 made, or throws when it could not make one.
std::shared_ptr<xmlDoc> own(xmlDoc* document)
{
    if (!document)
        KAV_THROW(bad_allocation());
    // xmlFreeDoc frees the whole tree, so node pointers taken from the document are valid only as
    // long as it lives.
    return std::shared_ptr<xmlDoc>(document, xmlFreeDoc);
}

// The element is not linked into the tree yet; the caller attaches it, and from then on the
// document owns it.
xmlNode* new_element(xmlDoc* document, const char* name)
{
    xmlNode* element = xmlNewDocNode(document, nullptr, xml(name), nullptr);
    if (!element)
        KAV_THROW(bad_allocation());
    return element;
}

// No network and no external entities; blanks are dropped so that the
// document is indented afresh when it is written back.
constexpr int statistics_parse_options
    = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;

}

logon_error::logon_error(long code)
    : std::logic_error(message_of(code))
    , m_code(code)
{
}

logon_error::~logon_error() = default;

// A null or empty login gives an object that is not logged on, the state create_account starts
// from. Any other login must name an existing account, or logon_error is thrown.
User::User(const wchar_t* login)
{
    if (!login || !*login)
        return;
    m_name = login;
    if (!usable_login(m_name))
        KAV_THROW(logon_error(logon_error::invalid_logon));
    std::error_code ignored;
    // Made absolute at once, so that a later change of the current directory does not move the
    // account's paths.
    m_folder = std::filesystem::absolute("users", ignored).string();
    if (!open_archive(false)) {
        // Relies on errno as open_archive left it, so nothing may come between the two. A lock
        // held elsewhere gives EWOULDBLOCK and so in_use; a missing archive gives ENOENT and so
        // invalid_logon.
        const bool denied = errno == EACCES || errno == EWOULDBLOCK;
        KAV_THROW(logon_error(denied ? logon_error::in_use : logon_error::invalid_logon));
    }
    // A damaged account file ends the construction: the account is closed
    // again before the error leaves, without packing anything.
    struct CloseUnlessOpened {
        User& user;
        bool opened = false;
        // The destructor of User does not run when its constructor throws, so this does the
        // cleaning up. The folder goes first, while the lock is still held.
        ~CloseUnlessOpened()
        {
            if (!opened) {
                user.remove_working_folder();
                user.close_handles();
            }
        }
    } guard { *this };
    // Unpacking must come first, because update_account reads the account file from the working
    // folder.
    unpack();
    update_account();
    guard.opened = true;
}

User::~User()
{
    guarded(0, [&] {
        clear();
        return 0;
    });
    // clear leaves the statistics document alone, so it is released here.
    m_statistics_document.reset();
}

bool User::is_logon() const
{
    return m_archive != -1;
}

// For the login u1 the paths are u1.ua for the archive, u1.ua.tmp for the working folder,
// u1.ua.tmp/account for the account file and u1.stat for the statistics. All are built from
// m_name, so they are lost once clear has emptied it.
std::string User::archive_path() const
{
    return m_folder + "/" + to_utf8(m_name) + ".ua";
}

std::string User::working_folder() const
{
    return archive_path() + ".tmp";
}

std::string User::account_path() const
{
    return working_folder() + "/account";
}

std::string User::statistics_path() const
{
    return m_folder + "/" + to_utf8(m_name) + ".stat";
}

// With create set, O_EXCL makes an existing archive a failure, so a new account cannot take over
// an old one. O_NOFOLLOW refuses a symbolic link as the archive. On failure errno tells the
// constructor why, and m_archive is untouched.
bool User::open_archive(bool create)
{
    const std::string path = archive_path();
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return false;
    // The lock on the archive keeps every other log-on off the account; the
    // kernel drops it with the descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may overwrite errno, and the caller needs the value from flock.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Opened, then locked: the name must still lead to the locked file (it
    // may have been removed or replaced in between).
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || ::lstat(path.c_str(), &named) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        // Makes the constructor report an invalid log-on rather than an account in use.
        errno = ENOENT;
        return false;
    }
    m_archive = fd;
    return true;
}

// Closing the archive gives up the lock, so work on the account's files has to be finished before.
// The descriptors become -1, so a second call does nothing.
void User::close_handles()
{
    if (m_archive >= 0)
        ::close(m_archive);
    if (m_statistics >= 0)
        ::close(m_statistics);
    m_archive = -1;
    m_statistics = -1;
}

void User::remove_working_folder()
{
    rmfile(working_folder());
}

// A folder left by a session that did not end normally is removed first; otherwise its files would
// mix with those of the archive and be packed with them later.
void User::unpack()
{
    const std::string folder = working_folder();
    rmfile(folder);
    ::mkdir(folder.c_str(), 0700);
    intenal::read_user_archive(m_archive, folder);
}

// The flag is cleared only after the archive is written, so if writing throws, the change still
// counts as unpacked.
void User::pack()
{
    if (!m_changed || m_archive < 0)
        return;
    intenal::write_user_archive(m_archive, working_folder());
    m_changed = false;
}

void User::clear()
{
    // The working folder goes while the archive is still locked, so that it
    // is never removed under another log-on of the same account.
    if (m_archive >= 0) {
        pack();
        remove_working_folder();
    }
    for (std::wstring* value : { &m_login, &m_password, &m_firstname, &m_secondname, &m_surname, &m_class })
        value->clear();
    // Emptied only after packing and removal, since both find the working folder through m_name.
    m_name.clear();
    m_account_read = false;
    close_handles();
}

// Reads the account file into the members, then opens or creates the statistics. It runs at log-on
// and again after change_account, so it must replace what an earlier run left. If the account file
// cannot be opened or read, the members keep their values and the statistics are not touched.
void User::update_account()
{
    if (m_archive < 0)
        return;
    const int account = ::open(account_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (account < 0)
        return;
    std::string text;
    const bool read = read_whole(account, text);
    ::close(account);
    if (!read)
        return;

    // The order is the format: lines are matched to members by position, and write_account_file
    // writes them in this same order.
    std::array<std::wstring*, 6> values { &m_login, &m_password, &m_firstname, &m_secondname, &m_surname, &m_class };
    for (std::wstring* value : values)
        value->clear();
    std::size_t at = 0;
    for (std::wstring* value : values) {
        // Fewer than six lines is damage: with five, the position has reached the end of the text
        // when the sixth value is due. Lines after the sixth are not looked at.
        if (at >= text.size())
            KAV_THROW(logon_error(logon_error::damaged_record));
        std::size_t end = text.find('\n', at);
        // The last line may lack its line break.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Only the first colon divides label and value, so password:a:b gives a:b. The label
        // itself is not compared.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            KAV_THROW(logon_error(logon_error::damaged_record));
        *value = from_utf8(line.substr(colon + 1));
    }
    m_account_read = true;

    // A repeated call would otherwise lose the descriptor opened by the one before.
    if (m_statistics >= 0)
        ::close(m_statistics);
    m_statistics = -1;
    m_statistics_document.reset();
    const std::string statistics = statistics_path();
    const int fd = ::open(statistics.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        m_statistics = fd;
        std::string content;
        if (read_whole(fd, content) && !content.empty()) {
            xmlDoc* document = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr,
                statistics_parse_options);
            if (document)
                m_statistics_document = own(document);
        }
        if (m_statistics_document) {
            // The search covers the whole document, so it finds statistics both as the root, as in
            // a file created below, and as an element under another root. Only if there is none is
            // one added under the existing root.
            XPathQuery query(m_statistics_document.get(), {});
            if (query.nodes("//statistics").empty()) {
                xmlNode* element = new_element(m_statistics_document.get(), "statistics");
                set_attribute(element, "user", to_utf8(m_login));
                xmlAddChild(xmlDocGetRootElement(m_statistics_document.get()), element);
                flush_statistics();
            }
        } else {
            ::close(fd);
            // Sends a file that is empty or does not parse on to the code below, which starts it
            // anew.
            m_statistics = -1;
        }
    }
    if (m_statistics >= 0)
        return;
    // Missing or unreadable statistics start again empty.
    m_statistics = ::open(statistics.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_statistics < 0)
        return;
    m_statistics_document = own(xmlNewDoc(xml("1.0")));
    // The document frees its encoding name with the rest, so it needs an allocated copy rather
    // than a literal.
    m_statistics_document->encoding = xmlStrdup(xml("UTF-8"));
    xmlNode* root = new_element(m_statistics_document.get(), "statistics");
    xmlDocSetRootElement(m_statistics_document.get(), root);
    set_attribute(root, "user", to_utf8(m_login));
    flush_statistics();
}

// Writes the whole document to the open statistics file. A user element is added from the members
// when there is none; an existing one is left as it is, so change_account has to update it before
// calling this.
void User::flush_statistics()
{
    xmlDoc* document = m_statistics_document.get();
    if (m_statistics < 0 || !document || !xmlDocGetRootElement(document))
        return;
    XPathQuery query(document, {});
    if (query.nodes("//user").empty()) {
        xmlNode* user = new_element(document, "user");
        set_attribute(user, "firstname", to_utf8(m_firstname));
        set_attribute(user, "secondname", to_utf8(m_secondname));
        set_attribute(user, "surname", to_utf8(m_surname));
        set_attribute(user, "class", to_utf8(m_class));
        xmlAddChild(xmlDocGetRootElement(document), user);
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document, &text, &size, "UTF-8", 1);
    if (!text)
        KAV_THROW(bad_allocation());
    // libxml2 allocated the text, so it has to go back through xmlFree.
    std::unique_ptr<xmlChar, void (*)(void*)> owned(text, xmlFree);
    // Emptied first because write_whole starts at offset 0: a shorter document would leave the
    // tail of the old one behind it.
    if (::ftruncate(m_statistics, 0) == 0)
        write_whole(m_statistics, reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// The values must come in the order login, password, first name, second name, surname, class,
// because update_account reads them back by position.
void User::write_account_file(const std::array<std::wstring, 6>& values)
{
    static constexpr const char* labels[] = { "loggin:", "password:", "firstname:", "secondname:", "surname:",
        "class:" };
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += labels[i] + to_utf8(values[i]) + "\n";
    const int fd = ::open(account_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    write_whole(fd, text.data(), text.size());
    ::close(fd);
}

// Works only on an object that is not logged on, and leaves it logged on to the new account. If
// the archive exists already or cannot be made, the name is emptied again and the object stays as
// it was, not logged on.
bool User::create_account(const wchar_t* login)
{
    if (!login || !*login || is_logon() || !usable_login(login))
        return false;
    m_name = login;
    std::error_code ignored;
    m_folder = std::filesystem::absolute("users", ignored).string();
    std::filesystem::create_directories(m_folder, ignored);
    if (!open_archive(true)) {
        m_name.clear();
        return false;
    }
    unpack();
    // The null fields become empty texts, so a new account starts with the hash of an empty
    // password.
    const ACCOUNT account { m_name.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr };
    return change_account(&account);
}

// The login must match the current one, so an account cannot be renamed here. All other fields are
// replaced: one left null becomes empty instead of keeping its old value.
bool User::change_account(const ACCOUNT* account)
{
    if (!account || !is_logon() || text_of(account->login) != m_name)
        return false;
    // A line break would shift the lines of the account file.
    for (const wchar_t* value : { account->firstname, account->secondname, account->surname, account->class_name })
        if (has_line_break(value))
            return false;
    std::string hash;
    try {
        // Hashed before anything is written, so a failure here leaves the account as it was. Only
        // the hash goes into the file, not the password given.
        hash = password_hash(to_utf8(text_of(account->password)));
    } catch (const std::exception& e) {
        KAV_TRACE_CATCH(e);
        return false;
    }
    write_account_file({ m_name, from_utf8(hash), text_of(account->firstname), text_of(account->secondname),
        text_of(account->surname), text_of(account->class_name) });

    // The user element has to be changed and written now, because update_account below reads the
    // document again from the file. For a new account there is no document yet, and update_account
    // creates it.
    if (m_statistics_document) {
        XPathQuery query(m_statistics_document.get(), {});
        const std::vector<xmlNode*> users = query.nodes("//user");
        if (!users.empty()) {
            set_attribute(users.front(), "firstname", to_utf8(text_of(account->firstname)));
            set_attribute(users.front(), "secondname", to_utf8(text_of(account->secondname)));
            set_attribute(users.front(), "surname", to_utf8(text_of(account->surname)));
            set_attribute(users.front(), "class", to_utf8(text_of(account->class_name)));
            flush_statistics();
        }
    }
    // Set before the members are read back, so that the new account file is still packed if that
    // step throws.
    m_changed = true;
    update_account();
    return true;
}

// A stored hash is verified as such; any other stored text is compared directly, in constant time.
bool User::check_password(const wchar_t* password)
{
    const std::string given = to_utf8(text_of(password));
    const std::string stored = to_utf8(m_password);
    if (password_is_hash(stored))
        return password_verify(given, stored);
    if (!constant_time_equal(given, stored))
        return false;
    // A password an older version kept in the clear: from now on its hash.
    try {
        // The member changes as well, so the next check already takes the hash branch. If hashing
        // throws, the password was still right and the result stays true.
        m_password = from_utf8(password_hash(given));
        write_account_file({ m_login, m_password, m_firstname, m_secondname, m_surname, m_class });
        m_changed = true;
    } catch (const std::exception& e) {
        KAV_TRACE_CATCH(e);
    }
    return true;
}

bool User::remove_account()
{
    if (m_archive < 0)
        return false;
    // Deleted while still locked, so that no other log-on opens them in
    // between; there is nothing left to pack.
    ::unlink(archive_path().c_str());
    ::unlink(statistics_path().c_str());
    // Without this, clear would write the working folder into the archive just deleted.
    m_changed = false;
    clear();
    return true;
}

// The name is appended to the Storage folder, so it must be one plain file name; otherwise the
// result is an empty pointer. shared_from_this requires that this User is itself held by a
// shared_ptr.
std::shared_ptr<Stream> User::open_persist_stream(const char* name)
{
    if (!name || !*name)
        return {};
    const std::string_view file(name);
    if (file.find_first_of("\\/:") != std::string_view::npos || file == "." || file == "..")
        return {};
    const std::string folder = working_folder() + "/Storage";
    // The working folder exists only while logged on. On later calls mkdir fails because Storage
    // is already there, which does no harm.
    if (is_logon())
        ::mkdir(folder.c_str(), 0777);
    return std::shared_ptr<Stream>(new intenal::StreamUsr(shared_from_this(), folder + "/" + name));
}

// Finds or makes the entry with the record's id. Name, date and both scores are overwritten, while
// the number of attempts and the duration add up over calls. Does nothing unless logged on with a
// statistics document open.
void User::save_statistics(const STATISTICS* record)
{
    xmlDoc* document = m_statistics_document.get();
    if (!record || m_archive < 0 || m_statistics < 0 || !document)
        return;
    XPathQuery query(document, {});
    const std::vector<xmlNode*> found = query.nodes("//statistics");
    if (found.empty())
        return;
    xmlNode* statistics = found.front();
    const std::string id = to_utf8(text_of(record->id));
    xmlNode* entry = nullptr;
    // Looks only at direct children and stops at the first match. The test for the attribute
    // matters when the record's id is empty: an entry without an id would otherwise match it.
    for (xmlNode* child = statistics->children; child && !entry; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, xml("entry"))
            && xmlHasProp(child, xml("id")) && attribute(child, "id") == id)
            entry = child;
    }
    if (!entry) {
        entry = new_element(document, "entry");
        xmlAddChild(statistics, entry);
    }
    if (!xmlHasProp(entry, xml("id")))
        set_attribute(entry, "id", id);
    set_attribute(entry, "name", to_utf8(text_of(record->name)));
    set_attribute(entry, "date", to_utf8(text_of(record->date)));
    set_attribute(entry, "all_balls", decimal(record->all_balls));
    set_attribute(entry, "balls", decimal(record->balls));

    long long quantity = 0;
    if (xmlHasProp(entry, xml("quantity"))) {
        const std::string previous = attribute(entry, "quantity");
        // Text that is not a number, or is too large, leaves quantity at 0, so the count starts
        // again at 1; a stored 4 becomes 5.
        std::from_chars(previous.data(), previous.data() + previous.size(), quantity);
    }
    set_attribute(entry, "quantity", decimal(quantity + 1));

    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (xmlHasProp(entry, xml("duration")))
        std::sscanf(attribute(entry, "duration").c_str(), "%d:%d:%d", &hours, &minutes, &seconds);
    // The record's duration counts as seconds. A stored 01:59:30 is 7170 seconds; with 45 more it
    // is 7215, written as 02:00:15. Fields that sscanf could not read count as 0.
    const long long total = hours * 3600LL + minutes * 60LL + seconds + record->duration;
    char duration[64];
    // Hours are not wrapped into days: two digits are the minimum width, so 100 hours gives
    // 100:00:00.
    std::snprintf(duration, sizeof duration, "%02lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
    set_attribute(entry, "duration", duration);
    flush_statistics();
}

}
