#include "setup/installer_window.h"

#include "platform/product_identity.h"
#include "setup/setup_texts.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

namespace {

using toolkit::Buttons;
using toolkit::Icon;

namespace texts = setupText::installerText;

QString productTitle() {
    return QString::fromUtf8(product::title);
}

QString withProduct(const QString& format) {
    return format.arg(productTitle(), QString::fromUtf8(product::versionText));
}

// What the folder field shows again after a failed copy, whatever the default was.
std::string fallbackDirectory() {
    return std::string("/opt/") + product::title + " " + product::versionText + "/";
}

} // namespace

std::string InstallerWindow::defaultDirectory(const SetupEnvironment& environment) {
    const auto version = environment.systemVersion ? environment.systemVersion() : std::nullopt;
    if (!version || version->majorVersion < 5)
        return fallbackDirectory();
    std::string folder = environment.folders.path(SpecialFolder::ProgramFiles);
    // No folder of the user's own (the install is then refused with the reason).
    if (folder.empty())
        return fallbackDirectory();
    if (folder.back() != '/')
        folder += '/';
    return folder + product::title + " " + product::versionText + "/";
}

InstallerWindow::InstallerWindow(AppSettings& settings, SetupEnvironment& environment,
                                 QWidget* parent)
    : QDialog(parent), m_settings(settings), m_environment(environment) {
    const auto text = [&settings](const TextPair& pair) {
        return toolkit::textFor(pair, settings.language);
    };
    setWindowTitle(text(texts::title));
    m_directoryLabel = new QLabel(text(texts::directory), this);
    m_directory = new QLineEdit(this);
    m_startMenu = new QCheckBox(text(texts::startMenu), this);
    m_desktop = new QCheckBox(text(texts::desktop), this);
    m_allUsers = new QCheckBox(text(texts::allUsers), this);
    m_runWhenDone = new QCheckBox(text(texts::runWhenDone), this);
    m_service = new QCheckBox(text(texts::service), this);
    m_install = new QPushButton(withProduct(text(texts::install)), this);
    m_install->setDefault(true);
    m_install->setAutoDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_directoryLabel);
    layout->addWidget(m_directory);
    for (QCheckBox* box : {m_startMenu, m_desktop, m_allUsers, m_runWhenDone, m_service})
        layout->addWidget(box);
    layout->addWidget(m_install);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    const auto version = environment.systemVersion ? environment.systemVersion() : std::nullopt;
    m_service->setVisible(version && version->platformId == platformWin32Nt);
    m_allUsers->setVisible(!version || version->majorVersion >= 5);
    m_directory->setText(toolkit::fromFileName(defaultDirectory(environment)));
    m_desktop->setChecked(true);
    m_startMenu->setChecked(true);
    m_runWhenDone->setChecked(true);

    connect(m_install, &QPushButton::clicked, this, [this] { install(); });
}

void InstallerWindow::reject() {
    if (toolkit::messageBox(this, toolkit::textFor(texts::quit, m_settings.language),
                            productTitle(), Buttons::YesNo, Icon::Question) != toolkit::IDYES)
        return;
    m_environment.endProcess(0);
    // Only a test's endProcess returns.
    QDialog::reject();
}

void InstallerWindow::install() {
    const auto text = [this](const TextPair& pair) {
        return toolkit::textFor(pair, m_settings.language);
    };
    InstallChoices choices;
    choices.directory = toolkit::toFileName(m_directory->text());
    choices.startMenuEntry = m_startMenu->isChecked();
    choices.desktopEntry = m_desktop->isChecked();
    choices.allUsers = m_allUsers->isChecked();
    choices.runWhenDone = m_runWhenDone->isChecked();
    choices.registerService = m_service->isChecked();

    InstallOutcome outcome;
    {
        toolkit::WaitCursor waiting;
        setEnabled(false);
        outcome = performInstall(choices, m_settings, m_environment);
        setEnabled(true);
    }
    // The boxes come once the window is enabled again: a box owned by a disabled window would
    // be disabled with it. A refused install leaves the field as it was, to be corrected.
    if (outcome.refused != InstallOutcome::Refusal::None) {
        const QString why = outcome.refused == InstallOutcome::Refusal::NoHome
                                ? text(texts::noHome)
                                      .arg(toolkit::fromText(homeProblemText(
                                          m_environment.folders.home, m_settings.language)))
                                : text(texts::notUtf8).arg(toolkit::fromText(outcome.directory));
        toolkit::messageBox(this, why, productTitle(), Buttons::Ok, Icon::Error);
        return;
    }
    if (!outcome.copied)
        toolkit::messageBox(this, text(texts::copyError), productTitle(), Buttons::Ok, Icon::None);
    if (outcome.serviceStatus && *outcome.serviceStatus != "SUCCESS" &&
        *outcome.serviceStatus != "ERROR_SERVICE_EXISTS")
        toolkit::messageBox(
            this, text(texts::serviceError).arg(toolkit::fromText(*outcome.serviceStatus)),
            text(texts::serviceErrorTitle), Buttons::Ok, Icon::Error);
    if (!outcome.copied) {
        m_directory->setText(toolkit::fromText(fallbackDirectory()));
        return;
    }
    raise();
    activateWindow();
    toolkit::messageBox(this, withProduct(text(texts::success)), text(texts::successTitle),
                        Buttons::Ok, Icon::Information);
    if (choices.runWhenDone)
        startInstalledCopy(outcome, m_environment);
    done(0);
}

void runInstaller(AppSettings& settings, SetupEnvironment& environment) {
    InstallerWindow window(settings, environment);
    window.exec();
}

} // namespace zavrin
