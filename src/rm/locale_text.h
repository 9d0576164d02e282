#pragma once

namespace rm {

// Texts between the wide strings of the render manager and the narrow texts of
// the 3D engine, which are in the Windows Cyrillic code page 1251 whatever the
// process's locale. The results are new[] buffers that the caller deletes; a
// character that cannot be converted ends the text there (the prefix before
// it is the result).

KAV_EXPORT char* narrow_from_wide(const wchar_t* text);
KAV_EXPORT wchar_t* wide_from_narrow(const char* text);

}
