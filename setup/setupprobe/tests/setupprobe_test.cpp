// ctest runs every case in a process of its own, so each starts with the
// probes pending, as after the library's load.
#include "setup/setupprobe/setupprobe.h"

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"
#include "platform/win32/registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

constexpr CLSID CLSID_Flash = { 0xD27CDB6E, 0xAE6D, 0x11CF, { 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };
constexpr IID IID_FlashControl = { 0xD27CDB6C, 0xAE6D, 0x11CF, { 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };
constexpr uint32_t kInstalledFlash = 0x0A000000;

// A Flash control of our own: an automation object with FlashVersion,
// answering the control's dual interface.
HRESULT create_fake_flash(REFIID riid, void** object)
{
    if (riid != IID_FlashControl && riid != IID_IDispatch && riid != IID_IUnknown)
        return E_NOINTERFACE;
    com::ComPtr<com::DispatchObject> control = com::DispatchObject::create();
    control->add_property(L"FlashVersion", [](VARIANT* result) {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(kInstalledFlash);
        return S_OK;
    });
    IDispatch* dispatch = control.get();
    dispatch->AddRef();
    *object = dispatch;
    return S_OK;
}

TEST(SetupProbe, Direct3DRetriesUntilItLoadsThenKeepsItsAnswer)
{
    setupprobe::set_d3d8_library("libkav_no_such_d3d8.so");
    EXPECT_EQ(DX8Available(), 0);
    EXPECT_EQ(DX8Available(), 0);
    setupprobe::set_d3d8_library("libd3d8.so");
    EXPECT_EQ(DX8Available(), 1);
    setupprobe::set_d3d8_library("libkav_no_such_d3d8.so");
    EXPECT_EQ(DX8Available(), 1) << "a completed probe is not repeated";
}

TEST(SetupProbe, FlashIsAbsentAndStaysSo)
{
    EXPECT_FALSE(FlashAvailable(0));
    com::ClassRegistration installed_later(CLSID_Flash, create_fake_flash);
    EXPECT_FALSE(FlashAvailable(0)) << "the first answer is cached";
}

TEST(SetupProbe, FlashVersionIsComparedOnceThenCached)
{
    com::ClassRegistration flash(CLSID_Flash, create_fake_flash);
    EXPECT_TRUE(FlashAvailable(kInstalledFlash - 1));
    EXPECT_TRUE(FlashAvailable(kInstalledFlash + 1)) << "the first answer is cached";
}

TEST(SetupProbe, FlashBelowTheWantedVersionIsFalse)
{
    com::ClassRegistration flash(CLSID_Flash, create_fake_flash);
    EXPECT_FALSE(FlashAvailable(0xF0000000)) << "versions compare unsigned";
}

TEST(SetupProbe, QuickTimeIsAbsent)
{
    EXPECT_FALSE(QTAvailable(0));
    EXPECT_FALSE(QTAvailable(0));
}

TEST(SetupProbe, XvidAnswersFromTheInstalledEncoders)
{
    const AVCodec* encoder = avcodec_find_encoder_by_name("libxvid");
    const int expected = encoder && encoder->type == AVMEDIA_TYPE_VIDEO ? 1 : 0;
    EXPECT_EQ(XVIDAvailable(), expected);
    EXPECT_EQ(XVIDAvailable(), expected);
}

void register_java(const char* version)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\Java Runtime Environment", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (version)
        ASSERT_EQ(RegSetValueExA(key, "CurrentVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                      static_cast<DWORD>(std::strlen(version) + 1)),
            ERROR_SUCCESS);
    else
        RegDeleteValueA(key, "CurrentVersion");
    RegCloseKey(key);
}

TEST(SetupProbe, JavaVersionsCompareNumerically)
{
    EXPECT_FALSE(JREAvailable("1.5")) << "no key";
    struct Case {
        const char* installed;
        const char* wanted;
        bool answer;
    };
    const Case cases[] = {
        { "1.6", "1.5", true },
        { "1.10", "1.5", true },
        { "17.0.2", "11", true },
        { "9", "11", false },
        { "1.6.0_20", "1.6", true },
        { "1.6.0_20", "1.6.0_21", false },
        { "1.5", "1.5.0", true },
        { nullptr, "1.5", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed ? c.installed : "(no value)") + " >= " + c.wanted);
        register_java(c.installed);
        EXPECT_EQ(JREAvailable(c.wanted), c.answer);
    }
}

// Runs action on the folder dialog once it is shown; fails the test when it
// does not come within a few seconds.
void on_dialog(std::function<void(QFileDialog*)> action)
{
    auto* timer = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            action(dialog);
        } else if (waited->elapsed() > 10000) {
            timer->stop();
            ADD_FAILURE() << "no folder dialog";
            QApplication::exit(1);
            std::abort();
        }
    });
    timer->start(20);
}

TEST(SetupProbe, StorageFolderIsChosenOrCancelled)
{
    int argc = 1;
    char name[] = "setupprobe_tests";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    const std::filesystem::path chosen = std::filesystem::path(std::getenv("KAV_TEST_DIR")) / "store here";
    std::filesystem::create_directories(chosen);

    on_dialog([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(QString::fromStdString(chosen.parent_path().string()));
        dialog->selectFile(QString::fromStdString(chosen.string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(std::string(GetStorageFolder(nullptr)), chosen.string());

    on_dialog([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(std::string(GetStorageFolder(nullptr)), "");
}

}
