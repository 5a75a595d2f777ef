#include "info/agreement_dialog.h"

#include "info/info_texts.h"
#include "toolkit/toolkit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace zavrin {

AgreementDialog::AgreementDialog(const AppSettings& settings, QWidget* parent) : QDialog(parent) {
    const auto text = [&settings](const TextPair& pair) {
        return toolkit::textFor(pair, settings.language);
    };
    setObjectName(QStringLiteral("agreementDialog"));
    setWindowTitle(text(info::agreementWindowText::title));

    m_textBox = new QPlainTextEdit(this);
    m_textBox->setObjectName(QStringLiteral("agreementText"));
    m_textBox->setReadOnly(true);
    // A caret lets the reader page through the text from the keyboard.
    m_textBox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QString agreement = QString::fromUtf8(info::agreementText(settings.language));
    agreement.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_textBox->setPlainText(agreement);

    auto* hint = new QLabel(text(info::agreementWindowText::scrollHint), this);
    m_decline = new QPushButton(text(info::agreementWindowText::decline), this);
    m_decline->setObjectName(QStringLiteral("declineButton"));
    m_accept = new QPushButton(text(info::agreementWindowText::accept), this);
    m_accept->setObjectName(QStringLiteral("acceptButton"));
    m_accept->setAutoDefault(false);
    m_accept->setEnabled(false);
    m_decline->setDefault(true);
    connect(m_decline, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_accept, &QPushButton::clicked, this, [this] {
        m_accepted = true;
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_textBox, 1);
    layout->addWidget(hint);
    layout->addWidget(m_decline);
    layout->addWidget(m_accept);
    resize(560, 420);
}

void AgreementDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Started once the box has its size: before that its scroll range says nothing.
    if (!m_accept->isEnabled() && !m_timers.isActive(gateTimerId))
        m_timers.start(gateTimerId, 10, [this] { checkScrolledToEnd(); });
}

void AgreementDialog::checkScrolledToEnd() {
    const QScrollBar* bar = m_textBox->verticalScrollBar();
    if (bar->value() < bar->maximum())
        return;
    m_accept->setEnabled(true);
    m_timers.kill(gateTimerId);
}

bool runAgreement(const AppSettings& settings) {
    AgreementDialog dialog(settings);
    dialog.exec();
    return dialog.accepted();
}

} // namespace zavrin
