/*
 * Implements string lists in two layers, plus two helpers for the program path and for file
 * searches. TWideStrings builds its operations on a few virtual primitives such as Get, Insert and
 * Delete, and TWideStringList supplies these over a vector, overriding some for speed or to
 * protect sorted order. Modifications of the concrete list are bracketed by Changing and Changed,
 * which stay silent while an update is open, so a batch between BeginUpdate and EndUpdate shows up
 * as one pair of events. Sorted lists rely on Find for both lookup and insertion points.
 */
#include "organizer/wide_strings.h"

#include "organizer/wide_text.h"
#include "platform/win32/library.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace organizer {

namespace {

// A list file is a few lines of settings; anything near this size is not one.
constexpr std::streamoff kMaxListFileBytes = 64 << 20;

}

void TWideStrings::Error(const char* message)
{
    throw EStringListError(message);
}

void TWideStrings::Put(int index, const std::wstring& text)
{
    // The object must be read first, because Delete takes it away with the string.
    void* object = GetObject(index);
    BeginUpdate();
    Delete(index);
    InsertObject(index, text, object);
    EndUpdate();
}

int TWideStrings::Add(const std::wstring& text)
{
    int index = Count();
    Insert(index, text);
    return index;
}

int TWideStrings::AddObject(const std::wstring& text, void* object)
{
    int index = Add(text);
    PutObject(index, object);
    return index;
}

void TWideStrings::InsertObject(int index, const std::wstring& text, void* object)
{
    Insert(index, text);
    PutObject(index, object);
}

void TWideStrings::Exchange(int first, int second)
{
    BeginUpdate();
    // Copies of the first item are needed because the Put below overwrites it before the second
    // position is filled.
    std::wstring text = Get(first);
    void* object = GetObject(first);
    Put(first, Get(second));
    PutObject(first, GetObject(second));
    Put(second, text);
    PutObject(second, object);
    EndUpdate();
}

// The target index counts after the removal, so it is where the item ends up: in A B C D, Move(0,
// 2) gives B C A D.
void TWideStrings::Move(int from, int to)
{
    if (from == to)
        return;
    BeginUpdate();
    std::wstring text = Get(from);
    void* object = GetObject(from);
    Delete(from);
    InsertObject(to, text, object);
    EndUpdate();
}

int TWideStrings::IndexOf(const std::wstring& text) const
{
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), text) == 0)
            return i;
    return -1;
}

int TWideStrings::IndexOfName(const std::wstring& name) const
{
    for (int i = 0; i < Count(); ++i) {
        std::wstring line = Get(i);
        std::size_t at = line.find(m_separator);
        // Lines without a separator are skipped, so they cannot match even an empty name.
        if (at != std::wstring::npos && CompareStrings(line.substr(0, at), name) == 0)
            return i;
    }
    return -1;
}

int TWideStrings::IndexOfObject(const void* object) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetObject(i) == object)
            return i;
    return -1;
}

std::wstring TWideStrings::Names(int index) const
{
    std::wstring line = Get(index);
    std::size_t at = line.find(m_separator);
    return at == std::wstring::npos ? std::wstring() : line.substr(0, at);
}

std::wstring TWideStrings::ValueFromIndex(int index) const
{
    if (index < 0)
        return {};
    std::wstring line = Get(index);
    // The 1 stands for the separator: in "key=val" the name has 3 characters and the value starts
    // at 4. For "key=" that is the end of the line, and the result is empty.
    std::size_t from = Names(index).size() + 1;
    return from >= line.size() ? std::wstring() : line.substr(from);
}

std::wstring TWideStrings::Text() const
{
    std::wstring text;
    for (int i = 0; i < Count(); ++i) {
        text += Get(i);
        text += L"\r\n";
    }
    return text;
}

// A line end closes a line and does not open another, so "a\r\n\r\nb\r\n" gives "a", "" and "b".
// This lets the output of Text load back without an extra empty item.
void TWideStrings::SetText(const std::wstring& text)
{
    BeginUpdate();
    Clear();
    std::size_t end = text.find(L'\0');
    if (end == std::wstring::npos)
        end = text.size();
    std::size_t i = 0;
    while (i < end) {
        std::size_t start = i;
        while (i < end && text[i] != L'\r' && text[i] != L'\n')
            ++i;
        Add(text.substr(start, i - start));
        if (i < end && text[i] == L'\r')
            ++i;
        if (i < end && text[i] == L'\n')
            ++i;
    }
    EndUpdate();
}

void TWideStrings::AddStrings(const TWideStrings& other)
{
    BeginUpdate();
    for (int i = 0; i < other.Count(); ++i)
        AddObject(other.Get(i), other.GetObject(i));
    EndUpdate();
}

// Sorting and the duplicates rule are not copied; a sorted target places the new items by its own
// order and rule.
void TWideStrings::Assign(const TWideStrings& other)
{
    BeginUpdate();
    Clear();
    m_defined = other.m_defined;
    m_separator = other.m_separator;
    m_quote = other.m_quote;
    m_delimiter = other.m_delimiter;
    AddStrings(other);
    EndUpdate();
}

