/*
 * Gives a COM host late-bound access to a web engine page: its title, its address and its scripts.
 * The document object hands out a new window or script object on request, and all three hold the
 * same page through a guarded pointer, so they may outlive it. Script travels as source text
 * through one helper, which pumps the engine's events until the value arrives, so host and page
 * events can run inside a call that looks synchronous. Calling a page function takes two steps on
 * the same script object: its name is first turned into an id, then that id is invoked.
 */
#include "platform/webbrowser/document.h"

#include "platform/com/com_object.h"
#include "platform/com/mshtml.h"
#include "platform/webbrowser/engine.h"
#include "platform/webbrowser/script_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <chrono>
#include <memory>
#include <string>

namespace webbrowser {

namespace {

// The limit for one script run. A late-bound call by name runs two scripts, the probe and the call
// itself, so a stuck page can hold the host for about 60 seconds.
constexpr auto kScriptTimeout = std::chrono::seconds(30);

/// Runs JavaScript in the page's main frame and waits for its value.
bool run_script(QWebEnginePage* page, const QString& code, QVariant& value)
{
    Engine* engine = Engine::get();
    // The engine is null on any thread but the one it started on, so calls from elsewhere fail
    // here before they touch the page.
    if (!engine || !page)
        return false;
    // The flag and the value are shared with the callback instead of living on this stack: after a
    // timeout the function has returned, and a late answer must still have somewhere valid to
    // write.
    auto done = std::make_shared<bool>(false);
    auto out = std::make_shared<QVariant>();
    page->runJavaScript(code, QWebEngineScript::MainWorld, [done, out](const QVariant& v) {
        *out = v;
        *done = true;
    });
    if (!engine->wait_until([&] { return *done; }, kScriptTimeout))
        return false;
    value = *out;
    return true;
}

// ---------------------------------------------------------------------------
// Document, its window and its script

class Document;

// Exposes the global functions of the page as methods. Ids are handed out per object, so an id
// from one script object means nothing to another.
class ScriptObject final : public com::UnknownImpl<IDispatch, IID_IDispatch> {
public:
    explicit ScriptObject(QWebEnginePage* page)
        : m_page(page)
    {
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!names || !ids)
            return E_POINTER;
        if (!m_page)
            return E_FAIL;
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const QString name = QString::fromWCharArray(names[i]);
            QVariant is_function;
            const QString probe = QStringLiteral("typeof window[%1] === 'function'").arg(js_string(name));
            // Only the first name is a member; the rest would be argument names, which page
            // functions do not offer. With two names, ids[0] may be valid while ids[1] is
            // DISPID_UNKNOWN and the call as a whole reports DISP_E_UNKNOWNNAME. A probe that
            // times out also counts as unknown.
            if (i == 0 && run_script(m_page, probe, is_function) && is_function.toBool()) {
                ids[i] = id_of(name);
            } else {
                ids[i] = DISPID_UNKNOWN;
                result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
        UINT*) override
    {
        // Ids start at 1, so 0 (the default member) and the negative reserved ids such as
        // DISPID_UNKNOWN are refused before the index is computed.
        if (member < 1 || static_cast<size_t>(member) > m_names.size())
            return DISP_E_MEMBERNOTFOUND;
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        if (!m_page)
            return E_FAIL;
        QJsonArray arguments;
        if (parameters) {
            if (parameters->cNamedArgs)
                return DISP_E_NONAMEDARGS;
            // DISPPARAMS stores arguments last first, so for f(1, 2) rgvarg[0] holds 2. Walking
            // down from cArgs restores the script's order, [1,2], and the test before the
            // decrement keeps the unsigned index from wrapping when there are none.
            for (UINT i = parameters->cArgs; i-- > 0;)
                arguments.append(to_json(parameters->rgvarg[i]));
        }
        // The function is looked up again by name, so a page that redefined it gets the new one
        // called. The JSON envelope tells a returned value from a thrown error: a function adding
        // 1 and 2 gives {"value":3}, a throw gives {"error":"..."}. A function returning undefined
        // gives {}, which still counts as success.
        const QString code = QStringLiteral(
            "(function () { try { var f = window[%1]; return JSON.stringify({ value: f.apply(window, %2) }); }"
            " catch (e) { return JSON.stringify({ error: String(e) }); } })()")
                                 .arg(js_string(m_names[static_cast<size_t>(member) - 1]),
                                     QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
        QVariant answer;
        if (!run_script(m_page, code, answer))
            return E_FAIL;
        const QJsonObject object = QJsonDocument::fromJson(answer.toString().toUtf8()).object();
        if (object.contains(QStringLiteral("error")) || !answer.isValid())
            return DISP_E_EXCEPTION;
        if (result)
            from_json(object.value(QStringLiteral("value")), result);
        return S_OK;
    }

private:
    // Returns the same id whenever a name comes back: "a" gets 1, "b" gets 2, "a" again gets 1.
    // Names are never removed or reordered, since a host may keep an id for as long as it holds
    // the object.
    DISPID id_of(const QString& name)
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == name)
                return static_cast<DISPID>(i + 1);
        m_names.push_back(name);
        return static_cast<DISPID>(m_names.size());
    }

