#pragma once

// The document a web browser control shows, and its window.

#include "platform/com/oaidl.h"

inline constexpr IID IID_IHTMLDocument = { 0x626FC520, 0xA41E, 0x11CF, { 0xA7, 0x31, 0x00, 0xA0, 0xC9, 0x08, 0x26, 0x37 } };
inline constexpr IID IID_IHTMLDocument2 = { 0x332C4425, 0x26CB, 0x11D0, { 0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19 } };
inline constexpr IID IID_IHTMLWindow2 = { 0x332C4427, 0x26CB, 0x11D0, { 0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19 } };

/// The window of a document.
struct KAV_EXPORT IHTMLWindow2 : IDispatch {
    /// Runs the code in the document's main frame and waits for it. The
    /// language is "JavaScript" or "JScript" (any letter case; empty means
    /// JavaScript); E_INVALIDARG for another, a failure when the code throws.
    virtual HRESULT execScript(BSTR code, BSTR language, VARIANT* result) = 0;

protected:
    ~IHTMLWindow2() = default;
};

struct KAV_EXPORT IHTMLDocument : IDispatch {
    /// The document's script: a dispatch object whose members are the page's global functions.
    virtual HRESULT get_Script(IDispatch** script) = 0;

protected:
    ~IHTMLDocument() = default;
};

struct KAV_EXPORT IHTMLDocument2 : IHTMLDocument {
    virtual HRESULT get_parentWindow(IHTMLWindow2** window) = 0;
    virtual HRESULT get_title(BSTR* title) = 0;
    virtual HRESULT get_URL(BSTR* url) = 0;

protected:
    ~IHTMLDocument2() = default;
};
