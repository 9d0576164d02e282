#pragma once

// Values between the control's COM side and its pages: text as the host and
// Qt hold it, and VARIANTs as the JSON a page's script reads and writes.
// Internal to the control's library.

#include "platform/com/oaidl.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <string>

namespace webbrowser {

std::wstring wide(const QString& text);
QString qt(const std::wstring& text);
QString qt(const wchar_t* text, UINT length);
BSTR bstr(const std::wstring& text);

/// The text in lower case, as member names are compared; null gives "".
std::wstring lower(const wchar_t* text);

/// The host's form of the URL the engine shows.
std::wstring host_url(const QUrl& url);

QJsonValue to_json(const VARIANT& value);
void from_json(const QJsonValue& value, VARIANT* out);

/// A JavaScript string literal of the text.
QString js_string(const QString& text);

}
