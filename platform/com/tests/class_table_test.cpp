/*
 * Exercises object creation through the COM entry points: reference counts, error codes, which of
 * several registrations answers, look-up by ProgID, and a class whose library is absent. The
 * fixture initialises COM on the thread before a test and uninitialises it afterwards, so a test
 * that changes that state has to put it back. Leaks are found by reading com_test_live_objects()
 * early in a test and comparing later readings with it. Counted provides a class without
 * IComTestObject, so a query for that interface tells which registration made an object.
 */
#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/com/tests/test_class.h"
#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

/// COM initialised on the test's thread for the length of one test.
class ClassTable : public ::testing::Test {
protected:
    // S_OK rather than S_FALSE also shows that the thread was not initialised already, so the
    // previous test left its calls balanced.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ClassTable, CreatesTheClassOfALoadedLibraryWithBalancedCounts)
{
    const int live = com_test_live_objects();
    // All three masks contain the in-process server bit, which is enough for a match even when
    // other bits are set.
    for (DWORD context : { DWORD(CLSCTX_ALL), DWORD(CLSCTX_INPROC_SERVER), DWORD(CLSCTX_SERVER) }) {
        SCOPED_TRACE(context);
        IComTestObject* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, context, IID_IComTestObject,
                      reinterpret_cast<void**>(&object)),
            S_OK);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(com_test_live_objects(), live + 1);
        // AddRef and Release return the new count, so a fresh object goes 1 to 2, back to 1, then
        // 0. A 3 here would mean that creation kept a reference of its own.
        EXPECT_EQ(object->AddRef(), 2u) << "the caller holds the only reference";
        EXPECT_EQ(object->Release(), 1u);
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(com_test_live_objects(), live);
    }
}

TEST_F(ClassTable, FailuresAnswerWithTheirCodes)
{
    const CLSID unknown = { 0x12345678, 0x0001, 0x0002, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    com::ComPtr<IUnknown> outer;
    // The outer object is made before the live count is read, so the baseline already includes it
    // and a failing case must leave the count unchanged.
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, outer.put_void()), S_OK);
    const int live = com_test_live_objects();

    struct Case {
        const char* name;
        CLSID clsid;
        IUnknown* outer;
        DWORD context;
        IID riid;
        HRESULT expected;
    };
    // The out-of-process case names a class that exists, but its mask lacks the in-process bit, so
    // the answer is the same as for an unknown class. The aggregation case asks for IUnknown, as
    // COM requires with an outer object, so the refusal comes from the class and not from the
    // interface.
    const Case cases[] = {
        { "unknown class", unknown, nullptr, CLSCTX_ALL, IID_IUnknown, REGDB_E_CLASSNOTREG },
        { "null class", GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG },
        { "out-of-process only", CLSID_ComTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG },
        { "aggregation", CLSID_ComTestObject, outer.get(), CLSCTX_ALL, IID_IUnknown, CLASS_E_NOAGGREGATION },
        { "interface", CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IClassFactory, E_NOINTERFACE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value makes the null check below prove that the failing call cleared
        // the pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.riid, &object), c.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(com_test_live_objects(), live);
    }
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_INVALIDARG);

    // A thread in one mode cannot change to the other.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // S_FALSE still counts as an initialisation and needs the CoUninitialize that follows. The
    // refused change of mode above added nothing, so it has no partner.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();

    // Nor does anything get made once the thread has uninitialised.
    CoUninitialize();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_ALL, nullptr, IID_IClassFactory, &object), CO_E_NOTINITIALIZED);
    // Gives TearDown an initialisation to undo, and has COM running again when the outer object is
    // released at the end of the scope.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(ClassTable, TheClassObjectMakesObjects)
{
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    com::ComPtr<IComTestObject> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IComTestObject, first.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IComTestObject, second.put_void()), S_OK);
    // Consecutive serials show that the factory made a new object for each call, with no extra one
    // in between.
    EXPECT_EQ(second->serial(), first->serial() + 1);
}

/// A second class served only while its registration lives.
class Counted final : public IUnknown {
public:
    // Writes the out pointer before deciding, so it is null on failure, and adds a reference only
    // on success.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = riid == IID_IUnknown ? this : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    // The new count is kept in a local because the member no longer exists after the delete. The
    // counter is a plain integer, so an object must stay on one thread.
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // A new object starts with its creator's reference, so that one must be released too before
    // the count can reach 0.
    ULONG m_references = 1;
};

