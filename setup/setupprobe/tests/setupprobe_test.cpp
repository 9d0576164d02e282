// ctest runs every case in a process of its own, so each starts with the
// probes pending, as after the library's load.
#include "setup/setupprobe/setupprobe.h"

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"
#include "platform/win32/registry.h"
#include "src/tests/child_process.h"
#include "src/tests/desktop_window.h"
#include "src/tests/test_folder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

/// No Java installed but what the test makes: PATH and the JVM folder point
/// into the test's folder.
void hide_installed_java()
{
    ::setenv("PATH", kav::testing::fresh_folder("bin").c_str(), 1);
    setupprobe::set_jvm_folder(kav::testing::fresh_folder("jvm").c_str());
}

/// A Java installation at home whose "release" file says version (none when
/// null), with its bin/java.
void make_java(const std::filesystem::path& home, const char* version)
{
    std::filesystem::create_directories(home / "bin");
    std::ofstream(home / "bin" / "java") << "#!/bin/sh\n";
    std::filesystem::permissions(home / "bin" / "java", std::filesystem::perms::owner_all);
    std::ofstream release(home / "release");
    release << "IMPLEMENTOR=\"Test\"\n";
    if (version)
        release << "JAVA_VERSION=\"" << version << "\"\n";
}

TEST(SetupProbe, JavaVersionsCompareNumerically)
{
    hide_installed_java();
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

TEST(SetupProbe, JavaInstalledOnThisMachineIsFound)
{
    // Linux Java packages register nothing; their installations are found
    // through the "java" on PATH (through its links) and below the JVM folder.
    struct Case {
        const char* on_path;
        const char* in_jvm_folder;
        const char* wanted;
        bool answer;
    };
    const Case cases[] = {
        { "17.0.15", nullptr, "1.5", true },
        { "17.0.15", nullptr, "11", true },
        { "17.0.15", nullptr, "18", false },
        { nullptr, "1.8.0_292", "1.6", true },
        { nullptr, "1.8.0_292", "1.8.0_300", false },
        { "11.0.2", "21.0.1", "17", true },
        { "", nullptr, "1.5", false }, // a release file without its version
        { nullptr, nullptr, "1.5", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.on_path ? c.on_path : "-") + " / " + (c.in_jvm_folder ? c.in_jvm_folder : "-")
            + " >= " + c.wanted);
        hide_installed_java();
        const std::filesystem::path root = kav::testing::fresh_folder("java");
        if (c.on_path) {
            make_java(root / "path-home", *c.on_path ? c.on_path : nullptr);
            std::filesystem::create_symlink(root / "path-home" / "bin" / "java",
                std::filesystem::path(std::getenv("PATH")) / "java");
        }
        if (c.in_jvm_folder) {
            make_java(root / "other", c.in_jvm_folder);
            std::filesystem::create_directory_symlink(root / "other",
                kav::testing::test_folder() / "jvm" / "other");
        }
        EXPECT_EQ(JREAvailable(c.wanted), c.answer);
    }
}

/// Runs the probe host from a folder of its own, as an installer elsewhere
/// would be; its pid, or -1.
pid_t start_host(const char* what, const std::filesystem::path& folder)
{
    std::filesystem::copy_file(KAV_SETUPPROBE_HOST, folder / "setupprobe_host",
        std::filesystem::copy_options::overwrite_existing);
    return kav::testing::spawn({ .path = (folder / "setupprobe_host").string(),
        .arguments = { what },
        .folder = folder,
        .output = folder / "out",
        .removed = { "LD_LIBRARY_PATH" } });
}

TEST(SetupProbe, Direct3DIsFoundFromAnotherFolder)
{
    // Neither the host's folder nor the current one holds the stand-in, and
    // no library path is set: it is found where the probes' library is.
    const pid_t host = start_host("dx8", kav::testing::fresh_folder("installer"));
    ASSERT_GT(host, 0);
    EXPECT_EQ(kav::testing::wait_for_exit(host), 1);
}

