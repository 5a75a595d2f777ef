#include "info/about_dialog.h"

#include "info/info_texts.h"
#include "info/version_notice.h"
#include "platform/product_identity.h"
#include "toolkit/toolkit.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

namespace {

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

LaunchRequest AboutDialog::emailRequest() {
    return {std::string("mailto:") + product::supportEmail, {}, {}};
}

LaunchRequest AboutDialog::webSiteRequest() {
    return {"explorer.exe", std::string("\"http://") + product::webHost + "\"", {}};
}

AboutDialog::AboutDialog(const AppSettings& settings, ProgramLauncher& launcher,
                         VersionCheck versionCheck, QWidget* parent)
    : QDialog(parent) {
    const auto text = [&settings](const TextPair& pair) {
        return toolkit::textFor(pair, settings.language);
    };
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(text(info::aboutText::title));

    auto* slogan = new QLabel(text(info::aboutText::slogan), this);
    slogan->setAlignment(Qt::AlignCenter);
    QString story = text(info::aboutText::story);
    story.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* storyLabel = wrappedLabel(story, this);
    auto* askUs = wrappedLabel(text(info::aboutText::askUs), this);

    m_address = new QLineEdit(QString::fromUtf8(product::supportEmail), this);
    m_address->setObjectName(QStringLiteral("supportAddress"));
    m_address->setReadOnly(true);
    m_address->setAlignment(Qt::AlignCenter);

    m_email = new QPushButton(text(info::aboutText::email), this);
    m_email->setObjectName(QStringLiteral("emailButton"));
    m_webSite = new QPushButton(QString::fromUtf8(product::webHost), this);
    m_webSite->setObjectName(QStringLiteral("webSiteButton"));
    m_versionCheck = new QPushButton(text(info::aboutText::versionCheck), this);
    m_versionCheck->setObjectName(QStringLiteral("versionCheckButton"));
    m_close = new QPushButton(text(info::aboutText::close), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    for (QPushButton* button : {m_email, m_webSite, m_versionCheck})
        button->setAutoDefault(false);
    m_close->setDefault(true);
    m_version = new QLabel(QString::fromUtf8(product::buildVersionLabel), this);
    m_version->setObjectName(QStringLiteral("versionLabel"));

    // A failed start of the mail program or browser is not reported.
    connect(m_email, &QPushButton::clicked, this,
            [&launcher] { launcher.shellExecute(emailRequest()); });
    connect(m_webSite, &QPushButton::clicked, this,
            [&launcher] { launcher.shellExecute(webSiteRequest()); });
    connect(m_versionCheck, &QPushButton::clicked, this, [this, check = std::move(versionCheck)] {
        if (check)
            check(this);
    });
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_email);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_webSite);
    buttonRow->addWidget(m_versionCheck);
    buttonRow->addStretch();
    buttonRow->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(slogan);
    layout->addWidget(storyLabel);
    layout->addWidget(askUs);
    layout->addLayout(addressRow);
    layout->addLayout(buttonRow);
    layout->addWidget(m_version, 0, Qt::AlignRight);
    // The wrapped labels need the height their width gives them: sized by its width, which the
    // button rows may widen, the window shows every label and button whole in either language.
    const int width = std::max(460, layout->totalMinimumSize().width());
    setFixedSize(width, layout->totalHeightForWidth(width));
}

void showAbout(const AppSettings& settings, ProgramLauncher& launcher, VersionCheck versionCheck) {
    // Without a check of the caller's own, the button asks this build's update server.
    if (!versionCheck)
        versionCheck = [&settings, &launcher](QWidget* owner) {
            runVersionCheck(owner, settings.language, UpdateServer::ofThisBuild(), launcher);
        };
    AboutDialog dialog(settings, launcher, std::move(versionCheck));
    dialog.exec();
}

} // namespace zavrin
