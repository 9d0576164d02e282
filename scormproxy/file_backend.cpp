#include "scormproxy/file_backend.h"

#include "scormproxy/locked_file.h"
#include "scormproxy/text.h"
#include "src/identifier.h"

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

// Whether document is a records document: its root element is "modules".
bool isRecords(xmlDoc* document)
{
    const xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    return root && named(root, "modules");
}

// The first module of the document whose identifier names the module's records.
xmlNode* findModule(xmlDoc* document, const std::string& identifier)
{
    const xmlNode* root = xmlDocGetRootElement(document);
    if (!root)
        return nullptr;
    for (xmlNode* module = root->children; module; module = module->next) {
        if (!named(module, "module"))
            continue;
        for (const xmlNode* child = module->children; child; child = child->next) {
            if (named(child, "identifier") && kav::same_module_records(contentOf(child), identifier))
                return module;
        }
    }
    return nullptr;
}

xmlNode* appendModule(xmlDoc* document, const std::string& identifier, const std::string& title)
{
    xmlNode* module = xmlNewChild(xmlDocGetRootElement(document), nullptr, xml("module"), nullptr);
    xmlNewTextChild(module, nullptr, xml("identifier"), xml(identifier));
    xmlNewTextChild(module, nullptr, xml("title"), xml(title));
    return module;
}

xmlNode* appendSession(xmlNode* module, const std::string& date)
{
    xmlNode* session = xmlNewChild(module, nullptr, xml("session"), nullptr);
    xmlNewProp(session, xml("date"), xml(date));
    return session;
}

std::vector<xmlNode*> sessionsOf(xmlNode* module)
{
    std::vector<xmlNode*> sessions;
    for (xmlNode* child = module->children; child; child = child->next) {
        if (named(child, "session"))
            sessions.push_back(child);
    }
    return sessions;
}

std::string dateOf(xmlNode* session)
{
    xmlChar* date = xmlGetProp(session, xml("date"));
    if (!date)
        return {};
    std::string text(reinterpret_cast<const char*>(date));
    xmlFree(date);
    return text;
}

std::shared_ptr<xmlDoc> newDocument()
{
    xmlDoc* document = xmlNewDoc(xml("1.0"));
    xmlDocSetRootElement(document, xmlNewDocNode(document, nullptr, xml("modules"), nullptr));
    return std::shared_ptr<xmlDoc>(document, xmlFreeDoc);
}

std::shared_ptr<xmlDoc> parse(const std::string& bytes)
{
    xmlDoc* document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                     XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document && !xmlDocGetRootElement(document)) {
        xmlFreeDoc(document);
        document = nullptr;
    }
    return document ? std::shared_ptr<xmlDoc>(document, xmlFreeDoc) : nullptr;
}

std::string sizeText(std::size_t bytes)
{
    return Scorm::decimalText(static_cast<long long>(bytes >> 20)) + " MiB";
}

}

