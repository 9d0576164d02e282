#pragma once

namespace player {

/// The program's string table; null for an id it does not hold.
///   214 version text, 215 "About", 216 the start-up failure text, 217 "Open".
const char* load_string(unsigned id);

}
