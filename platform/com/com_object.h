#pragma once

#include "platform/com/unknwn.h"

#include <atomic>

namespace com {

/// The IUnknown half of a heap object that implements Interface: it starts
/// with one reference, deletes itself when the last one goes, and answers
/// IID_IUnknown and each of Ids with its Interface pointer.
template <class Interface, const IID&... Ids>
class UnknownImpl : public Interface {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || ((riid == Ids) || ...)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    UnknownImpl() = default;
    UnknownImpl(const UnknownImpl&) = delete;
    UnknownImpl& operator=(const UnknownImpl&) = delete;
    virtual ~UnknownImpl() = default;

private:
    std::atomic<ULONG> m_references { 1 };
};

}
