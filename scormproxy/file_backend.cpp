#include "scormproxy/file_backend.h"

#include "scormproxy/text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScormLocal {

using Scorm::utf8FromWide;
using Scorm::wideFromUtf8;

namespace {

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

const xmlChar* xml(const std::string& text)
{
    return xml(text.c_str());
}

bool named(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml(name)) == 0;
}

std::string contentOf(const xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

xmlNode* firstChild(xmlNode* element, const char* name)
{
    for (xmlNode* child = element->children; child; child = child->next) {
        if (named(child, name))
            return child;
    }
    return nullptr;
}

void setChildText(xmlNode* element, const char* name, const std::string& text)
{
    if (xmlNode* child = firstChild(element, name)) {
        xmlNodeSetContent(child, nullptr);
        xmlAddChild(child, xmlNewText(xml(text)));
        return;
    }
    xmlNewTextChild(element, nullptr, xml(name), xml(text));
}

// "2010-Jun-17 10:21:07" in local time.
std::string dateNow()
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file a path names, following symbolic links, so that a save replaces
// the file and not the link.
std::string resolved(const std::string& path)
{
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string result(real);
        std::free(real);
        return result;
    }
    // A link to a file that does not exist yet: follow it by hand.
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096), '\0');
        const ssize_t size = ::readlink(current.c_str(), target.data(), target.size());
        if (size <= 0)
            return current;
        target.resize(static_cast<std::size_t>(size));
        const std::size_t slash = current.rfind('/');
        current = target.front() == '/' || slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
    return current;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes a rename in the folder holding path durable. A file system that
// cannot sync a folder (EINVAL) keeps its names without it.
bool syncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

// Whether document is a records document: its root element is "modules".
bool isRecords(xmlDoc* document)
{
    const xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    return root && named(root, "modules");
}

// Writes bytes to a new file beside target and renames it over target.
bool replaceFile(const std::string& target, const char* data, std::size_t size)
{
    static unsigned counter = 0;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + ".tmp" + Scorm::decimalText(::getpid()) + "-" + Scorm::decimalText(++counter);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat old;
    if (::stat(target.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return syncFolderOf(target);
}

// Moves a file that could not be read out of the way: "<name>.bad", or
// "<name>.bad.N" when that is taken. False when it is still in place.
bool keepAside(const std::string& target)
{
    std::string aside = target + ".bad";
    for (int n = 1; exists(aside) && n < 1000; ++n)
        aside = target + ".bad." + Scorm::decimalText(n);
    if (exists(aside))
        return false;
    return ::rename(target.c_str(), aside.c_str()) == 0 || errno == ENOENT;
}

}

FileBackend::FileBackend(const std::wstring& path)
    : m_path(path)
{
    load();
}

FileBackend::~FileBackend()
{
    save();
    m_document.reset();
    m_session.reset();
}

void FileBackend::load()
{
    const std::string link = Scorm::pathFromWide(m_path);
    struct stat entry;
    const bool throughLink = ::lstat(link.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    m_target = resolved(link);
    const std::string& path = m_target;
    // A linked file is read only when it is a plain file, and used only when
    // it is a records document: nothing else of the user's is ever replaced.
    if (throughLink && ::stat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode))
        throw std::runtime_error("The records path " + link + " links to " + path
                                 + ", which is not a records file; it is left as it is");
    xmlDoc* document = nullptr;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string bytes;
        bool readable = true;
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            readable = !in.bad();
        } catch (const std::exception&) {
            // The stream's buffer throws when reading fails (a folder, an I/O error).
            readable = false;
        }
        if (!readable)
            m_keepOldFileAside = !isDirectory(path);
        else if (!bytes.empty()) {
            document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                     XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            m_keepOldFileAside = !document || !xmlDocGetRootElement(document);
        }
    } else if (exists(path)) {
        m_keepOldFileAside = true;
    }

    if (throughLink && exists(path) && !isRecords(document)) {
        if (document)
            xmlFreeDoc(document);
        throw std::runtime_error("The records path " + link + " links to " + path
                                 + ", which is not a records document; it is left as it is");
    }
    if (document && !xmlDocGetRootElement(document)) {
        xmlFreeDoc(document);
        document = nullptr;
    }
    if (!document) {
        document = xmlNewDoc(xml("1.0"));
        xmlDocSetRootElement(document, xmlNewDocNode(document, nullptr, xml("modules"), nullptr));
    }
    m_document.reset(document, xmlFreeDoc);
}

