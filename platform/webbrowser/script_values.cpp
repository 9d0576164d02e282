#include "platform/webbrowser/script_values.h"

#include "platform/webbrowser/urls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cwctype>

namespace webbrowser {

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

QString qt(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QString qt(const wchar_t* text, UINT length)
{
    return QString::fromWCharArray(text, static_cast<qsizetype>(length));
}

BSTR bstr(const std::wstring& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

std::wstring lower(const wchar_t* text)
{
    std::wstring out(text ? text : L"");
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

std::wstring host_url(const QUrl& url)
{
    return from_engine_url(wide(QString::fromUtf8(url.toEncoded())));
}

QJsonValue to_json(const VARIANT& value)
{
    const VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal)
        v = v->pvarVal;
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
        return QJsonValue();
    case VT_BOOL:
        return QJsonValue(v->boolVal != VARIANT_FALSE);
    case VT_BSTR:
        return QJsonValue(v->bstrVal ? qt(v->bstrVal, SysStringLen(v->bstrVal)) : QString());
    default: {
        VARIANT number;
        VariantInit(&number);
        if (SUCCEEDED(VariantChangeType(&number, v, 0, VT_R8)))
            return QJsonValue(number.dblVal);
        VARIANT text;
        VariantInit(&text);
        if (SUCCEEDED(VariantChangeType(&text, v, 0, VT_BSTR))) {
            QJsonValue out(qt(text.bstrVal, SysStringLen(text.bstrVal)));
            VariantClear(&text);
            return out;
        }
        return QJsonValue();
    }
    }
}

void from_json(const QJsonValue& value, VARIANT* out)
{
    if (!out)
        return;
    VariantInit(out);
    switch (value.type()) {
    case QJsonValue::Bool:
        out->vt = VT_BOOL;
        out->boolVal = value.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(d);
        } else {
            out->vt = VT_R8;
            out->dblVal = d;
        }
        break;
    }
    case QJsonValue::String:
        out->vt = VT_BSTR;
        out->bstrVal = bstr(wide(value.toString()));
        break;
    case QJsonValue::Array:
    case QJsonValue::Object: {
        const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
        out->vt = VT_BSTR;
        out->bstrVal = bstr(wide(QString::fromUtf8(document.toJson(QJsonDocument::Compact))));
        break;
    }
    default:
        break;
    }
}

QString js_string(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

}
