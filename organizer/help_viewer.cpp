#include "organizer/help_viewer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace organizer {

namespace {

constexpr QSize kHelpWindowSize(700, 500);
// Room kept around the window for the frame a window manager adds (its title
// bar above all), which is not known before the window is shown.
constexpr QMargins kFrameAllowance(8, 32, 8, 8);

/// Where a help window of the size opens: over the window that asked (the
/// screen's middle without one), shrunk and moved as far as needed for it and
/// its frame to lie wholly within that screen's free area.
QRect help_window_place(QWidget* near)
{
    QScreen* screen = near ? near->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(QPoint(0, 0), kHelpWindowSize);
    const QRect area = screen->availableGeometry().marginsRemoved(kFrameAllowance);
    const QSize size = kHelpWindowSize.boundedTo(area.size());
    QRect place(QPoint(0, 0), size);
    place.moveCenter(near ? near->frameGeometry().center() : area.center());
    place.moveLeft(std::clamp(place.left(), area.left(), area.right() - size.width() + 1));
    place.moveTop(std::clamp(place.top(), area.top(), area.bottom() - size.height() + 1));
    return place;
}

}

TChmHelpViewer::TChmHelpViewer() = default;

TChmHelpViewer::~TChmHelpViewer()
{
    ShutDown();
}

QString TChmHelpViewer::Resolve(const QString& file) const
{
    QString folder = file.isEmpty() ? m_help_file : file;
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void TChmHelpViewer::Show(const QString& folder, const QString& page, const QString& anchor)
{
    QString path = QDir(folder).filePath(page);
    // Pages stay inside the help folder.
    if (!QFileInfo(path).canonicalFilePath().startsWith(QFileInfo(folder).canonicalFilePath() + "/"))
        return;
    if (!m_window) {
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName("HelpWindow");
        m_window->setWindowTitle("KAV Organizer");
        m_window->setGeometry(help_window_place(QApplication::activeWindow()));
        m_browser = new QTextBrowser(m_window.get());
        m_browser->setObjectName("HelpBrowser");
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_browser);
    }
    m_browser->setSearchPaths({ folder });
    m_browser->setSource(QUrl::fromLocalFile(path));
    if (!anchor.isEmpty())
        m_browser->scrollToAnchor(anchor);
    m_window->show();
    m_window->raise();
}

void TChmHelpViewer::ShowTableOfContents()
{
    QString folder = Resolve({});
    if (!folder.isEmpty())
        Show(folder, "toc.html");
}

void TChmHelpViewer::ShowHelp(const QString& keyword)
{
    QString folder = Resolve({});
    if (!folder.isEmpty())
        Show(folder, "index.html", keyword);
}

void TChmHelpViewer::DisplayTopic(const QString& topic)
{
    QString folder = Resolve({});
    if (!folder.isEmpty())
        Show(folder, topic);
}

void TChmHelpViewer::DisplayHelpByContext(int context, const QString& file)
{
    QString folder = Resolve(file);
    if (!folder.isEmpty())
        Show(folder, QString::number(context) + ".html");
}

void TChmHelpViewer::SoftShutDown()
{
    if (m_window)
        m_window->close();
}

void TChmHelpViewer::ShutDown()
{
    SoftShutDown();
    m_browser = nullptr;
    m_window.reset();
}

}
