#pragma once

#include <QDialog>

#include <string>

class QPushButton;

namespace kav::desktop {

class CKavOrgStubModule;

/// Asks whether to play the module, put it into the local storage, or both.
/// Closes with 1 after playing, 0 when closed by the user.
class CChoiceDialog : public QDialog {
public:
    CChoiceDialog(CKavOrgStubModule& module, std::string module_path, QWidget* parent = nullptr);

    /// Whether the last thing asked of it failed (its message has been shown).
    bool failed() const { return m_failed; }

    /// The button with a resource number 201, 202 or 203.
    QPushButton* button(int id) const;

private:
    void play();
    void push();
    void push_and_play();

    CKavOrgStubModule& m_module;
    std::string m_module_path;
    QPushButton* m_buttons[3];
    bool m_failed = false;
};

}