bool FileBackend::save() noexcept
{
    try {
        xmlChar* bytes = nullptr;
        int size = 0;
        xmlDocDumpFormatMemoryEnc(m_document.get(), &bytes, &size, "UTF-8", 1);
        if (!bytes)
            return false;
        std::unique_ptr<xmlChar, void (*)(void*)> owned(bytes, xmlFree);
        if (m_keepOldFileAside) {
            if (!keepAside(m_target))
                return false;
            m_keepOldFileAside = false;
        }
        return replaceFile(m_target, reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    } catch (...) {
        return false;
    }
}

bool FileBackend::commit()
{
    if (!save())
        throw std::runtime_error("The records could not be saved to " + m_target);
    return true;
}

xmlNode* FileBackend::findModule(const std::wstring& identifier) const
{
    const std::string wanted = utf8FromWide(identifier);
    const xmlNode* root = xmlDocGetRootElement(m_document.get());
    if (!root)
        return nullptr;
    for (xmlNode* module = root->children; module; module = module->next) {
        if (!named(module, "module"))
            continue;
        for (const xmlNode* child = module->children; child; child = child->next) {
            if (named(child, "identifier") && equalIgnoringAsciiCase(contentOf(child), wanted))
                return module;
        }
    }
    return nullptr;
}

bool FileBackend::initialize(const std::wstring& initialization)
{
    std::wstring identifier;
    std::wstring title;
    const std::size_t bar = initialization.rfind(L'|');
    if (bar != std::wstring::npos) {
        identifier = initialization.substr(0, bar);
        title = initialization.substr(bar + 1);
    }

    xmlNode* module = findModule(identifier);
    if (!module) {
        xmlNode* root = xmlDocGetRootElement(m_document.get());
        module = xmlNewChild(root, nullptr, xml("module"), nullptr);
        xmlNewTextChild(module, nullptr, xml("identifier"), xml(utf8FromWide(identifier)));
        xmlNewTextChild(module, nullptr, xml("title"), xml(utf8FromWide(title)));
    }
    xmlNode* session = xmlNewChild(module, nullptr, xml("session"), nullptr);
    xmlNewProp(session, xml("date"), xml(dateNow()));

    setSession(new FileSession(session));
    save();
    return true;
}

bool FileBackend::terminate(const std::wstring&)
{
    if (!m_session)
        return false;
    save();
    setSession(nullptr);
    return true;
}

int FileBackend::userLogin(const std::wstring&, const std::wstring&)
{
    return 1;
}

bool FileBackend::userLogout()
{
    save();
    m_userId = 0;
    return true;
}

int FileBackend::userRegister(const std::wstring&, const std::wstring&, const Scorm::PersonName&, const std::wstring&)
{
    return 0;
}

bool FileBackend::userUnregister(int)
{
    return false;
}

bool FileBackend::userModify(int, const std::wstring&, const std::wstring&)
{
    return false;
}

std::vector<Scorm::UserInfo> FileBackend::allUsers()
{
    return {};
}

Scorm::UserInfo FileBackend::userInfo(int)
{
    return {};
}

std::vector<Scorm::SessionInfo> FileBackend::enumSessionInfo(int)
{
    return {};
}

bool FileBackend::sessionRemove(int)
{
    return false;
}

FileSession::FileSession(xmlNode* element)
    : Scorm::Session(-1)
    , m_element(element)
{
}

std::wstring FileSession::totalTime()
{
    const xmlNode* child = firstChild(m_element, "cmi.total_time");
    return child ? wideFromUtf8(contentOf(child)) : std::wstring();
}

void FileSession::changed()
{
    auto& modified = modifiedElements();
    while (!modified.empty()) {
        const Scorm::Element element = *modified.begin();
        modified.erase(modified.begin());
        std::string value;
        switch (element) {
        case Scorm::Element::completionStatus: value = Scorm::textOf(completionStatus()); break;
        case Scorm::Element::exit: value = Scorm::textOf(exit()); break;
        case Scorm::Element::successStatus: value = Scorm::textOf(successStatus()); break;
        case Scorm::Element::progressMeasure: value = utf8FromWide(progressMeasure()); break;
        case Scorm::Element::sessionTime: value = utf8FromWide(sessionTime()); break;
        case Scorm::Element::scoreScaled: value = utf8FromWide(scoreScaled()); break;
        case Scorm::Element::scoreMin: value = utf8FromWide(scoreMin()); break;
        case Scorm::Element::scoreMax: value = utf8FromWide(scoreMax()); break;
        case Scorm::Element::scoreRaw: value = utf8FromWide(scoreRaw()); break;
        default: continue;
        }
        setChildText(m_element, std::string(Scorm::elementName(element)).c_str(), value);
    }
}

}