FileBackend::FileBackend(const std::wstring& path)
    : m_path(path)
    , m_own(newDocument())
{
    const std::string link = Scorm::pathFromWide(m_path);
    struct stat entry;
    const bool throughLink = ::lstat(link.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    m_target = resolved(link);
    if (throughLink)
        checkLinkedFile(link);
}

FileBackend::~FileBackend()
{
    save();
    m_session.reset();
}

// Nothing else of the user's is ever replaced: a linked file is used only
// when it is missing or a plain file holding a records document.
void FileBackend::checkLinkedFile(const std::string& link)
{
    if (!exists(m_target))
        return;
    struct stat info;
    bool records = ::stat(m_target.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                   && static_cast<unsigned long long>(info.st_size) <= max_records_size;
    if (records) {
        std::ifstream in(m_target, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        records = !in.bad() && !bytes.empty() && isRecords(parse(bytes).get());
    }
    if (!records)
        throw std::runtime_error("The records path " + link + " links to " + m_target
                                 + ", which is not a records document; it is left as it is");
}

std::shared_ptr<xmlDoc> FileBackend::readFile(const Scorm::LockedFile& file, bool& badFile) const
{
    badFile = false;
    std::string bytes;
    switch (file.read(bytes, max_records_size)) {
    case Scorm::LockedFile::Reading::too_large:
        return nullptr;
    case Scorm::LockedFile::Reading::unreadable:
        badFile = true;
        return newDocument();
    case Scorm::LockedFile::Reading::missing:
    case Scorm::LockedFile::Reading::folder:
        return newDocument();
    case Scorm::LockedFile::Reading::read:
        break;
    }
    if (bytes.empty())
        return newDocument();
    if (std::shared_ptr<xmlDoc> document = parse(bytes))
        return document;
    badFile = true;
    return newDocument();
}

bool FileBackend::write(const Scorm::LockedFile& file, xmlDoc* document, bool badFile)
{
    // Where each changed session stands in the file; kept once the file holds them.
    std::vector<std::pair<OwnSession*, std::size_t>> places;
    for (const std::unique_ptr<OwnSession>& own : m_sessions) {
        if (!own->changed)
            continue;
        xmlNode* module = findModule(document, own->identifier);
        if (!module)
            module = appendModule(document, own->identifier, own->title);
        const std::vector<xmlNode*> sessions = sessionsOf(module);
        xmlNode* session = nullptr;
        std::size_t place = sessions.size();
        if (own->placed && own->place < sessions.size() && dateOf(sessions[own->place]) == own->date) {
            place = own->place;
            session = sessions[place];
        } else {
            session = appendSession(module, own->date);
        }
        for (const xmlNode* child = own->element->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                setChildText(session, reinterpret_cast<const char*>(child->name), contentOf(child));
        }
        places.emplace_back(own.get(), place);
    }
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document, &bytes, &size, "UTF-8", 1);
    if (!bytes)
        return false;
    std::unique_ptr<xmlChar, void (*)(void*)> owned(bytes, xmlFree);
    if (badFile && !file.keepAside())
        return false;
    if (!file.replace(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)))
        return false;
    for (auto& [own, place] : places) {
        own->place = place;
        own->placed = true;
        own->changed = false;
    }
    return true;
}

bool FileBackend::save() noexcept
{
    try {
        bool changed = false;
        for (const std::unique_ptr<OwnSession>& own : m_sessions)
            changed = changed || own->changed;
        if (!changed)
            return true;
        const Scorm::LockedFile file(m_target);
        bool badFile = false;
        const std::shared_ptr<xmlDoc> document = readFile(file, badFile);
        return document && write(file, document.get(), badFile);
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

bool FileBackend::initialize(const std::wstring& initialization)
{
    const std::size_t bar = initialization.rfind(L'|');
    if (bar == std::wstring::npos)
        return initializeModule(L"", L"");
    return initializeModule(initialization.substr(0, bar), initialization.substr(bar + 1));
}

bool FileBackend::initializeModule(const std::wstring& identifier, const std::wstring& title)
{
    const Scorm::LockedFile file(m_target);
    bool badFile = false;
    const std::shared_ptr<xmlDoc> document = readFile(file, badFile);
    auto own = std::make_unique<OwnSession>();
    own->identifier = utf8FromWide(identifier);
    own->title = utf8FromWide(title);
    if (!document)
        throw std::runtime_error("The learner records in " + m_target + " are larger than "
                                 + sizeText(max_records_size) + ": no session is started in them");
    if (xmlNode* module = findModule(document.get(), own->identifier);
        module && sessionsOf(module).size() >= max_sessions_per_module)
        throw std::runtime_error("The module " + own->identifier + " keeps "
                                 + Scorm::decimalText(max_sessions_per_module) + " sessions in " + m_target
                                 + ", the most a module keeps: no session is started");

    xmlNode* module = findModule(m_own.get(), own->identifier);
    if (!module)
        module = appendModule(m_own.get(), own->identifier, own->title);
    own->date = dateNow();
    own->element = appendSession(module, own->date);
    setSession(new FileSession(own->element, own->changed));
    m_sessions.push_back(std::move(own));
    // A file that cannot be written now is not reported: a later save may succeed.
    write(file, document.get(), badFile);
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

FileSession::FileSession(xmlNode* element, bool& changedFlag)
    : Scorm::Session(-1)
    , m_element(element)
    , m_changedFlag(changedFlag)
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
        m_changedFlag = true;
    }
}

}
