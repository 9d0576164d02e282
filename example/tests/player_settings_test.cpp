#include "example/open_argument.h"
#include "example/settings.h"
#include "example/utf8_text.h"
#include "platform/win32/registry.h"
#include "src/tests/test_folder.h"
#include "src/rtl/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

/// A fresh current folder for the settings file.
class PlayerSettings : public ::testing::Test {
protected:
    PlayerSettings()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_folder)
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Halvik\\KAV\\KavPlayer");
    }

    void write_settings(const std::string& text) { kav::testing::write_file(m_folder / "kavPlayer.ini", text); }

    void set_volume_value(DWORD type, const std::string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Halvik\\KAV\\KavPlayer", 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "volume", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
};

}

TEST_F(PlayerSettings, WithoutAFileTheDefaultsHold)
{
    const player::PlayerSettings settings = player::read_settings();
    EXPECT_EQ(settings.mode.width, 1024);
    EXPECT_EQ(settings.mode.height, 768);
    EXPECT_EQ(settings.mode.bits_per_pixel, 32);
    EXPECT_EQ(settings.mode.frequency, 72);
    EXPECT_EQ(settings.mode.windowed, 1);
    EXPECT_STREQ(settings.mode.driver, L"Direct3D8");
    EXPECT_EQ(settings.audio_driver, L"DirectSound8");
    EXPECT_EQ(settings.ui_module, "ui-module:ui.default");
}