    // Becomes null when the page is destroyed, which can happen while a host still holds this
    // object; the methods test it before use.
    QPointer<QWebEnginePage> m_page;
    std::vector<QString> m_names;
};

class HtmlWindow final : public com::UnknownImpl<IHTMLWindow2, IID_IDispatch, IID_IHTMLWindow2> {
public:
    explicit HtmlWindow(QWebEnginePage* page)
        : m_page(page)
    {
    }

    // Runs code for its effects only: the result is set to empty and never carries the script's
    // value. A missing language counts as JavaScript, and the comparison ignores case.
    HRESULT execScript(BSTR code, BSTR language, VARIANT* result) override
    {
        if (result)
            VariantInit(result);
        const QString lang = language ? qt(language, SysStringLen(language)).toLower() : QString();
        if (!lang.isEmpty() && lang != QStringLiteral("javascript") && lang != QStringLiteral("jscript"))
            return E_INVALIDARG;
        if (!m_page)
            return E_FAIL;
        const QString text = code ? qt(code, SysStringLen(code)) : QString();
        // Calling eval indirectly runs the text in the global scope, so functions it declares
        // become window properties that the script object can then find. Passing the text as a
        // string literal puts its syntax errors inside the try as well, where they become 'error'.
        const QString wrapped = QStringLiteral(
            "(function () { try { (0, eval)(%1); return 'ok'; } catch (e) { return 'error'; } })()")
                                    .arg(js_string(text));
        QVariant answer;
        if (!run_script(m_page, wrapped, answer))
            return E_FAIL;
        return answer.toString() == QStringLiteral("ok") ? S_OK : E_FAIL;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    QPointer<QWebEnginePage> m_page;
};

class Document final : public com::UnknownImpl<IHTMLDocument2, IID_IDispatch, IID_IHTMLDocument, IID_IHTMLDocument2> {
public:
    explicit Document(QWebEnginePage* page)
        : m_page(page)
    {
    }

    HRESULT get_Script(IDispatch** script) override
    {
        // A page that is already gone still yields an object here; its calls then fail with
        // E_FAIL.
        if (!script)
            return E_POINTER;
        *script = new ScriptObject(m_page);
        return S_OK;
    }
    HRESULT get_parentWindow(IHTMLWindow2** window) override
    {
        if (!window)
            return E_POINTER;
        *window = new HtmlWindow(m_page);
        return S_OK;
    }
    HRESULT get_title(BSTR* title) override
    {
        if (!title)
            return E_POINTER;
        *title = bstr(m_page ? wide(m_page->title()) : std::wstring());
        return S_OK;
    }
    HRESULT get_URL(BSTR* url) override
    {
        if (!url)
            return E_POINTER;
        *url = bstr(m_page ? host_url(m_page->url()) : std::wstring());
        return S_OK;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!names || !ids)
            return E_POINTER;
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const std::wstring name = lower(names[i]);
            // These ids must match the cases in Invoke. Names are compared in lower case, so
            // "parentWindow" and "PARENTWINDOW" both give 2.
            ids[i] = name == L"script" ? 1 : name == L"parentwindow" ? 2 : name == L"title" ? 3 : name == L"url" ? 4 : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        VARIANT value;
        VariantInit(&value);
        HRESULT got = DISP_E_MEMBERNOTFOUND;
        switch (member) {
        case 1:
            value.vt = VT_DISPATCH;
            got = get_Script(&value.pdispVal);
            break;
        case 2: {
            // The getter needs a pointer of the window's own interface type, which is then stored
            // as its IDispatch base with the same single reference.
            IHTMLWindow2* window = nullptr;
            got = get_parentWindow(&window);
            value.vt = VT_DISPATCH;
            value.pdispVal = window;
            break;
        }
        case 3:
            value.vt = VT_BSTR;
            got = get_title(&value.bstrVal);
            break;
        case 4:
            value.vt = VT_BSTR;
            got = get_URL(&value.bstrVal);
            break;
        default:
            break;
        }
        // Only an unknown id fails here, and then the value is still empty, so nothing needs
        // releasing.
        if (FAILED(got))
            return got;
        // The plain copy moves the string or object reference to the caller, who must clear it.
        // When no result is wanted, it has to be released here or it would leak.
        if (result)
            *result = value;
        else
            VariantClear(&value);
        return S_OK;
    }

private:
    QPointer<QWebEnginePage> m_page;
};

}

IDispatch* new_document(QWebEnginePage* page)
{
    return new Document(page);
}

}
