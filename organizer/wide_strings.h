#pragma once

// Lists of wide strings with an object per item, in the order added: the
// organizer's plug-in list, option lists and other small tables.

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace organizer {

/// What every index error and misuse of a sorted list throws.
class EStringListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kIndexOutOfBound[] = "Index out of bound";
inline constexpr char kListBecomesNotSorted[] = "List becomes not sorted";
inline constexpr char kStringsDuplicates[] = "Strings duplicates";

/// An abstract list of wide strings with an object pointer per item. Lines of
/// the form name=value are read through Names and ValueFromIndex.
class TWideStrings {
public:
    using Event = std::function<void(TWideStrings&)>;

    virtual ~TWideStrings() = default;

    virtual int Count() const = 0;
    virtual std::wstring Get(int index) const = 0;
    virtual void* GetObject(int index) const = 0;
    /// Replaces the string; the object stays.
    virtual void Put(int index, const std::wstring& text);
    virtual void PutObject(int index, void* object) = 0;
    /// Append; return the new index.
    virtual int Add(const std::wstring& text);
    virtual int AddObject(const std::wstring& text, void* object);
    /// index from 0 to Count; later items move up.
    virtual void Insert(int index, const std::wstring& text) = 0;
    virtual void InsertObject(int index, const std::wstring& text, void* object);
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual void Exchange(int first, int second);
    /// Takes the item at from out and inserts it, with its object, at to.
    void Move(int from, int to);

    virtual int IndexOf(const std::wstring& text) const;
    int IndexOfName(const std::wstring& name) const;
    int IndexOfObject(const void* object) const;
    /// The text before the first separator; empty when the line has none.
    std::wstring Names(int index) const;
    /// The line from the character after Names(index) and the separator;
    /// empty for a negative index.
    std::wstring ValueFromIndex(int index) const;

    /// Every line followed by CR LF.
    std::wstring Text() const;
    /// Clears, then adds one line per CR, LF or CR LF up to the first NUL.
    void SetText(const std::wstring& text);

    void AddStrings(const TWideStrings& other);
    /// Clears, copies the separator, delimiter and quote characters, then adds
    /// every item of other.
    virtual void Assign(const TWideStrings& other);
    /// Same count and every string equal (exact comparison).
    bool Equals(const TWideStrings& other) const;

    /// Nested updates; the changing event fires when the count leaves 0 and the
    /// change event when it returns to 0.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return m_update_count; }

    /// 8-bit text in the system code page; throws std::runtime_error when the
    /// file cannot be opened or is too large to be a list.
    void LoadFromFile(const std::wstring& name);
    void LoadFromStream(std::istream& stream);
    void SaveToFile(const std::wstring& name) const;
    void SaveToStream(std::ostream& stream) const;

    wchar_t NameValueSeparator() const { return m_separator; }
    void set_NameValueSeparator(wchar_t separator);
    wchar_t Delimiter() const { return m_delimiter; }
    void set_Delimiter(wchar_t delimiter) { m_delimiter = delimiter; }
    wchar_t QuoteChar() const { return m_quote; }
    void set_QuoteChar(wchar_t quote) { m_quote = quote; }

    /// Compares two texts for IndexOf, IndexOfName and sorting (<0, 0, >0).
    virtual int CompareStrings(const std::wstring& a, const std::wstring& b) const;

protected:
    /// Called when the update count leaves 0 (true) and returns to 0 (false).
    virtual void SetUpdateState(bool updating) { (void)updating; }
    [[noreturn]] static void Error(const char* message);

private:
    static constexpr unsigned kSeparatorDefined = 4;

    unsigned char m_defined = 0;
    wchar_t m_delimiter = L',';
    wchar_t m_quote = L'"';
    wchar_t m_separator = L'=';
    int m_update_count = 0;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

/// The concrete list: items in a growable array, with change events.
class TWideStringList : public TWideStrings {
public:
    using CompareFunction = std::function<int(TWideStringList&, int, int)>;

    int Count() const override { return static_cast<int>(m_items.size()); }
    int Capacity() const { return m_capacity; }
    std::wstring Get(int index) const override;
    void* GetObject(int index) const override;
    void Put(int index, const std::wstring& text) override;
    void PutObject(int index, void* object) override;
    int Add(const std::wstring& text) override;
    int AddObject(const std::wstring& text, void* object) override;
    void Insert(int index, const std::wstring& text) override;
    void InsertObject(int index, const std::wstring& text, void* object) override;
    void Delete(int index) override;
    /// Removes every item; the capacity goes back to 0.
    void Clear() override;
    void Exchange(int first, int second) override;
    int IndexOf(const std::wstring& text) const override;

    /// Quicksort with the middle item as pivot; nothing for fewer than 2 items.
    void Sort();
    void CustomSort(const CompareFunction& compare);
    /// In a sorted list: whether text is there, and where it is or would go.
    bool Find(const std::wstring& text, int& index) const;

    bool Sorted() const { return m_sorted; }
    void set_Sorted(bool sorted);
    TDuplicates Duplicates() const { return m_duplicates; }
    void set_Duplicates(TDuplicates duplicates) { m_duplicates = duplicates; }

    /// Fire only while the update count is 0: changing before and change
    /// after every modification.
    Event OnChange;
    Event OnChanging;

protected:
    void SetUpdateState(bool updating) override;

private:
    struct Item {
        std::wstring text;
        void* object = nullptr;
    };

    void Changing();
    void Changed();
    void CheckIndex(int index) const;
    void Grow();
    void InsertItem(int index, const std::wstring& text, void* object);
    void QuickSort(int left, int right, const CompareFunction& compare);

    std::vector<Item> m_items;
    int m_capacity = 0;
    bool m_sorted = false;
    TDuplicates m_duplicates = TDuplicates::dupIgnore;
};

/// The full path of the running program.
std::wstring GetExeFileName();

/// Adds folder/name for every non-folder entry of folder matching mask, then
/// recurses into every subfolder; entries are taken in name order. Folders
/// reached through symbolic links are not entered. Nothing for a null list.
void FindFilesRecursive(const std::wstring& folder, const std::wstring& mask, TWideStrings* list);

}
