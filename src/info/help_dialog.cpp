#include "info/help_dialog.h"

#include "info/info_texts.h"
#include "toolkit/toolkit.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

namespace {

QString shownText(const std::string& text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

// A push button does not wrap its text: break it at the blank nearest to its middle.
void breakNearMiddle(QString& text) {
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), text.size() / 2);
    if (blank > 0)
        text[blank] = QLatin1Char('\n');
}

} // namespace

HelpDialog::HelpDialog(AppSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    const UiLanguage language = settings.language;
    setObjectName(QStringLiteral("helpDialog"));
    setWindowTitle(toolkit::textFor(info::helpText::title, language));

    auto* layout = new QVBoxLayout(this);
    m_topics = new QButtonGroup(this);
    m_topics->setExclusive(true);
    for (int topic = 0; topic < 2; ++topic) {
        // Push-like radio buttons; the second question is long and wraps onto two lines.
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("topicButton%1").arg(topic));
        QString question = QString::fromUtf8(info::helpTopicQuestion(topic, language));
        if (topic == 1)
            breakNearMiddle(question);
        button->setText(question);
        button->setCheckable(true);
        button->setAutoDefault(false);
        m_topics->addButton(button, topic);
        layout->addWidget(button);
    }
    connect(m_topics, &QButtonGroup::idClicked, this, [this](int topic) { showTopic(topic); });

    m_textBox = new QPlainTextEdit(this);
    m_textBox->setObjectName(QStringLiteral("helpText"));
    m_textBox->setReadOnly(true);
    m_textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_textBox, 1);

    m_close = new QPushButton(toolkit::textFor(info::helpText::close, language), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, [this] {
        storeCheckedTopic();
        accept();
    });
    layout->addWidget(m_close, 0, Qt::AlignRight);
    resize(520, 440);

    // Any other stored value checks nothing and leaves the text empty.
    if (QPushButton* button = topicButton(settings.helpTopic)) {
        button->setChecked(true);
        showTopic(settings.helpTopic);
    }
}

QPushButton* HelpDialog::topicButton(int topic) const {
    return qobject_cast<QPushButton*>(m_topics->button(topic));
}

void HelpDialog::showTopic(int topic) {
    m_textBox->setPlainText(shownText(info::helpTopicText(topic, m_settings.language)));
}

void HelpDialog::storeCheckedTopic() {
    const int checked = m_topics->checkedId();
    if (checked == 0 || checked == 1)
        m_settings.helpTopic = checked;
}

void HelpDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        m_leavingByEscape = true;
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void HelpDialog::closeEvent(QCloseEvent* event) {
    // The close box; the reject that follows an Escape closes without coming here.
    if (!m_leavingByEscape)
        storeCheckedTopic();
    QDialog::closeEvent(event);
}

void showHelp(AppSettings& settings) {
    HelpDialog dialog(settings);
    dialog.exec();
}

} // namespace zavrin
