#include "dialogs/misc_settings_dialog.h"

#include "dialogs/dialog_texts.h"
#include "storage/app_settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zavrin::dialogs {

MiscSettingsDialog::MiscSettingsDialog(AppSettings& settings, std::function<void()> settingsChanged,
                                       QWidget* parent)
    : QDialog(parent), m_settings(settings), m_settingsChanged(std::move(settingsChanged)) {
    buildLayout();
    m_showTrayIcon->setChecked(settings.showTrayIcon);
    m_onlyWhenMinimized->setChecked(settings.trayOnlyWhenMinimized);
    m_hideTaskbarButton->setChecked(settings.hideTaskbarButton);
    m_bitsPerSecond->setChecked(settings.showBitsPerSecond);
    applyEnablingRule();
    // Any policy but 0 and 2 behaves as "ask".
    if (settings.restartPolicy == 0)
        m_restartAutomatically->setChecked(true);
    else if (settings.restartPolicy == 2)
        m_restartNever->setChecked(true);
    else
        m_restartPrompt->setChecked(true);
    m_startMinimized->setChecked(settings.startMinimized);
    m_minimizeOnClose->setChecked(settings.minimizeOnClose);

    connect(m_showTrayIcon, &QCheckBox::clicked, this, [this] { applyEnablingRule(); });
    connect(m_applyButton, &QPushButton::clicked, this, [this] { apply(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { acceptValues(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void MiscSettingsDialog::buildLayout() {
    const UiLanguage language = m_settings.language;
    const auto text = [language](const TextPair& pair) { return textFor(pair, language); };
    setWindowTitle(text(miscText::title));

    auto* trayGroup = new QGroupBox(text(miscText::trayGroup), this);
    auto* trayColumn = new QVBoxLayout(trayGroup);
    m_showTrayIcon = new QCheckBox(text(miscText::showTrayIcon), trayGroup);
    m_onlyWhenMinimized = new QCheckBox(text(miscText::onlyWhenMinimized), trayGroup);
    m_hideTaskbarButton = new QCheckBox(text(miscText::hideTaskbarButton), trayGroup);
    trayColumn->addWidget(m_showTrayIcon);
    trayColumn->addWidget(m_onlyWhenMinimized);
    trayColumn->addWidget(m_hideTaskbarButton);

    auto* dataGroup = new QGroupBox(text(miscText::dataGroup), this);
    auto* dataColumn = new QVBoxLayout(dataGroup);
    m_bitsPerSecond = new QCheckBox(text(miscText::bitsPerSecond), dataGroup);
    dataColumn->addWidget(m_bitsPerSecond);

    auto* restartGroup = new QGroupBox(text(miscText::restartGroup), this);
    auto* restartColumn = new QVBoxLayout(restartGroup);
    m_restartAutomatically = new QRadioButton(text(miscText::restartAutomatically), restartGroup);
    m_restartPrompt = new QRadioButton(text(miscText::restartPrompt), restartGroup);
    m_restartNever = new QRadioButton(text(miscText::restartNever), restartGroup);
    restartColumn->addWidget(m_restartAutomatically);
    restartColumn->addWidget(m_restartPrompt);
    restartColumn->addWidget(m_restartNever);

    m_startMinimized = new QCheckBox(text(miscText::startMinimized), this);
    m_minimizeOnClose = new QCheckBox(text(miscText::minimizeOnClose), this);

    auto* buttons = new QHBoxLayout;
    m_okButton = new QPushButton(text(commonText::ok), this);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(text(commonText::cancel), this);
    m_applyButton = new QPushButton(text(miscText::apply), this);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_applyButton);

    auto* top = new QHBoxLayout;
    auto* leftColumn = new QVBoxLayout;
    leftColumn->addWidget(trayGroup);
    leftColumn->addWidget(dataGroup);
    top->addLayout(leftColumn);
    top->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(restartGroup);
    layout->addWidget(m_startMinimized);
    layout->addWidget(m_minimizeOnClose);
    layout->addStretch();
    layout->addLayout(buttons);
}

void MiscSettingsDialog::applyEnablingRule() {
    const bool tray = m_showTrayIcon->isChecked();
    m_onlyWhenMinimized->setEnabled(tray);
    m_hideTaskbarButton->setEnabled(tray);
}

void MiscSettingsDialog::apply() {
    int32_t policy = 1;
    if (m_restartAutomatically->isChecked())
        policy = 0;
    else if (m_restartNever->isChecked())
        policy = 2;
    // A disabled box keeps and stores its check mark.
    m_settings.minimizeOnClose = m_minimizeOnClose->isChecked();
    m_settings.startMinimized = m_startMinimized->isChecked();
    m_settings.showTrayIcon = m_showTrayIcon->isChecked();
    m_settings.trayOnlyWhenMinimized = m_onlyWhenMinimized->isChecked();
    m_settings.hideTaskbarButton = m_hideTaskbarButton->isChecked();
    m_settings.showBitsPerSecond = m_bitsPerSecond->isChecked();
    m_settings.restartPolicy = policy;
    if (m_settingsChanged)
        m_settingsChanged();
    m_applied = true;
}

void MiscSettingsDialog::acceptValues() {
    m_applied = false;
    apply();
    if (m_applied)
        accept();
}

} // namespace zavrin::dialogs
