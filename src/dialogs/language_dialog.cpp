#include "dialogs/language_dialog.h"

#include "dialogs/dialog_texts.h"
#include "platform/product_identity.h"
#include "toolkit/toolkit.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavrin {

LanguageDialog::LanguageDialog(UiLanguage& language, QWidget* parent)
    : QDialog(parent), m_language(language) {
    // A caption without system menu or close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString::fromUtf8(product::title));
    setObjectName(QStringLiteral("languageDialog"));

    auto* label = new QLabel(QString::fromUtf8(dialogs::languageText::question), this);
    label->setAlignment(Qt::AlignCenter);

    m_english = new QPushButton(QString::fromUtf8(dialogs::languageText::english), this);
    m_english->setObjectName(QStringLiteral("englishButton"));
    m_german = new QPushButton(QString::fromUtf8(dialogs::languageText::german), this);
    m_german->setObjectName(QStringLiteral("germanButton"));
    m_german->setAutoDefault(false);
    m_english->setDefault(true);
    connect(m_english, &QPushButton::clicked, this, [this] { choose(languageEnglish); });
    connect(m_german, &QPushButton::clicked, this, [this] { choose(languageGerman); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_english);
    buttons->addStretch();
    buttons->addWidget(m_german);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(buttons);
    setFixedSize(sizeHint().expandedTo(QSize(330, 93)));
    m_english->setFocus();
    // Only its two buttons leave it: a close button would do nothing.
    toolkit::requestTitleOnlyCaption(*this);
}

void LanguageDialog::choose(UiLanguage language) {
    m_language = language;
    accept();
}

void LanguageDialog::reject() {}

void LanguageDialog::closeEvent(QCloseEvent* event) {
    // A close button should not do nothing; it takes the default.
    event->accept();
    choose(languageEnglish);
}

void LanguageDialog::keyPressEvent(QKeyEvent* event) {
    // Escape and F1 belong to the focused control, not to the dialog.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F1) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

UiLanguage chooseLanguage() {
    UiLanguage language = languageEnglish;
    LanguageDialog dialog(language);
    dialog.exec();
    return language;
}

} // namespace zavrin