// Objects are not compared, and CompareStrings is not used, so texts that IndexOf treats as the
// same may still differ here.
bool TWideStrings::Equals(const TWideStrings& other) const
{
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (Get(i) != other.Get(i))
            return false;
    return true;
}

void TWideStrings::BeginUpdate()
{
    // Must run before the increment: Changing fires only while the count is 0.
    if (m_update_count == 0)
        SetUpdateState(true);
    ++m_update_count;
}

void TWideStrings::EndUpdate()
{
    // Must run before SetUpdateState, as Changed fires only once the count is back at 0.
    --m_update_count;
    if (m_update_count == 0)
        SetUpdateState(false);
}

void TWideStrings::LoadFromFile(const std::wstring& name)
{
    std::ifstream file(AnsiFromWide(name), std::ios::binary);
    if (!file)
        throw std::runtime_error("Cannot open file " + AnsiFromWide(name));
    LoadFromStream(file);
}

void TWideStrings::LoadFromStream(std::istream& stream)
{
    std::string bytes;
    char block[4096];
    // The last short block makes read fail but still leaves a count: 5000 bytes arrive as 4096 and
    // then 904.
    while (stream.read(block, sizeof block) || stream.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(stream.gcount()));
        // Throwing before SetText leaves the existing items untouched.
        if (static_cast<std::streamoff>(bytes.size()) > kMaxListFileBytes)
            throw std::runtime_error("List text too large");
    }
    // Converting all bytes at once keeps a multibyte character from being split between two
    // blocks.
    SetText(WideFromAnsi(bytes));
}

void TWideStrings::SaveToFile(const std::wstring& name) const
{
    // Binary mode keeps the CR LF from Text as it is; text mode on Windows would write CR CR LF.
    std::ofstream file(AnsiFromWide(name), std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("Cannot create file " + AnsiFromWide(name));
    SaveToStream(file);
}

void TWideStrings::SaveToStream(std::ostream& stream) const
{
    std::string bytes = AnsiFromWide(Text());
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TWideStrings::set_NameValueSeparator(wchar_t separator)
{
    m_separator = separator;
    m_defined |= kSeparatorDefined;
}

// Sort and Find both depend on this order, so an override must be consistent, and changing its
// result while a list is sorted would break the binary search.
int TWideStrings::CompareStrings(const std::wstring& a, const std::wstring& b) const
{
    return WideCompareText(a, b);
}

std::wstring TWideStringList::Get(int index) const
{
    CheckIndex(index);
    return m_items[static_cast<std::size_t>(index)].text;
}

void* TWideStringList::GetObject(int index) const
{
    CheckIndex(index);
    return m_items[static_cast<std::size_t>(index)].object;
}

void TWideStringList::Put(int index, const std::wstring& text)
{
    // A new text could belong elsewhere in the order. PutObject has no such check because objects
    // play no part in sorting.
    if (m_sorted)
        Error(kListBecomesNotSorted);
    CheckIndex(index);
    Changing();
    m_items[static_cast<std::size_t>(index)].text = text;
    Changed();
}

void TWideStringList::PutObject(int index, void* object)
{
    CheckIndex(index);
    Changing();
    m_items[static_cast<std::size_t>(index)].object = object;
    Changed();
}

int TWideStringList::Add(const std::wstring& text)
{
    return AddObject(text, nullptr);
}

int TWideStringList::AddObject(const std::wstring& text, void* object)
{
    int index = Count();
    // Find sets index even when it returns false, giving the insertion point. An unsorted list
    // skips the call, so the item is appended and duplicates are not looked for.
    if (m_sorted && Find(text, index)) {
        // The existing item keeps its own object; the one passed in is dropped.
        if (m_duplicates == TDuplicates::dupIgnore)
            return index;
        if (m_duplicates == TDuplicates::dupError)
            Error(kStringsDuplicates);
    }
    InsertItem(index, text, object);
    return index;
}

void TWideStringList::Insert(int index, const std::wstring& text)
{
    InsertObject(index, text, nullptr);
}

void TWideStringList::InsertObject(int index, const std::wstring& text, void* object)
{
    if (m_sorted)
        Error(kListBecomesNotSorted);
    // An index equal to Count is allowed and appends.
    if (index < 0 || index > Count())
        Error(kIndexOutOfBound);
    InsertItem(index, text, object);
}

void TWideStringList::Delete(int index)
{
    CheckIndex(index);
    Changing();
    m_items.erase(m_items.begin() + index);
    Changed();
}

void TWideStringList::Clear()
{
    // Clearing an empty list fires no events.
    if (m_items.empty())
        return;
    Changing();
    m_items.clear();
    m_items.shrink_to_fit();
    m_capacity = 0;
    Changed();
}

void TWideStringList::Exchange(int first, int second)
{
    CheckIndex(first);
    CheckIndex(second);
    Changing();
    std::swap(m_items[static_cast<std::size_t>(first)], m_items[static_cast<std::size_t>(second)]);
    Changed();
}

int TWideStringList::IndexOf(const std::wstring& text) const
{
    if (!m_sorted)
        return TWideStrings::IndexOf(text);
    int index = 0;
    return Find(text, index) ? index : -1;
}

void TWideStringList::Sort()
{
    CustomSort([](TWideStringList& list, int a, int b) {
        return list.CompareStrings(list.m_items[static_cast<std::size_t>(a)].text,
            list.m_items[static_cast<std::size_t>(b)].text);
    });
}

void TWideStringList::CustomSort(const CompareFunction& compare)
{
    // A list already marked sorted is left alone, since another comparison could break the order
    // Find needs.
    if (m_sorted || Count() < 2)
        return;
    Changing();
    QuickSort(0, Count() - 1, compare);
    Changed();
}

// Binary search, meaningful only in CompareStrings order. With dupAccept it keeps going left to
// the first equal item: "b" in a b b c gives 1. Otherwise low = middle ends the loop at the first
// match met.
bool TWideStringList::Find(const std::wstring& text, int& index) const
{
    bool found = false;
    int low = 0, high = Count() - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = CompareStrings(m_items[static_cast<std::size_t>(middle)].text, text);
        if (order < 0) {
            low = middle + 1;
            continue;
        }
        high = middle - 1;
        if (order == 0) {
            found = true;
            if (m_duplicates != TDuplicates::dupAccept)
                low = middle;
        }
    }
    index = low;
    return found;
}

void TWideStringList::set_Sorted(bool sorted)
{
    if (sorted == m_sorted)
        return;
    // Has to come before the flag is set, because CustomSort does nothing on a sorted list.
    if (sorted)
        Sort();
    m_sorted = sorted;
}

void TWideStringList::SetUpdateState(bool updating)
{
    if (updating)
        Changing();
    else
        Changed();
}

void TWideStringList::Changing()
{
    if (UpdateCount() == 0 && OnChanging)
        OnChanging(*this);
}

void TWideStringList::Changed()
{
    if (UpdateCount() == 0 && OnChange)
        OnChange(*this);
}

void TWideStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        Error(kIndexOutOfBound);
}

