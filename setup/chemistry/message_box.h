#pragma once

namespace chemistry {

/// Shows an error with an OK button and waits for it to be closed. Without
/// a display that answers, the caption and text go to stderr instead.
void show_error(const char* text, const char* caption);

}
