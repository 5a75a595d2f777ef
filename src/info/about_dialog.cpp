#include "info/about_dialog.h"

#include "info/info_texts.h"
#include "info/version_notice.h"
#include "platform/product_identity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

namespace {

struct AboutTexts {
    const char* title;
    const char* slogan;
    const char* askUs;
    const char* versionCheck;
    const char* close;
};

constexpr AboutTexts english = {
    "About Halvernstack ZAVRIN",
    "~The people's software~\nprovided by Halvernstack",
    "If you were unable to find the answer to one or more of your questions in the help of this "
    "program and on the website, you may send a question containing message using the e-mail "
    "address below.",
    "Check for a newer version",
    "Close",
};
constexpr AboutTexts german = {
    "Über Halvernstack ZAVRIN",
    "~Die Software der Leute~\nzur Verfügung gestellt durch Halvernstack",
    "Wenn Sie nicht imstande waren, die Antwort zu einer oder zu mehr Ihrer Fragen in der Hilfe "
    "dieses Programms und auf der Web site zu finden, können Sie eine Frage senden, die Anzeige "
    "mit der E-mail Adresse unten enthält.",
    "Überprüfen Sie auf eine neuere Version",
    "Ende",
};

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
    const AboutTexts& texts = isGerman(settings.language) ? german : english;
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QString::fromUtf8(texts.title));

    auto* slogan = new QLabel(QString::fromUtf8(texts.slogan), this);
    slogan->setAlignment(Qt::AlignCenter);
    QString story = QString::fromUtf8(info::aboutStory(settings.language));
    story.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* storyLabel = wrappedLabel(story, this);
    auto* askUs = wrappedLabel(QString::fromUtf8(texts.askUs), this);

    m_address = new QLineEdit(QString::fromUtf8(product::supportEmail), this);
    m_address->setObjectName(QStringLiteral("supportAddress"));
    m_address->setReadOnly(true);
    m_address->setAlignment(Qt::AlignCenter);

    m_email = new QPushButton(QStringLiteral("E-mail"), this);
    m_email->setObjectName(QStringLiteral("emailButton"));
    m_webSite = new QPushButton(QString::fromUtf8(product::webHost), this);
    m_webSite->setObjectName(QStringLiteral("webSiteButton"));
    m_versionCheck = new QPushButton(QString::fromUtf8(texts.versionCheck), this);
    m_versionCheck->setObjectName(QStringLiteral("versionCheckButton"));
    m_close = new QPushButton(QString::fromUtf8(texts.close), this);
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
    resize(460, sizeHint().height());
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
