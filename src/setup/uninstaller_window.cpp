#include "setup/uninstaller_window.h"

#include "platform/product_identity.h"
#include "setup/uninstall_action.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString withProduct(const char* format) {
    return text(format).arg(text(product::title), text(product::versionText));
}

} // namespace

UninstallerWindow::UninstallerWindow(AppSettings& settings, SetupEnvironment& environment,
                                     QWidget* parent)
    : QDialog(parent), m_settings(settings), m_environment(environment) {
    const bool english = settings.language == languageEnglish;
    setWindowTitle(
        text(english ? "Halvernstack Un-Installer v1.1" : "Halvernstack Un-Installateur v1.1"));
    m_label = new QLabel(
        text(english ? "Click the button below to remove Halvernstack ZAVRIN"
                     : "Klicken Sie die Taste unten, um Halvernstack ZAVRIN zu entfernen"),
        this);
    m_remove = new QPushButton(
        withProduct(english ? "Completely remove %1 %2 from this machine"
                            : "Entfernen Sie vollständig %1 %2 von dieser Maschine"),
        this);
    m_remove->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_remove);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_remove, &QPushButton::clicked, this, [this] { removeAll(); });
}

void UninstallerWindow::removeAll() {
    // Inside the removal German is for language 1 only.
    const UiLanguage language =
        m_settings.language == languageGerman ? languageGerman : languageEnglish;
    std::string script;
    {
        toolkit::WaitCursor waiting;
        script = removeInstallation(m_environment, language);
    }
    if (script.empty()) {
        toolkit::messageBox(this,
                            text(language == languageGerman
                                     ? "Nicht imstande, vollziehbare Datei zu entfernen"
                                     : "Un-able to remove executable file"),
                            QString(), toolkit::Buttons::Ok, toolkit::Icon::None);
    } else {
        // The script runs on in a session of its own while this process ends.
        m_environment.launcher->shellExecute({script, std::string(), std::string()});
    }
    m_environment.endProcess(0);
    // Only a test's endProcess returns.
    accept();
}

void runUninstaller(AppSettings& settings, SetupEnvironment& environment) {
    UninstallerWindow window(settings, environment);
    window.exec();
}

} // namespace zavrin
