/*
 * Pins down the behaviour of the wide string list: editing, index errors, sorting, change events,
 * growth, name and value access, and storage as UTF-8. Tests call the list directly and compare
 * its full contents through lines(), while expect_error() checks a failing call for its exact
 * message. Many steps build on the state left by the step before, so their order within a test
 * matters. The last test turns to the file search, which fills such a list from a folder tree.
 */
#include "organizer/wide_strings.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace organizer;
using namespace std::string_literals;

namespace {

// Copies the content through Count and Get, so one comparison covers order, number and text of all
// lines.
std::vector<std::wstring> lines(const TWideStrings& list)
{
    std::vector<std::wstring> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.Get(i));
    return out;
}

// Passes only if the call throws EStringListError with exactly this message. An exception of
// another type is not caught here and fails the test through the framework.
void expect_error(const std::function<void()>& call, const char* message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const EStringListError& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

}

TEST(WideStringList, EditsKeepObjectsAndOrder)
{
    TWideStringList list;
    // The list stores plain addresses, so these locals serve as identities; their values are not
    // looked at.
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(list.AddObject(L"one", &a), 0);
    EXPECT_EQ(list.Add(L"two"), 1);
    list.InsertObject(0, L"zero", &c);
    list.PutObject(2, &b);
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"zero", L"one", L"two" }));
    EXPECT_EQ(list.GetObject(0), &c);

    list.Put(1, L"uno");
    EXPECT_EQ(list.GetObject(1), &a) << "Put keeps the object";
    // String and object change places together: &b was attached to "two" at index 2 and is found
    // at index 0 afterwards.
    list.Exchange(0, 2);
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"two", L"uno", L"zero" }));
    EXPECT_EQ(list.GetObject(0), &b);
    // The target index is the position in the finished list. Taking "two" out leaves "uno",
    // "zero", and index 2 then puts it at the end.
    list.Move(0, 2);
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"uno", L"zero", L"two" }));
    EXPECT_EQ(list.GetObject(2), &b);
    EXPECT_EQ(list.IndexOf(L"ZERO"), 1);
    EXPECT_EQ(list.IndexOf(L"none"), -1);
    EXPECT_EQ(list.IndexOfObject(&b), 2);
    list.Delete(0);
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"zero", L"two" }));
}

TEST(WideStringList, IndexErrors)
{
    TWideStringList list;
    list.Add(L"a");
    // All calls act on the same list of one line, so 0 is the only valid index. Inserting at 2
    // fails, whereas inserting at 1, equal to the count, appends, as shown after the loop.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        { "Get(1)", [&] { list.Get(1); } },
        { "Get(-1)", [&] { list.Get(-1); } },
        { "GetObject(1)", [&] { list.GetObject(1); } },
        { "Put(1)", [&] { list.Put(1, L"x"); } },
        { "PutObject(-1)", [&] { list.PutObject(-1, nullptr); } },
        { "Insert(2)", [&] { list.Insert(2, L"x"); } },
        { "Insert(-1)", [&] { list.Insert(-1, L"x"); } },
        { "Delete(1)", [&] { list.Delete(1); } },
        { "Exchange(0, 1)", [&] { list.Exchange(0, 1); } },
        { "Names(3)", [&] { list.Names(3); } },
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error(call, kIndexOutOfBound);
    }
    // None of the failed calls may have altered the list.
    EXPECT_EQ(lines(list), std::vector<std::wstring> { L"a" });
    list.Insert(1, L"end");
    EXPECT_EQ(list.Get(1), L"end");
}

TEST(WideStringList, SortedListErrors)
{
    TWideStringList list;
    list.Add(L"b");
    list.Add(L"a");
    list.set_Sorted(true);
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"a", L"b" }));
    // On a sorted list the caller may not choose the position, so Insert and Put are refused even
    // where the text would happen to fit.
    expect_error([&] { list.Insert(0, L"c"); }, kListBecomesNotSorted);
    expect_error([&] { list.Put(0, L"c"); }, kListBecomesNotSorted);
    // "B" equals "b" without regard to case, so Add returns the index of the line already there
    // and the count stays at 2.
    EXPECT_EQ(list.Add(L"B"), 1) << "a duplicate is ignored by default";
    EXPECT_EQ(list.Count(), 2);
    list.set_Duplicates(TDuplicates::dupError);
    expect_error([&] { list.Add(L"A"); }, kStringsDuplicates);
    // Sorted in between "a" and "b", which moves "b" from index 1 to 2.
    EXPECT_EQ(list.Add(L"ab"), 1);
    EXPECT_EQ(list.IndexOf(L"B"), 2);
}

