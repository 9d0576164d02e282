#include "desktop/orgstub/choice_dialog.h"

#include "desktop/orgstub/org_stub_module.h"

#include <QPushButton>

namespace kav::desktop {

namespace {

// Dialog units of an 8-point dialog font, about 1.5 pixels across and 1.625
// down.
QRect dialog_rect(int left, int top, int width, int height)
{
    return QRect(left * 3 / 2, top * 13 / 8, width * 3 / 2, height * 13 / 8);
}

}

CChoiceDialog::CChoiceDialog(CKavOrgStubModule& module, std::string module_path, QWidget* parent)
    : QDialog(parent)
    , m_module(module)
    , m_module_path(std::move(module_path))
{
    setWindowTitle(QString::fromUtf8("КАВ"));
    setFixedSize(dialog_rect(0, 0, 199, 114).size());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    static const struct {
        const char* text;
        int top;
        int height;
    } s_buttons[] = {
        { "Воспроизвести модуль", 7, 26 },
        { "Поместить модуль в локальное хранилище", 45, 26 },
        { "Поместить модуль в локальное хранилище\nи воспроизвести", 82, 25 },
    };
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new QPushButton(QString::fromUtf8(s_buttons[i].text), this);
        m_buttons[i]->setGeometry(dialog_rect(7, s_buttons[i].top, 185, s_buttons[i].height));
        m_buttons[i]->setAutoDefault(false);
    }
    connect(m_buttons[0], &QPushButton::clicked, this, [this] { play(); });
    connect(m_buttons[1], &QPushButton::clicked, this, [this] { push(); });
    connect(m_buttons[2], &QPushButton::clicked, this, [this] { push_and_play(); });
}

QPushButton* CChoiceDialog::button(int id) const
{
    return id >= 201 && id <= 203 ? m_buttons[id - 201] : nullptr;
}

void CChoiceDialog::play()
{
    const long result = !m_module.pushed_identifier().empty() ? m_module.StartPlayer(m_module.pushed_identifier())
                                                               : m_module.PlayModule(m_module_path);
    m_failed = result < 0;
    done(1);
}

void CChoiceDialog::push()
{
    // A failed push has shown its message; the user may try again or choose another way.
    m_failed = m_module.PushModule(m_module_path) != k_ok;
    if (!m_failed)
        m_buttons[1]->setEnabled(false);
}

void CChoiceDialog::push_and_play()
{
    // A failed push has shown its message; no player is started on it.
    m_failed = m_module.PushModule(m_module_path) != k_ok || m_module.StartPlayer(m_module.pushed_identifier()) < 0;
    done(1);
}

}
