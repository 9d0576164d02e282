#include "organizer/layout_settings.h"

#include "organizer/proc_common.h"
#include "platform/win32/profile.h"

namespace organizer {

namespace {

bool read_bool(const std::wstring& ini, const std::wstring& section, const wchar_t* key, bool default_value)
{
    return ReadIniInteger(ini, section, key, default_value ? 1 : 0) != 0;
}

}

void ReadPanelSettings(TTNT_Panel_Settings& s, const std::wstring& ini, const std::wstring& section)
{
    s.Top = ReadIniInteger(ini, section, L"Top", 0);
    s.Left = ReadIniInteger(ini, section, L"Left", 0);
    s.Width = ReadIniInteger(ini, section, L"Width", 0);
    s.Height = ReadIniInteger(ini, section, L"Heigth", 0);
    s.Visible = read_bool(ini, section, L"Visible", true);
    s.MaxWidth = ReadIniInteger(ini, section, L"MaxWidth", 0);
    s.MaxHeight = ReadIniInteger(ini, section, L"MaxHeigth", 0);
}

void ReadLabelSettings(TTNT_Label_Settings& s, const std::wstring& ini, const std::wstring& section)
{
    s.Top = ReadIniInteger(ini, section, L"Top", 0);
    s.Left = ReadIniInteger(ini, section, L"Left", 0);
    s.Width = ReadIniInteger(ini, section, L"Width", 0);
    s.Height = ReadIniInteger(ini, section, L"Heigth", 0);
    s.Visible = read_bool(ini, section, L"Visible", true);
}

void ReadButtonSettings(TTNT_Btn_Settings& s, const std::wstring& ini, const std::wstring& section)
{
    s.Width = ReadIniInteger(ini, section, L"Width", 0);
    s.Height = ReadIniInteger(ini, section, L"Heigth", 0);
    wchar_t pic[260] = {};
    GetPrivateProfileStringW(section.c_str(), L"pic", L"", pic, 260, ini.c_str());
    s.pic = pic;
}

void ReadMemoSettings(TTNT_Memo_Settings& s, const std::wstring& ini, const std::wstring& section)
{
    s.Top = ReadIniInteger(ini, section, L"Top", 0);
    s.Left = ReadIniInteger(ini, section, L"Left", 0);
    s.Width = ReadIniInteger(ini, section, L"Width", 0);
    s.Height = ReadIniInteger(ini, section, L"Heigth", 0);
    s.Visible = read_bool(ini, section, L"Visible", true);
    s.ReadOnly = read_bool(ini, section, L"ReadOnly", true);
}

ModuleListLayout ModuleListLayout::Read(const std::wstring& ini)
{
    ModuleListLayout layout;
    ReadPanelSettings(layout.panel, ini, L"LX_Panel");
    ReadLabelSettings(layout.label, ini, L"LX_Label");
    ReadButtonSettings(layout.button, ini, L"LX_Btn");
    ReadMemoSettings(layout.memo, ini, L"LX_Memo");
    return layout;
}

}