TEST(SetupProbe, TheFolderDialogClosesAndItsProgramEndsCleanly)
{
    if (!kav::testing::on_x_server())
        GTEST_SKIP() << "runs on an X server (setupprobe_tests_x11)";
    const std::filesystem::path folder = kav::testing::fresh_folder("installer");
    const pid_t host = start_host("folder", folder);
    ASSERT_GT(host, 0);
    EXPECT_TRUE(kav::testing::press_escape_in_window_of(host));
    EXPECT_EQ(kav::testing::wait_for_exit(host, std::chrono::seconds(30)), 0);
    std::ifstream out(folder / "out");
    std::string line = "unread";
    std::getline(out, line);
    EXPECT_EQ(line, "") << "a cancelled dialog chooses nothing";
}

/// An X display that no server serves: no socket of that number is open.
std::string unanswered_display()
{
    for (int number = 4000;; ++number)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
            return ":" + std::to_string(number);
}

TEST(SetupProbe, TheFolderDialogOnADisplayThatDoesNotAnswerIsAsWithoutOne)
{
    // Qt ends a program whose display does not answer: the installer must go on, told on stderr.
    const struct {
        const char* name;
        std::vector<std::string> environment;
    } cases[] = {
        { "no display", {} },
        { "a display nobody serves", { "DISPLAY=" + unanswered_display() } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = kav::testing::fresh_folder("installer");
        std::filesystem::copy_file(KAV_SETUPPROBE_HOST, folder / "setupprobe_host",
            std::filesystem::copy_options::overwrite_existing);
        const pid_t host = kav::testing::spawn({ .path = (folder / "setupprobe_host").string(),
            .arguments = { "folder" },
            .environment = c.environment,
            .folder = folder,
            .output = folder / "out",
            .errors = folder / "err",
            .removed = { "LD_LIBRARY_PATH", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" } });
        ASSERT_GT(host, 0);
        EXPECT_EQ(kav::testing::wait_for_exit(host, std::chrono::seconds(30)), 0);
        std::ifstream out(folder / "out");
        std::string line = "unread";
        std::getline(out, line);
        EXPECT_EQ(line, "") << "no folder is chosen";
        std::ifstream err(folder / "err");
        const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_NE(errors.find("no display answers"), std::string::npos) << errors;
    }
}

// Runs action on the folder dialog once it is shown; fails the test when it
// does not come within a few seconds.
void on_dialog(std::function<void(QFileDialog*)> action)
{
    auto* timer = new QTimer(QApplication::instance()); // goes with the application
    QElapsedTimer waited;
    waited.start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            action(dialog);
        } else if (waited.elapsed() > 10000) {
            timer->stop();
            ADD_FAILURE() << "no folder dialog";
            QApplication::exit(1);
            std::abort();
        }
    });
    timer->start(20);
}

// Chooses the folder in the dialog and accepts it once the dialog answers
// that folder: while its list fills in the background a selection may not
// hold yet, and accepted then the dialog answers the folder's parent. Fails
// the test when the dialog never answers the folder within a minute.
void choose_when_selected(QFileDialog* dialog, const std::filesystem::path& folder)
{
    const QString parent = QString::fromStdString(folder.parent_path().string());
    const QString wanted = QString::fromStdString(folder.string());
    dialog->setDirectory(parent);
    auto* timer = new QTimer(dialog);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(timer, &QTimer::timeout, dialog, [=] {
        if (waited.elapsed() > 60000) {
            timer->stop();
            ADD_FAILURE() << "the folder dialog never selected " << wanted.toStdString() << " but "
                          << dialog->selectedFiles().join(", ").toStdString();
            dialog->reject();
            return;
        }
        // Chosen as a user does, by typing its name into the dialog's name field (a selection in the
        // list holds only once the list has the folder); checked and accepted in one step, so that
        // nothing in between changes what the dialog answers.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(folder.filename().string()));
        if (dialog->selectedFiles() != QStringList { wanted })
            return;
        timer->stop();
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    timer->start(20);
}

TEST(SetupProbe, StorageFolderIsChosenOrCancelled)
{
    int argc = 1;
    char name[] = "setupprobe_tests";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    const std::filesystem::path chosen = kav::testing::test_folder() / "store here";
    std::filesystem::create_directories(chosen);

    on_dialog([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        choose_when_selected(dialog, chosen);
    });
    EXPECT_EQ(std::string(GetStorageFolder(nullptr)), chosen.string());

    on_dialog([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(std::string(GetStorageFolder(nullptr)), "");
}

}