TEST_F(ClassTable, RegistrationsComeAndGoAndTheLatestWins)
{
    const CLSID clsid = { 0x0C0FFEE0, 0x0001, 0x0002, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    com::ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), REGDB_E_CLASSNOTREG);
    {
        // The registration lasts as long as this variable. Without a name it would end with the
        // statement, and the creation below would find no class.
        const com::ClassRegistration registration(clsid, com::create_object<Counted>);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
        EXPECT_EQ(object.query<IComTestObject>(IID_IComTestObject).get(), nullptr);
        {
            // The test class under the same identifier hides the first registration.
            const com::ClassRegistration newer(clsid, [](REFIID riid, void** out) {
                return CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, riid, out);
            });
            ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
            EXPECT_NE(object.query<IComTestObject>(IID_IComTestObject).get(), nullptr);
        }
        // The newer registration ended with the inner scope, so the older one, hidden until now,
        // answers again.
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
        EXPECT_EQ(object.query<IComTestObject>(IID_IComTestObject).get(), nullptr);
    }
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTable, TheOwningPointerBalancesEveryPath)
{
    const int live = com_test_live_objects();
    {
        com::ComPtr<IComTestObject> object;
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IComTestObject, object.put_void()), S_OK);
        // Count on the first object: created 1, copied 2, still 2 after the move, 3 with the
        // query, 4 with copy(). Adopting takes over the reference from copy() without adding one,
        // so the explicit AddRef below returns 5.
        com::ComPtr<IComTestObject> copied = object;
        com::ComPtr<IComTestObject> moved = std::move(copied);
        EXPECT_FALSE(copied);
        com::ComPtr<IUnknown> unknown = object.query<IUnknown>(IID_IUnknown);
        ASSERT_TRUE(unknown);
        IComTestObject* out = object.copy();
        auto adopted = com::ComPtr<IComTestObject>::adopt(out);
        EXPECT_EQ(object->AddRef(), 5u) << "object, moved, unknown and adopted, and this one";
        object->Release();
        // Reusing a slot for an out parameter releases what it held.
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IComTestObject, moved.put_void()), S_OK);
        // moved now holds the second object, while object, unknown and adopted keep the first
        // alive: two more than at the start.
        EXPECT_EQ(com_test_live_objects(), live + 2);
    }
    EXPECT_EQ(com_test_live_objects(), live);
}

TEST_F(ClassTable, ClassesRegisteredAtRunTimeComeFirstAndAreFoundByProgID)
{
    const CLSID clsid = { 0x0C0FFEE1, 0x0001, 0x0002, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    com::register_prog_id(L"Kavelin.RunTimeClass.1", clsid);
    CLSID found {};
    // The name was registered with capitals and is looked up in lower case, so the comparison must
    // ignore case.
    ASSERT_EQ(CLSIDFromProgID(L"kavelin.runtimeclass.1", &found), S_OK);
    EXPECT_EQ(found, clsid);
    EXPECT_EQ(CLSIDFromProgID(L"Kavelin.NoSuchClass", &found), CO_E_CLASSSTRING);
    // found held the identifier from the successful look-up, so this shows that a failed one
    // clears it.
    EXPECT_EQ(found, GUID_NULL);

    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
    const com::ClassRegistration in_table(clsid, com::create_object<Counted>);
    DWORD cookie = 0;
    // The test class's factory is registered under an identifier that the table serves with
    // Counted. Whether the new object answers IComTestObject then tells which of the two was
    // asked.
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    ASSERT_EQ(CLSIDFromProgID(L"Kavelin.RunTimeClass.1", &found), S_OK);
    com::ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
    EXPECT_TRUE(object.query<IComTestObject>(IID_IComTestObject)) << "the run-time class before the table's";

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is spent once revoked, so revoking it again is an error.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
    EXPECT_FALSE(object.query<IComTestObject>(IID_IComTestObject));

    // This identifier has no table entry to fall back on, so revoking its registration leaves the
    // class unknown.
    const CLSID only_at_run_time = { 0x0C0FFEE2, 0x0001, 0x0002, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    ASSERT_EQ(CoRegisterClassObject(only_at_run_time, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    ASSERT_EQ(CoCreateInstance(only_at_run_time, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoCreateInstance(only_at_run_time, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTable, TheWebBrowserIsNotInstalledWithoutItsLibrary)
{
    CLSID found {};
    for (const wchar_t* name : { L"Shell.Explorer", L"Microsoft.WebBrowser" }) {
        // The names resolve in the parent and in the child alike: knowing an identifier does not
        // depend on the control's library, creating the object does.
        ASSERT_EQ(CLSIDFromProgID(name, &found), S_OK);
        EXPECT_EQ(found, CLSID_WebBrowser);
    }
    Dl_info self {};
    // dladdr reports the file that contains CoCreateInstance, which gives both the library to copy
    // and the folder to inspect.
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&CoCreateInstance), &self));
    const std::filesystem::path library(self.dli_fname);
    if (!std::getenv("KAV_TEST_LIBRARY_COPY")) {
        // The build puts the control's library beside this one: a copy of this
        // library alone in a folder stands for an installation without it. A
        // child process of this test loads the copy and asks again.
        const std::filesystem::path folder = kav::testing::fresh_folder("class_table_copy");
        std::filesystem::copy_file(library, folder / library.filename(), std::filesystem::copy_options::overwrite_existing);
        // The filter repeats this test's name and must change with it. The link is resolved here
        // because /proc/self means whichever process reads it, and the variable sends the child
        // past this branch.
        const pid_t child = kav::testing::spawn({ .path = std::filesystem::read_symlink("/proc/self/exe").string(),
            .arguments = { "--gtest_filter=ClassTable.TheWebBrowserIsNotInstalledWithoutItsLibrary" },
            .environment = { "KAV_TEST_LIBRARY_COPY=1", "LD_LIBRARY_PATH=" + folder.string() } });
        ASSERT_GT(child, 0);
        EXPECT_EQ(kav::testing::wait_for_exit(child), 0);
        return;
    }
    // Guards the set-up: with the control's library next to the loaded one, the failure expected
    // below would prove nothing.
    ASSERT_FALSE(std::filesystem::exists(library.parent_path() / "libcom_webbrowser.so"));
    com::ComPtr<IUnknown> browser;
    EXPECT_EQ(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_ALL, IID_IUnknown, browser.put_void()), REGDB_E_CLASSNOTREG);
}

}
