#include "setup/uninstaller_window.h"

#include "platform/product_identity.h"
#include "setup/setup_texts.h"
#include "setup/uninstall_action.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

namespace {

namespace texts = setupText::uninstallerText;

QString withProduct(const QString& format) {
    return format.arg(QString::fromUtf8(product::title), QString::fromUtf8(product::versionText));
}

} // namespace

UninstallerWindow::UninstallerWindow(AppSettings& settings, SetupEnvironment& environment,
                                     QWidget* parent)
    : QDialog(parent), m_settings(settings), m_environment(environment) {
    const auto text = [&settings](const TextPair& pair) {
        return toolkit::textFor(pair, settings.language);
    };
    setWindowTitle(text(texts::title));
    m_label = new QLabel(text(texts::label), this);
    m_remove = new QPushButton(withProduct(text(texts::remove)), this);
    m_remove->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_remove);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_remove, &QPushButton::clicked, this, [this] { removeAll(); });
}

void UninstallerWindow::removeAll() {
    // Inside the removal German is for language 1 only.
    const UiLanguage language = germanOnlyForOne(m_settings.language);
    std::string script;
    {
        toolkit::WaitCursor waiting;
        script = removeInstallation(m_environment, language);
    }
    if (script.empty()) {
        toolkit::messageBox(this, toolkit::textFor(texts::cannotRemove, language), QString(),
                            toolkit::Buttons::Ok, toolkit::Icon::None);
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