TEST(WideStringList, EventsFollowTheUpdateCount)
{
    TWideStringList list;
    std::vector<std::string> events;
    // Recording the count inside each handler shows the timing: "changing" sees the list before
    // the edit, "change" sees it afterwards.
    list.OnChanging = [&](TWideStrings& l) { events.push_back("changing " + std::to_string(l.Count())); };
    list.OnChange = [&](TWideStrings& l) { events.push_back("change " + std::to_string(l.Count())); };

    list.Add(L"a");
    EXPECT_EQ(events, (std::vector<std::string> { "changing 0", "change 1" }));

    events.clear();
    // Starts with one line. Adding and deleting bring the count to 2 and back to 1, the inner
    // EndUpdate stays silent, and the next Add makes 2, which the outer EndUpdate reports.
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add(L"b");
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(list.UpdateCount(), 1);
    list.Add(L"c");
    list.EndUpdate();
    EXPECT_EQ(events, (std::vector<std::string> { "changing 1", "change 2" }))
        << "one pair around the outermost update";

    events.clear();
    // Replaces two lines by two others. The moment when the list is empty in between must not
    // appear as an event.
    list.SetText(L"x\ny");
    EXPECT_EQ(events, (std::vector<std::string> { "changing 2", "change 2" }));

    events.clear();
    TWideStringList empty;
    // The copied handler still appends to the same events vector, so a wrongly raised event would
    // be noticed.
    empty.OnChange = list.OnChange;
    empty.Clear();
    EXPECT_TRUE(events.empty()) << "clearing an empty list changes nothing";
}

TEST(WideStringList, CapacityGrows)
{
    TWideStringList list;
    std::vector<int> capacities;
    for (int i = 0; i < 120; ++i) {
        list.Add(L"x");
        if (capacities.empty() || capacities.back() != list.Capacity())
            capacities.push_back(list.Capacity());
    }
    // Growth depends on the current capacity: by 4 up to 8, by 16 up to 64, and by a quarter,
    // rounded down, above that. Thus 8 becomes 12, 12 becomes 28, 76 becomes 95 and 95 becomes
    // 118.
    EXPECT_EQ(capacities, (std::vector<int> { 4, 8, 12, 28, 44, 60, 76, 95, 118, 147 }));
    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(WideStringList, NamesValuesAndText)
{
    TWideStringList list;
    // The s suffix keeps the embedded null in the string. Reading stops there, so "ignored" does
    // not become a line. CR LF, LF and a single CR each end one line.
    list.SetText(L"Key=Value\r\nnoseparator\nempty=\r=lone\rk=a=b\r\n\0ignored"s);
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"Key=Value", L"noseparator", L"empty=", L"=lone", L"k=a=b" }));
    // Writing the text out uses CR LF throughout, including after the last line.
    EXPECT_EQ(list.Text(), L"Key=Value\r\nnoseparator\r\nempty=\r\n=lone\r\nk=a=b\r\n");

    EXPECT_EQ(list.Names(0), L"Key");
    EXPECT_EQ(list.Names(1), L"");
    EXPECT_EQ(list.ValueFromIndex(0), L"Value");
    EXPECT_EQ(list.ValueFromIndex(1), L"oseparator") << "a line without separator loses its first character";
    EXPECT_EQ(list.ValueFromIndex(2), L"");
    EXPECT_EQ(list.ValueFromIndex(4), L"a=b");
    EXPECT_EQ(list.ValueFromIndex(-1), L"");
    EXPECT_EQ(list.IndexOfName(L"KEY"), 0);
    // Finds "=lone" at 3, not "noseparator" at 1: Names gives an empty text for both, but only a
    // line that contains the separator can match a name.
    EXPECT_EQ(list.IndexOfName(L""), 3);
    EXPECT_EQ(list.IndexOfName(L"noseparator"), -1);

    list.set_NameValueSeparator(L':');
    list.Add(L"a:b");
    EXPECT_EQ(list.IndexOfName(L"a"), 5);

    TWideStringList copy;
    copy.Add(L"old");
    // Assign drops the old lines and takes over the separator along with the content.
    copy.Assign(list);
    EXPECT_TRUE(copy.Equals(list));
    EXPECT_EQ(copy.NameValueSeparator(), L':');
    copy.Put(0, L"key=Value");
    EXPECT_FALSE(copy.Equals(list)) << "Equals compares exactly";
}

