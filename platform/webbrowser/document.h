#pragma once

// The document a page shows, as the host's script reaches it: the document,
// its window and its script object, each over the page and calling into it on
// the GUI thread. Internal to the control's library.

#include "platform/com/oaidl.h"

class QWebEnginePage;

namespace webbrowser {

/// A new document over the page, with one reference for the caller.
IDispatch* new_document(QWebEnginePage* page);

}
