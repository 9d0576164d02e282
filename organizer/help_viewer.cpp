#include "organizer/help_viewer.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace organizer {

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
        m_window->resize(700, 500);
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