// Steps grow with the list: 0, 4, 8, 12, 28, 44, 60, 76, 95. m_capacity is the list's own figure;
// the vector may reserve more.
void TWideStringList::Grow()
{
    int delta = m_capacity > 64 ? m_capacity / 4 : m_capacity > 8 ? 16 : 4;
    m_capacity += delta;
    m_items.reserve(static_cast<std::size_t>(m_capacity));
}

// Does not check order or range, which lets AddObject insert into a sorted list; callers must pass
// a valid index.
void TWideStringList::InsertItem(int index, const std::wstring& text, void* object)
{
    Changing();
    if (Count() == m_capacity)
        Grow();
    m_items.insert(m_items.begin() + index, Item { text, object });
    Changed();
}

// Recurses into the left part and loops on the right one. Equal items may change places. The
// comparison gets indexes into the live list, so it must not modify the list.
void TWideStringList::QuickSort(int left, int right, const CompareFunction& compare)
{
    int i = left;
    do {
        i = left;
        int j = right;
        int pivot = (left + right) / 2;
        do {
            while (compare(*this, i, pivot) < 0)
                ++i;
            while (compare(*this, j, pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(m_items[static_cast<std::size_t>(i)], m_items[static_cast<std::size_t>(j)]);
                // The pivot is known by index, so the index has to follow when the swap moves that
                // item. In 3 1 2 the pivot 1 moves from index 1 to 0.
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j)
            QuickSort(left, j, compare);
        left = i;
    } while (i < right);
}

std::wstring GetExeFileName()
{
    std::wstring buffer(1024, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A truncated path returns the full buffer size, so only a smaller length proves the path
        // is complete. A failed call returns 0 and gives an empty string.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() + 1024);
    }
}

void FindFilesRecursive(const std::wstring& folder, const std::wstring& mask, TWideStrings* list)
{
    if (!list)
        return;
    struct Entry {
        std::wstring name;
        bool folder = false;
        bool link = false;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // An error ends the listing without throwing, so a missing or unreadable folder adds nothing.
    // The iterator is gone before the recursion starts, so no parent folder stays open.
    for (std::filesystem::directory_iterator it(AnsiFromWide(folder), ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one entry of unreadable type from ending the whole listing;
        // it then counts as a file.
        std::error_code type_ec;
        entries.push_back({ WideFromAnsi(it->path().filename().string()), it->is_directory(type_ec),
            it->is_symlink(type_ec) });
    }
    // The directory order of the file system is arbitrary; take names in order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        int order = WideCompareText(a.name, b.name);
        // Names that compare as equal fall back to exact comparison, so the result does not depend
        // on directory order.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    // Files of this folder come before those of its subfolders. The mask applies to file names
    // only, so every real subfolder is searched.
    for (const Entry& entry : entries)
        if (!entry.folder && WideMatchesMask(entry.name, mask))
            list->Add(folder + L"/" + entry.name);
    // A link to a folder could lead back up the tree without end.
    for (const Entry& entry : entries)
        if (entry.folder && !entry.link)
            FindFilesRecursive(folder + L"/" + entry.name, mask, list);
}

}