TEST_F(PlayerSettings, NumbersReplaceDefaultsOnlyWhenGreaterThanZero)
{
    const struct {
        const char* width;
        long expected;
    } cases[] = { { "0", 1024 }, { "-5", 1024 }, { "wide", 1024 }, { "800abc", 800 }, { " 640", 640 },
        { "99999999999999999999", 1024 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        write_settings(std::string("[screen]\nwidth=") + c.width + "\nheight=600\n");
        const player::PlayerSettings settings = player::read_settings();
        EXPECT_EQ(settings.mode.width, c.expected);
        EXPECT_EQ(settings.mode.height, 600);
    }
}

TEST_F(PlayerSettings, OnlyFullScreenInAnyCaseLeavesWindowedMode)
{
    const struct {
        const char* mode;
        long windowed;
    } cases[] = { { "FullScreen", 0 }, { "FULLSCREEN", 0 }, { "fullscreen", 0 }, { "full", 1 }, { "window", 1 },
        { "", 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        write_settings(std::string("[screen]\nmode=") + c.mode + "\n");
        EXPECT_EQ(player::read_settings().mode.windowed, c.windowed);
    }
}

TEST_F(PlayerSettings, TextsAreUtf8AndAnEmptyDriverKeepsDirect3D8)
{
    write_settings("[screen]\ndriver=\n[audio]\ndriver=\n[ui]\nmodule=ui-module:\xD0\xBC\xD0\xBE\xD0\xB4\n");
    player::PlayerSettings settings = player::read_settings();
    EXPECT_STREQ(settings.mode.driver, L"Direct3D8");
    EXPECT_EQ(settings.audio_driver, L"");
    EXPECT_EQ(settings.ui_module, "ui-module:\xD0\xBC\xD0\xBE\xD0\xB4");

    write_settings("[screen]\ndriver=" + std::string(40, 'D') + "\n");
    settings = player::read_settings();
    EXPECT_EQ(std::wstring(settings.mode.driver), std::wstring(31, L'D'));
}

TEST_F(PlayerSettings, TheVolumeIsReadAsANumberAndWrittenInTheCLocale)
{
    EXPECT_FALSE(player::read_volume());

    const struct {
        DWORD type;
        std::string text;
        std::optional<double> expected;
    } cases[] = {
        { REG_SZ, "75.5", 75.5 },
        { REG_EXPAND_SZ, "12", 12.0 },
        { REG_SZ, "loud", 50.0 },
        { REG_SZ, "", 50.0 },
        { REG_SZ, std::string(63, '1'), 1.1111111111111111e62 },
        { REG_SZ, std::string(64, '1'), std::nullopt },
        { REG_BINARY, "75", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set_volume_value(c.type, c.text);
        const std::optional<double> volume = player::read_volume();
        ASSERT_EQ(volume.has_value(), c.expected.has_value());
        if (volume) {
            EXPECT_DOUBLE_EQ(*volume, *c.expected);
        }
    }

    player::write_volume(75.0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Halvik\\KAV\\KavPlayer", 0, KEY_READ, &key), ERROR_SUCCESS);
    char text[64] {};
    DWORD size = sizeof text;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "volume", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, "75.000000");
    EXPECT_EQ(size, 10u);
}

TEST_F(PlayerSettings, TheOpenArgumentBecomesAModuleBase)
{
    const std::wstring here = fs::current_path().wstring();
    std::wstring piped = here;
    std::replace(piped.begin(), piped.end(), L'/', L'|');
    const struct {
        std::wstring command_line;
        std::wstring expected;
    } cases[] = {
        { L"kavplayer -open=mods/pkg/", L"kav-module://file:" + piped + L"|mods|pkg" },
        { L"kavplayer -open=mods\\pkg\\", L"kav-module://file:" + piped + L"|mods|pkg" },
        { L"kavplayer -open=/a/b/../c.kav", L"kav-module://file:|a|c.kav" },
        { L"kavplayer -open=kav-module://cat:entry", L"kav-module://cat:entry" },
        { L"kavplayer -open=  kav-module://file:/a/b.kav \t", L"kav-module://file:|a|b.kav" },
        { L"kavplayer -open=file:///a/b.kav", kav::url(L"file:///a/b.kav", nullptr).to_string() },
        { L"kavplayer -open=http://host/x.kav", L"kav-module://file:http:||host|x.kav" },
        { L"kavplayer -open=/a b/c d.kav", L"kav-module://file:|a b|c d.kav" },
        { L"kavplayer -open=", L"" },
        { L"kavplayer -open=   ", L"" },
        { L"kavplayer", L"" },
        { L"", L"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command_line.begin(), c.command_line.end()));
        EXPECT_EQ(player::module_from_command_line(c.command_line), c.expected);
    }
}

TEST_F(PlayerSettings, APipedModuleIsTakenInEveryFormOfTheCommandLine)
{
    std::wstring here = fs::current_path().wstring();
    std::replace(here.begin(), here.end(), L'/', L'|');
    const struct {
        std::wstring argument;
        std::wstring expected;
    } cases[] = {
        { L"cat:entry", L"cat:entry" },
        { L"  cat:entry ", L"cat:entry" },
        { L"kav-module://cat:entry", L"cat:entry" },
        { L"kav-module://file:/a/b.kav", L"file:|a|b.kav" },
        { L"file:|a|b.kav", L"file:|a|b.kav" },
        { L"file:/a/b.kav", L"file:|a|b.kav" },
        { L"file:\\a\\b.kav", L"file:|a|b.kav" },
        { L"file:///a/b.kav", L"file:|a|b.kav" },
        { L"file://localhost/a/b.kav", L"file:|a|b.kav" },
        { L"/a/b/../c.kav", L"file:|a|c.kav" },
        { L"/a/module folder/", L"file:|a|module folder" },
        { L"mods/pkg.kav", L"file:" + here + L"|mods|pkg.kav" },
        { L"file:mods/pkg.kav", L"file:" + here + L"|mods|pkg.kav" },
        { L"", L"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.argument.begin(), c.argument.end()));
        EXPECT_EQ(player::module_from_pipe(c.argument), c.expected);
    }
}

TEST(PlayerText, Utf8BecomesWideTextUpToAMalformedSequence)
{
    EXPECT_EQ(player::utf8_to_wide(nullptr), L"");
    EXPECT_EQ(player::utf8_to_wide(""), L"");
    const std::string long_text = std::string(40, 'a') + "\xD0\xB4" + std::string(40, 'b');
    EXPECT_EQ(player::utf8_to_wide(long_text.c_str()), std::wstring(40, L'a') + L"\u0434" + std::wstring(40, L'b'));
    EXPECT_EQ(player::utf8_to_wide("ok\xFF" "after"), L"ok");

    std::wostringstream stream;
    player::utf8_to_stream(stream, (std::string(35, 'x') + "\xF0\x9F\x98\x80").c_str());
    EXPECT_EQ(stream.str(), std::wstring(35, L'x') + L"\U0001F600" + std::wstring(1, L'\0'));
    std::wostringstream broken;
    player::utf8_to_stream(broken, "ab\xC3");
    EXPECT_EQ(broken.str(), L"ab");
}
