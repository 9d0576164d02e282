#pragma once

// An owning reference to a COM object for our own code, so that every path
// releases what it took.

#include "platform/com/unknwn.h"

#include <utility>

namespace com {

/// A counted reference to a COM-style object.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* object) // NOLINT: adds a reference, as assignment from a raw pointer would
        : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.m_object)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComPtr()
    {
        if (m_object)
            m_object->Release();
    }

    /// Takes over a reference the caller already holds.
    static ComPtr adopt(T* object)
    {
        ComPtr result;
        result.m_object = object;
        return result;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    /// Hands a new reference to an out parameter.
    T* copy() const
    {
        if (m_object)
            m_object->AddRef();
        return m_object;
    }
    void reset() { *this = ComPtr(); }
    /// Releases what is held and gives the slot to a call that returns a
    /// reference through an out parameter.
    T** put()
    {
        reset();
        return &m_object;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    /// The object's riid interface, or empty.
    template <class U>
    ComPtr<U> query(REFIID riid) const
    {
        ComPtr<U> result;
        if (m_object)
            m_object->QueryInterface(riid, result.put_void());
        return result;
    }

private:
    T* m_object = nullptr;
};

}
