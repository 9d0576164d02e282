#pragma once

// The module list's layout, read from the sections "LX_Panel", "LX_Label",
// "LX_Btn" and "LX_Memo" of "Settings.ini" (decimal integers; a boolean is 0
// for false and any other value for true; missing keys give the defaults).

#include <cstdint>
#include <string>

namespace organizer {

struct TTNT_Panel_Settings {
    std::int32_t Left = 0, Top = 0, Width = 0, MaxWidth = 0, Height = 0, MaxHeight = 0, Tag = 0;
    bool Visible = true;
};

struct TTNT_Label_Settings {
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0, Tag = 0;
    bool Visible = true;
};

struct TTNT_Btn_Settings {
    std::int32_t Width = 0, Height = 0;
    std::wstring pic;
    std::int32_t Tag = 0;
};

struct TTNT_Memo_Settings {
    std::int32_t Width = 0, Height = 0, Left = 0, Top = 0;
    bool Visible = true, ReadOnly = true;
};

void ReadPanelSettings(TTNT_Panel_Settings& settings, const std::wstring& ini, const std::wstring& section);
void ReadLabelSettings(TTNT_Label_Settings& settings, const std::wstring& ini, const std::wstring& section);
void ReadButtonSettings(TTNT_Btn_Settings& settings, const std::wstring& ini, const std::wstring& section);
void ReadMemoSettings(TTNT_Memo_Settings& settings, const std::wstring& ini, const std::wstring& section);

/// The four sections of the module list.
struct ModuleListLayout {
    TTNT_Panel_Settings panel;
    TTNT_Label_Settings label;
    TTNT_Btn_Settings button;
    TTNT_Memo_Settings memo;

    static ModuleListLayout Read(const std::wstring& ini);
};

/// The height of a collapsed entry; an entry of any other height collapses
/// when its title is clicked.
inline constexpr int kCollapsedEntryHeight = 41;
inline constexpr int kExpandedEntryHeight = 200;

}