TEST(WideStringList, SortOrdersWithoutRegardToCase)
{
    TWideStringList list;
    // Sorting an empty list must pass without an error.
    list.Sort();
    list.SetText(L"delta\nAlpha\ncharlie\nBravo\necho\nalpha2");
    int marker = 0;
    // Attached to "Alpha" before sorting, to show that objects travel with their strings.
    list.PutObject(1, &marker);
    list.Sort();
    EXPECT_EQ(lines(list), (std::vector<std::wstring> { L"Alpha", L"alpha2", L"Bravo", L"charlie", L"delta", L"echo" }));
    EXPECT_EQ(list.GetObject(0), &marker);

    // The comparison receives indexes, not texts, and is negative when line a is longer, so long
    // lines come first. Only the first place is checked, because "charlie" is the one line with 7
    // characters while several have 5.
    list.CustomSort([](TWideStringList& l, int a, int b) {
        return static_cast<int>(l.Get(b).size()) - static_cast<int>(l.Get(a).size());
    });
    EXPECT_EQ(list.Get(0), L"charlie");
}

TEST(WideStringList, FilesRoundTripAsUtf8)
{
    auto folder = kav::testing::fresh_folder("lists");
    std::wstring name = WideFromAnsi((folder / "list.txt").string());
    TWideStringList list;
    list.SetText(L"Gr\u00FC\u00DFe\n\u041F\u0440\u0438\u0432\u0435\u0442");
    list.SaveToFile(name);
    std::ifstream raw(AnsiFromWide(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // The literal is split before "e" because that letter is a hexadecimal digit and would extend
    // the escape. The file has no byte order mark, and each line ends in CR LF.
    EXPECT_EQ(bytes, "Gr\xC3\xBC\xC3\x9F" "e\r\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n");

    TWideStringList loaded;
    loaded.LoadFromFile(name);
    EXPECT_TRUE(loaded.Equals(list));
    EXPECT_THROW(loaded.LoadFromFile(name + L".missing"), std::runtime_error);
}

TEST(WideStrings, ExeFileNameAndRecursiveSearch)
{
    EXPECT_EQ(AnsiFromWide(GetExeFileName()), std::filesystem::canonical("/proc/self/exe").string());

    auto root = kav::testing::fresh_folder("search");
    for (const char* file : { "b.so", "A.SO", "c.txt", "sub/z.so", "sub/deeper/y.so", "a_sub/x.so" }) {
        std::filesystem::create_directories((root / file).parent_path());
        kav::testing::write_file(root / file, "x");
    }
    // Two traps for the search: a folder whose name fits the mask but is no file, and a link back
    // to the root that would make a walk following it endless.
    std::filesystem::create_directory(root / "folder.so");
    std::filesystem::create_directory_symlink(root, root / "sub" / "loop");

    TWideStringList found;
    std::wstring base = WideFromAnsi(root.string());
    FindFilesRecursive(base, L"*.so", &found);
    // Files of a folder come before those of its subfolders, and names are ordered without regard
    // to case: A.SO, b.so, then a_sub, then sub.
    EXPECT_EQ(lines(found), (std::vector<std::wstring> { base + L"/A.SO", base + L"/b.so", base + L"/a_sub/x.so",
                                base + L"/sub/z.so", base + L"/sub/deeper/y.so" }));
    // A null list is accepted, and the call must simply return.
    FindFilesRecursive(base, L"*.so", nullptr);
}
