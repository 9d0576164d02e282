/*
 * Registers a small counted object with the class table during static initialisation, so that
 * loading the library is enough to offer it. Construction numbers the object and raises the live
 * count; the last Release deletes it, and the destructor lowers that count again.
 */
#include "platform/com/tests/test_class.h"

#include "platform/com/class_table.h"

#include <atomic>

namespace {

std::atomic<int> g_live { 0 };
// Counts up and never down, so a serial is not used again after its object dies.
std::atomic<int> g_made { 0 };

class TestObject final : public IComTestObject {
public:
    TestObject()
        : m_serial(++g_made)
    {
        ++g_live;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IComTestObject) {
            *object = static_cast<IComTestObject*>(this);
            AddRef();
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
    int serial() override { return m_serial; }

private:
    ~TestObject() { --g_live; }

    const int m_serial;
    std::atomic<ULONG> m_references { 1 };
};

const com::ClassRegistration g_registration(CLSID_ComTestObject, com::create_object<TestObject>);

}

int com_test_live_objects()
{
    return g_live;
}
