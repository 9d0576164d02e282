#include "organizer/kavo_work.h"
#include "organizer/proc_common.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

#include <filesystem>

using namespace organizer;

namespace {

std::wstring folder_of(const std::filesystem::path& path)
{
    return WideFromAnsi(path.string()) + L"/";
}

std::string utf16le(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}

TEST(KavoWork, FirstStartWritesLangAndLoadsItsLanguage)
{
    auto program = kav::testing::fresh_folder("program");
    std::filesystem::create_directories(program / "lang");
    kav::testing::write_file(program / "lang" / "List.lid", "1049=ru\nru=1049\n1033=en\nen=1033\n");
    kav::testing::write_file(program / "lang" / "ru.lng", "\xEF\xBB\xBFKey=\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87\r\n");
    TKAVO_Work work(folder_of(program));
    work.DeleteRegValue(kOrganizerKey, L"Lang");

    EXPECT_EQ(work.RegisteredLanguageCode(), L"") << "nothing is written by this lookup";
    EXPECT_EQ(work.ReadRegString(kOrganizerKey, L"Lang"), L"");
    work.LoadLanguages();
    EXPECT_EQ(work.ReadRegString(kOrganizerKey, L"Lang"), L"1049");
    EXPECT_EQ(work.Translate(L"KEY"), L"\u041A\u043B\u044E\u0447");
    EXPECT_EQ(work.RegisteredLanguageCode(), L"ru");

    work.SetLanguageByCode(L"EN");
    EXPECT_EQ(work.ReadLangId(), 1033);
    work.SetLanguageByCode(L"xx");
    EXPECT_EQ(work.ReadLangId(), 1033) << "a code without an identifier changes nothing";

    // A value that is no number gives the default and stays as it is.
    work.WriteRegString(kOrganizerKey, L"Lang", L"12ab");
    EXPECT_EQ(work.ReadLangId(), kDefaultLangId);
    EXPECT_EQ(work.ReadRegString(kOrganizerKey, L"Lang"), L"12ab");
    work.WriteRegString(kOrganizerKey, L"Lang", L"");
    EXPECT_EQ(work.ReadLangId(), kDefaultLangId);
    EXPECT_EQ(work.ReadRegString(kOrganizerKey, L"Lang"), L"1049");
}

TEST(KavoWork, LanguageFilesDecodeByByteOrderMark)
{
    auto folder = kav::testing::fresh_folder("files");
    std::u16string text = u"Caption=\u0417\u0430\u0433\u043E\u043B\u043E\u0432\u043E\u043A \U0001F600\r\nempty=\nNoValue\r";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "utf-16le", utf16le(text) },
        { "utf-16be", [&] {
              std::string b = "\xFE\xFF";
              for (char16_t c : text) {
                  b += static_cast<char>(c >> 8);
                  b += static_cast<char>(c & 0xFF);
              }
              return b;
          }() },
        { "utf-8 with mark", "\xEF\xBB\xBF" + AnsiFromWide(L"Caption=\u0417\u0430\u0433\u043E\u043B\u043E\u0432\u043E\u043A \U0001F600\r\nempty=\nNoValue\r") },
        { "utf-8 without mark", AnsiFromWide(L"Caption=\u0417\u0430\u0433\u043E\u043B\u043E\u0432\u043E\u043A \U0001F600\r\nempty=\nNoValue\r") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::write_file(folder / "x.lng", c.bytes);
        TKAVO_Work work(folder_of(folder));
        work.LoadLanguageFile(WideFromAnsi((folder / "x.lng").string()));
        EXPECT_EQ(work.Translate(L"caption"), L"\u0417\u0430\u0433\u043E\u043B\u043E\u0432\u043E\u043A \U0001F600");
        EXPECT_EQ(work.TranslationLength(L"Caption"), 11);
        EXPECT_EQ(work.Translate(L"empty"), L"");
        EXPECT_EQ(work.TranslateOrKey(L"empty"), L"empty");
        EXPECT_EQ(work.Translate(L"missing"), L"");
        EXPECT_EQ(work.TranslateOrKey(L"missing"), L"missing");
        EXPECT_EQ(work.LanguageTable().Count(), 3);
    }
}

TEST(KavoWork, LanguageItemsNeedAFileAndACaption)
{
    auto program = kav::testing::fresh_folder("items");
    std::filesystem::create_directories(program / "lang");
    for (const char* file : { "ru.lng", "EN.lng", "fr.lngx", "spx.lng" })
        kav::testing::write_file(program / "lang" / file, "");
    TKAVO_Work work(folder_of(program));
    EXPECT_TRUE(work.LanguageItemVisible(L"ru", L"Russian"));
    EXPECT_FALSE(work.LanguageItemVisible(L"ru", L"")) << "an empty caption hides the item";
    EXPECT_FALSE(work.LanguageItemVisible(L"en", L"English")) << "file names compare exactly";
    EXPECT_FALSE(work.LanguageItemVisible(L"fr", L"French"));
    EXPECT_FALSE(work.LanguageItemVisible(L"sp", L"Spanish"));
}

TEST(ProcCommon, TextAroundADelimiterAndIniIntegers)
{
    EXPECT_EQ(TextBefore(L"=", L"a=b=c"), L"a");
    EXPECT_EQ(TextBefore(L"=", L"abc"), L"abc");
    EXPECT_EQ(TextAfter(L"=", L"a=b=c"), L"b=c");
    EXPECT_EQ(TextAfter(L"=", L"abc"), L"");

    auto file = WideFromAnsi((kav::testing::fresh_folder("ini") / "Settings.ini").string());
    EXPECT_EQ(ReadIniInteger(file, L"Main", L"w", 800), 800);
    WriteIniInteger(file, L"Main", L"w", 1024);
    WriteIniInteger(file, L"Tabs", L"DEPOT", 0);
    EXPECT_EQ(ReadIniInteger(file, L"main", L"W", 800), 1024);
    EXPECT_EQ(ReadIniInteger(file, L"Tabs", L"DEPOT", 1), 0);
}

TEST(TrayTip, CutAt63Characters)
{
    std::wstring tip(80, L'\u0416');
    EXPECT_EQ(TrayTip(tip), std::wstring(63, L'\u0416'));
    EXPECT_EQ(TrayTip(L"short"), L"short");
}
