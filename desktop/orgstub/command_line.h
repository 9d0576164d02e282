#pragma once

#include "desktop/common/desktop_files.h"

#include <string>
#include <vector>

namespace kav::desktop {

/// The program's arguments joined by blanks; an argument holding a blank goes
/// in double quotes, as the file manager passes the opened file.
std::string JoinArguments(const std::vector<std::string>& arguments);

/// Takes the switch "-<letter>" or "/<letter>" off the start of text: true
/// when it is the whole first argument (followed by a blank or the end), and
/// then it and the blank after it are removed. A path that merely begins with
/// those characters ("/srv/...", "/usr/...") is no switch.
bool TakeSwitch(std::string& text, char letter);

/// Removes leading blanks, one leading double quote, trailing blanks and one
/// trailing double quote.
void TrimArgument(std::string& text);

/// A command-line verb and the text after it and its blanks.
struct Verb {
    enum Kind { None, Play, Push, Register, Unregister, Pop };
    Kind kind = None;
    std::string rest;
};

/// The first verb of the text: a word after a '-' or '/' that begins an
/// argument, compared without regard to case. Other words are passed over.
Verb FindVerb(const std::string& text);

/// The module path the choice dialog works on: leading blanks and double
/// quotes skipped, one trailing double quote removed.
std::string DialogModulePath(const std::string& text);

}
