#pragma once

// The fields of a module's IEEE LOM record as the metadata viewer shows them.
// Paths name elements separated by "{}" ("lom{}general{}title"); elements
// match by their local name, so a record in any namespace reads alike. Every
// reader throws LomMissing when an element it needs is not there, so that the
// viewer can clear that one field and go on.

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace organizer {

/// An element a field needs is missing, or its text cannot be read.
class LomMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Records above this size are not parsed.
inline constexpr std::size_t kMaxLomRecordBytes = 16 << 20;

using LomTranslate = std::function<std::wstring(const std::wstring& key)>;
/// One row of the classification grid: purpose, source, taxon id, taxon entry.
using LomClassificationRow = std::array<std::wstring, 4>;

class LomDocument {
public:
    /// The parsed record (its own encoding declaration applies, without network
    /// access or external entities); null when it is not well-formed, empty or
    /// larger than the limit.
    static std::unique_ptr<LomDocument> Parse(std::string_view bytes);
    ~LomDocument();

    /// The text of the element the path reaches from the document.
    std::wstring FindLomPath(const std::wstring& path) const;
    /// For every child of the element: its language (attribute "language", or
    /// prefix:language for a prefixed child, else its plain "language"), " : "
    /// and its text, then an empty line.
    std::vector<std::wstring> LanguageLines(const std::wstring& path) const;
    /// The texts of the element's children of that local name.
    std::vector<std::wstring> ChildTexts(const std::wstring& path, const char* name) const;
    /// For every child of that local name of the element: the text of its "value", translated.
    std::vector<std::wstring> ChildValues(const std::wstring& path, const char* name, const LomTranslate& translate) const;
    /// For every "contribute" of the category: its role's value translated, then
    /// each of its "entity" elements as markup followed by an empty line.
    std::vector<std::wstring> Contributions(const std::wstring& category, const LomTranslate& translate) const;
    /// The largest date of the category's contributions that reads as a whole
    /// decimal number; "0" when none does.
    std::wstring LatestDate(const std::wstring& category) const;
    /// The element with its tags; empty when it is absent.
    std::wstring Markup(const std::wstring& path) const;
    /// The classification rows, by grid row (row 0 is the heading and stays
    /// empty). A pass that meets a language string without the plain
    /// "language" attribute stops and the rows go on in a second pass with the
    /// prefixed attribute.
    std::vector<LomClassificationRow> Classifications(const std::wstring& language, const LomTranslate& translate) const;

private:
    explicit LomDocument(_xmlDoc* document);
    const _xmlNode* Find(const std::wstring& path) const;

    _xmlDoc* m_document;
};

/// Bytes of an XML document as text, decoded by its byte-order mark or its
/// declared encoding (UTF-8 when it declares none the decoder knows); used by
/// the viewer's raw view.
std::string DeclaredEncoding(std::string_view bytes);

}
