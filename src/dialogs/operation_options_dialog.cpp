#include "dialogs/operation_options_dialog.h"

#include "control/control_texts.h"
#include "dialogs/address_lookup.h"
#include "dialogs/box_message_reporter.h"
#include "dialogs/dialog_texts.h"
#include "dialogs/filter_options_dialog.h"
#include "dialogs/number_box.h"
#include "dialogs/text_message_dialog.h"
#include "engine/forwarding_operation.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <algorithm>
#include <array>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

namespace zavrin::dialogs {

namespace {

// The host text buffers hold this many characters.
constexpr qsizetype maxHostText = 4095;

std::string hostText(const QString& text) {
    return toolkit::toText(text.left(maxHostText));
}

} // namespace

bool isHiddenOptionPhrase(const QString& text) {
    static const std::array<QString, 6> phrases{
        QStringLiteral("let's peek here"),  QStringLiteral("lets peek here"),
        QStringLiteral("let us peek here"), QStringLiteral("letspeekhere"),
        QStringLiteral("let'speekhere"),    QStringLiteral("letuspeekhere"),
    };
    return std::any_of(phrases.begin(), phrases.end(), [&](const QString& phrase) {
        return text.compare(phrase, Qt::CaseInsensitive) == 0;
    });
}

OperationOptionsDialog::OperationOptionsDialog(AppSettings& settings, Mode mode,
                                               const ForwardingOperation& source,
                                               OperationConfig& target, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_source(source), m_target(target) {
    buildLayout();
    refreshInterfaceList();
    if (mode == Mode::New) {
        fillFrom(control::templateValues(m_settings));
    } else {
        m_allowList = source.allowList;
        m_blockList = source.blockList;
        m_applyFilters = source.applyFilters;
        fillFrom(control::valuesOf(source));
    }
    applyBounceRule();
    applyUdpRule();
    applyTcpRule();

    connect(m_bounce, &QCheckBox::clicked, this, [this] { applyBounceRule(); });
    connect(m_udp, &QRadioButton::clicked, this, [this] { applyUdpRule(); });
    connect(m_tcp, &QRadioButton::clicked, this, [this] { applyTcpRule(); });
    connect(m_refreshList, &QPushButton::clicked, this, [this] { refreshInterfaceList(); });
    connect(m_interface, &QComboBox::editTextChanged, this,
            [this](const QString& text) { revealHiddenOption(text); });
    connect(m_sessionsHelp, &QPushButton::clicked, this, [this] {
        showHelpText(optionsText::maxSessionsInfoTitle, optionsText::maxSessionsInfo);
    });
    connect(m_timeoutHelp, &QPushButton::clicked, this, [this] {
        showHelpText(optionsText::udpTimeoutInfoTitle, optionsText::udpTimeoutInfo);
    });
    connect(m_filtering, &QPushButton::clicked, this, [this] { runFilterDialog(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { tryAccept(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void OperationOptionsDialog::buildLayout() {
    const UiLanguage language = m_settings.language;
    const auto text = [language](const TextPair& pair) { return textFor(pair, language); };
    setWindowTitle(text(optionsText::title));

    auto* localGroup = new QGroupBox(text(optionsText::localGroup), this);
    auto* localGrid = new QGridLayout(localGroup);
    m_localPort = digitsOnlyBox(localGroup);
    m_interface = new QComboBox(localGroup);
    m_interface->setEditable(true);
    m_interface->setInsertPolicy(QComboBox::NoInsert);
    m_interface->lineEdit()->setMaxLength(static_cast<int>(maxHostText));
    m_refreshList = new QPushButton(text(optionsText::refreshList), localGroup);
    localGrid->addWidget(new QLabel(text(optionsText::localPort), localGroup), 0, 0);
    localGrid->addWidget(new QLabel(text(optionsText::localInterface), localGroup), 0, 1);
    localGrid->addWidget(m_localPort, 1, 0);
    localGrid->addWidget(m_interface, 1, 1);
    localGrid->addWidget(m_refreshList, 1, 2);
    localGrid->setColumnStretch(1, 1);

    auto* remoteGroup = new QGroupBox(text(optionsText::remoteGroup), this);
    auto* remoteGrid = new QGridLayout(remoteGroup);
    m_bounce = new QCheckBox(text(optionsText::bounce), remoteGroup);
    m_remotePort = digitsOnlyBox(remoteGroup);
    m_remoteHost = new QLineEdit(remoteGroup);
    m_remoteHost->setMaxLength(static_cast<int>(maxHostText));
    remoteGrid->addWidget(m_bounce, 0, 0, 1, 2);
    remoteGrid->addWidget(new QLabel(text(optionsText::remotePort), remoteGroup), 1, 0);
    remoteGrid->addWidget(new QLabel(text(optionsText::remoteHost), remoteGroup), 1, 1);
    remoteGrid->addWidget(m_remotePort, 2, 0);
    remoteGrid->addWidget(m_remoteHost, 2, 1);
    remoteGrid->setColumnStretch(1, 1);

    auto* limits = new QGridLayout;
    m_sessions = digitsOnlyBox(this);
    m_sessionsHelp = new QPushButton(text(optionsText::question), this);
    m_timeout = digitsOnlyBox(this);
    m_timeoutHelp = new QPushButton(text(optionsText::question), this);
    for (QPushButton* help : {m_sessionsHelp, m_timeoutHelp})
        help->setFixedWidth(help->fontMetrics().horizontalAdvance(QStringLiteral("??")) + 16);
    m_icmp = new QCheckBox(text(optionsText::forwardIcmp), this);
    // Its room is kept while it is hidden, so revealing it does not widen the dialog.
    QSizePolicy icmpPolicy = m_icmp->sizePolicy();
    icmpPolicy.setRetainSizeWhenHidden(true);
    m_icmp->setSizePolicy(icmpPolicy);
    m_icmp->hide();
    limits->addWidget(new QLabel(text(optionsText::maxSessions), this), 0, 0, 1, 2);
    // The timeout's long label reaches over the ICMP check box below its end.
    limits->addWidget(new QLabel(text(optionsText::udpTimeout), this), 0, 2, 1, 3);
    limits->addWidget(m_sessions, 1, 0);
    limits->addWidget(m_sessionsHelp, 1, 1);
    limits->addWidget(m_timeout, 1, 2);
    limits->addWidget(m_timeoutHelp, 1, 3);
    limits->addWidget(m_icmp, 1, 4);
    limits->setColumnStretch(4, 1);

    auto* protocolColumn = new QVBoxLayout;
    m_tcp = new QRadioButton(text(optionsText::tcp), this);
    m_udp = new QRadioButton(text(optionsText::udp), this);
    auto* protocolGroup = new QButtonGroup(this);
    protocolGroup->addButton(m_tcp);
    protocolGroup->addButton(m_udp);
    auto* protocolRow = new QHBoxLayout;
    protocolRow->addWidget(m_tcp);
    protocolRow->addWidget(m_udp);
    protocolColumn->addWidget(new QLabel(text(optionsText::protocol), this), 0, Qt::AlignCenter);
    protocolColumn->addLayout(protocolRow);

    auto* bottom = new QHBoxLayout;
    m_okButton = new QPushButton(text(commonText::ok), this);
    m_okButton->setDefault(true);
    m_filtering = new QPushButton(text(optionsText::filtering), this);
    m_cancelButton = new QPushButton(text(commonText::cancel), this);
    bottom->addWidget(m_okButton, 0, Qt::AlignBottom);
    bottom->addStretch();
    bottom->addLayout(protocolColumn);
    bottom->addStretch();
    bottom->addWidget(m_filtering, 0, Qt::AlignBottom);
    bottom->addWidget(m_cancelButton, 0, Qt::AlignBottom);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(localGroup);
    layout->addWidget(remoteGroup);
    layout->addLayout(limits);
    layout->addStretch();
    layout->addLayout(bottom);
}

void OperationOptionsDialog::fillFrom(const control::OperationValues& values) {
    m_localPort->setText(QString::number(values.localPort));
    m_remotePort->setText(QString::number(values.remotePort));
    m_interface->setEditText(toolkit::fromText(values.localInterfaceText));
    m_remoteHost->setText(toolkit::fromText(values.remoteHost));
    m_bounce->setChecked(values.bounce);
    m_sessions->setText(QString::number(values.maxSessions));
    m_timeout->setText(QString::number(values.udpTimeoutMs));
    m_icmp->setChecked(values.forwardIcmp);
    m_udp->setChecked(values.protocol == protocolUdp);
    m_tcp->setChecked(values.protocol == protocolTcp);
}

void OperationOptionsDialog::applyBounceRule() {
    m_remoteHost->setEnabled(!m_bounce->isChecked());
}

void OperationOptionsDialog::applyUdpRule() {
    const bool udp = m_udp->isChecked();
    m_timeout->setEnabled(udp);
    m_icmp->setEnabled(udp);
}

void OperationOptionsDialog::applyTcpRule() {
    const bool tcp = m_tcp->isChecked();
    m_timeout->setEnabled(!tcp);
    m_icmp->setEnabled(!tcp);
}

void OperationOptionsDialog::refreshInterfaceList() {
    const QString typed = m_interface->currentText();
    m_interface->clear();
    QStringList addresses;
    for (uint32_t address : localInterfaceAddresses())
        addresses << toolkit::fromText(dottedQuad(address));
    addresses.sort(Qt::CaseInsensitive);
    m_interface->addItems(addresses);
    m_interface->setEditText(typed);
}

void OperationOptionsDialog::revealHiddenOption(const QString& text) {
    if (isHiddenOptionPhrase(text))
        m_icmp->show();
}

void OperationOptionsDialog::showHelpText(const TextPair& title, const TextPair& text) {
    constexpr int width = 350;
    constexpr int height = 300;
    showTextMessage(textFor(text, m_settings.language), textFor(title, m_settings.language), width,
                    height, m_settings.language, this);
}

void OperationOptionsDialog::runFilterDialog() {
    FilterOptionsDialog dialog(m_settings, m_allowList, m_blockList, m_applyFilters, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_allowList = dialog.allowList();
    m_blockList = dialog.blockList();
    m_applyFilters = dialog.applyFilters();
}

QWidget* OperationOptionsDialog::boxOf(control::OperationField field) const {
    switch (field) {
    case control::OperationField::None:
    case control::OperationField::Bounce:
    case control::OperationField::Protocol:
    case control::OperationField::ForwardIcmp:
    case control::OperationField::ApplyFilters:
        break;
    case control::OperationField::AllowList:
    case control::OperationField::BlockList:
        return m_filtering;
    case control::OperationField::MaxSessions:
        return m_sessions;
    case control::OperationField::UdpTimeout:
        return m_timeout;
    case control::OperationField::LocalPort:
        return m_localPort;
    case control::OperationField::RemotePort:
        return m_remotePort;
    case control::OperationField::LocalInterface:
        return m_interface;
    case control::OperationField::RemoteHost:
        return m_remoteHost;
    }
    return nullptr;
}

void OperationOptionsDialog::refuse(const control::OperationCheck& check) {
    // The resolver's refusals come in its own box, without owner or title; a name that resolves
    // to no address has none.
    if (check.title.empty()) {
        if (!check.text.empty())
            BoxMessageReporter().showError(check.text);
    } else {
        toolkit::messageBox(this, toolkit::fromText(check.text), toolkit::fromText(check.title),
                            toolkit::Buttons::Ok, toolkit::Icon::Error);
    }
    if (QWidget* box = boxOf(check.field))
        toolkit::selectFailingField(box);
}

control::OperationValues OperationOptionsDialog::typedValues() const {
    control::OperationValues values;
    values.forwardIcmp = m_icmp->isChecked();
    values.maxSessions = signedNumber(m_sessions);
    values.udpTimeoutMs = signedNumber(m_timeout);
    values.localPort = signedNumber(m_localPort);
    values.remotePort = signedNumber(m_remotePort);
    values.localInterfaceText = hostText(m_interface->currentText());
    values.remoteHost = hostText(m_remoteHost->text());
    values.bounce = m_bounce->isChecked();
    values.protocol = m_tcp->isChecked() ? protocolTcp : (m_udp->isChecked() ? protocolUdp : 0);
    values.applyFilters = m_applyFilters;
    return values;
}

void OperationOptionsDialog::tryAccept() {
    // The working lists are the operation's own or the filter dialog's, whose Add refuses a
    // range it cannot hold: the check leaves them out.
    control::OperationValues values = typedValues();
    control::OperationCheck check;
    {
        toolkit::WaitCursor wait;
        check = control::checkOperationValues(values, m_settings.language);
    }
    if (!check.passed()) {
        refuse(check);
        return;
    }
    const UiLanguage language = m_settings.language;
    if (m_source.activeSessions.load() > 0 &&
        toolkit::messageBox(this, textFor(control::checkText::liveSessions, language),
                            textFor(control::checkText::liveSessionsTitle, language),
                            toolkit::Buttons::YesNo, toolkit::Icon::Question) != toolkit::IDYES)
        return;

    // The interface is stored as typed, not as resolved; the lists go to the target.
    values.allowList = std::move(m_allowList);
    values.blockList = std::move(m_blockList);
    m_allowList.reset();
    m_blockList.reset();
    m_target = control::configOf(values, check);
    control::rememberAsTemplate(values, m_settings);
    accept();
}

} // namespace zavrin::dialogs
