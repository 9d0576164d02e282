#pragma once

// The organizer's help: HTML pages in the folder "KavOrgHelp" beside the
// program, shown in the program's own help window, which opens over the window
// that asked for it and wholly on that screen. Requests name the help by
// that folder; one that does not exist makes every request do nothing.
//
// Inside the folder: "toc.html" is the table of contents, "index.html" the
// keyword index (a keyword is an anchor name there), a topic is a page's path
// relative to the folder, and help context n is the page "<n>.html".

#include <QString>
#include <QStringList>

#include <memory>

class QTextBrowser;
class QWidget;

namespace organizer {

class TChmHelpViewer {
public:
    TChmHelpViewer();
    ~TChmHelpViewer();
    TChmHelpViewer(const TChmHelpViewer&) = delete;
    TChmHelpViewer& operator=(const TChmHelpViewer&) = delete;

    QString GetViewerName() const { return "HtmlHelp"; }
    int UnderstandsKeyword(const QString&) const { return 1; }
    QStringList GetHelpStrings(const QString& text) const { return { "HtmlHelp: " + text }; }
    bool CanShowTableOfContents() const { return true; }
    bool UnderstandsTopic(const QString&) const { return true; }
    bool UnderstandsContext(int, const QString&) const { return true; }

    /// The application's help (the folder); used when a request names none.
    void set_HelpFile(const QString& folder) { m_help_file = folder; }
    const QString& HelpFile() const { return m_help_file; }

    void ShowTableOfContents();
    void ShowHelp(const QString& keyword);
    void DisplayTopic(const QString& topic);
    /// Nothing unless file (or, when empty, the application's help) exists.
    void DisplayHelpByContext(int context, const QString& file);
    /// Closes every help window.
    void SoftShutDown();
    void ShutDown();

    /// The help window, or null while none was shown.
    QTextBrowser* Browser() const { return m_browser; }

private:
    /// The help folder of a request; empty when it does not exist.
    QString Resolve(const QString& file) const;
    void Show(const QString& folder, const QString& page, const QString& anchor = {});

    QString m_help_file;
    std::unique_ptr<QWidget> m_window;
    QTextBrowser* m_browser = nullptr;
};

}
