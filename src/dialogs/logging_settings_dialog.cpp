#include "dialogs/logging_settings_dialog.h"

#include "core/logging_change.h"
#include "dialogs/dialog_texts.h"
#include "dialogs/format_box.h"
#include "dialogs/number_box.h"
#include "engine/blank_text.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_screen.h"

#include <mutex>

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace zavrin::dialogs {

namespace {

// The parameter lists are written with CR LF line breaks; a label breaks at LF alone.
QString labelText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A parameter list, whole where there is room for it and scrolling where there is not (a big
// font on a small screen).
QScrollArea* scrolling(QWidget* list, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setBackgroundRole(QPalette::Window);
    if (auto* label = qobject_cast<QLabel*>(list))
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area->setWidget(list);
    // Only too little height makes it scroll: every line keeps its whole width, beside a
    // scroll bar when there is one.
    area->setMinimumWidth(list->sizeHint().width() +
                          area->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

LoggingSettingsDialog::LoggingSettingsDialog(AppSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    buildLayout();
    m_enable->setChecked(settings.logging.enabled.load());
    applyEnablingRule();
    m_skipBlocked->setChecked(settings.logging.skipBlocked.load());
    {
        std::lock_guard lock(settings.logging.loggingLock);
        m_dateFormat->setText(toolkit::fromText(settings.logging.dateTimeFormat));
        m_path->setText(toolkit::fromText(settings.logging.logFilePath));
        m_entryFormat->setText(toolkit::fromText(settings.logging.entryFormat));
    }
    m_dateFormat->setCursorPosition(0);
    m_interval->setText(
        QString::number(static_cast<int32_t>(settings.logging.flushIntervalSeconds)));

    connect(m_enable, &QCheckBox::clicked, this, [this] { applyEnablingRule(); });
    connect(m_locate, &QPushButton::clicked, this, [this] { locate(); });
    connect(m_dateDefault, &QPushButton::clicked, this,
            [this] { m_dateFormat->setText(QString::fromUtf8(defaultDateTimeFormat)); });
    connect(m_entryDefault, &QPushButton::clicked, this, [this] {
        m_entryFormat->setText(QString::fromUtf8(defaultEntryFormat(m_settings.language)));
    });
    connect(m_gHelp, &QPushButton::clicked, this, [this] { showGHelp(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { acceptValues(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void LoggingSettingsDialog::buildLayout() {
    const UiLanguage language = m_settings.language;
    const auto text = [language](const TextPair& pair) { return textFor(pair, language); };
    setWindowTitle(text(loggingText::title));

    m_enable = new QCheckBox(text(loggingText::enable), this);
    auto* pathLabel = new QLabel(text(loggingText::pathLabel), this);
    m_path = new QLineEdit(this);
    m_path->setReadOnly(true);
    m_locate = new QPushButton(text(loggingText::locate), this);
    m_intervalLabel = new QLabel(text(loggingText::intervalLabel), this);
    QLabel* intervalLabel = m_intervalLabel;
    m_interval = digitsOnlyBox(this);
    m_interval->setMaximumWidth(
        m_interval->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 10 + 12);
    auto* secondsLabel = new QLabel(text(loggingText::seconds), this);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(m_locate);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(m_interval);
    intervalRow->addWidget(secondsLabel);
    intervalRow->addStretch();

    auto* entryGroup = new QGroupBox(text(loggingText::entryGroup), this);
    auto* entryGrid = new QGridLayout(entryGroup);
    auto* entryParametersLabel = new QLabel(text(loggingText::parameters), entryGroup);
    m_entryDefault = new QPushButton(text(loggingText::defaultButton), entryGroup);
    m_gHelp = new QPushButton(text(loggingText::gQuestion), entryGroup);
    m_entryFormat = new FormatBox(entryGroup);
    // The parameters of every line, and below them those of "Session ended" lines alone.
    auto* entryLists = new QWidget;
    auto* entryList = new QLabel(labelText(text(loggingText::entryParameters)), entryLists);
    auto* sessionList = new QLabel(labelText(text(loggingText::sessionParameters)), entryLists);
    auto* listsColumn = new QVBoxLayout(entryLists);
    listsColumn->setContentsMargins(0, 0, 0, 0);
    listsColumn->addWidget(entryList);
    listsColumn->addWidget(sessionList);
    listsColumn->addStretch();
    // The default format shows whole in a box as wide as the parameter lists.
    m_entryFormat->fitText(QString::fromUtf8(defaultEntryFormat(language)),
                           entryLists->sizeHint().width());
    entryGrid->addWidget(entryParametersLabel, 0, 0);
    entryGrid->addWidget(m_gHelp, 0, 1);
    entryGrid->addWidget(m_entryDefault, 0, 2);
    entryGrid->addWidget(m_entryFormat, 1, 0, 1, 3);
    entryGrid->addWidget(scrolling(entryLists, entryGroup), 2, 0, 1, 3);
    entryGrid->setRowStretch(2, 1);
    entryGrid->setColumnStretch(0, 1);

    auto* dateGroup = new QGroupBox(text(loggingText::dateGroup), this);
    auto* dateGrid = new QGridLayout(dateGroup);
    auto* dateParametersLabel = new QLabel(text(loggingText::parameters), dateGroup);
    m_dateDefault = new QPushButton(text(loggingText::defaultButton), dateGroup);
    m_dateFormat = new QLineEdit(dateGroup);
    // Wide enough for the default date format.
    m_dateFormat->setMinimumWidth(
        m_dateFormat->fontMetrics().horizontalAdvance(QString::fromUtf8(defaultDateTimeFormat)) +
        m_dateFormat->fontMetrics().averageCharWidth() * 2 + 8);
    auto* dateList = new QLabel(labelText(text(loggingText::dateParameters)));
    dateGrid->addWidget(dateParametersLabel, 0, 0);
    dateGrid->addWidget(m_dateDefault, 0, 1);
    dateGrid->addWidget(m_dateFormat, 1, 0, 1, 2);
    dateGrid->addWidget(scrolling(dateList, dateGroup), 2, 0, 1, 2);
    dateGrid->setRowStretch(2, 1);
    dateGrid->setColumnStretch(0, 1);

    // The blocked-addresses text is long: a wrapping label beside the check box keeps the
    // dialog narrow, and a click on the label toggles the box as a click on its text would.
    m_skipBlocked = new QCheckBox(this);
    m_skipBlocked->setAccessibleName(text(loggingText::skipBlocked));
    m_skipBlockedLabel = new QLabel(text(loggingText::skipBlocked), this);
    m_skipBlockedLabel->setWordWrap(true);
    m_skipBlockedLabel->installEventFilter(this);
    auto* skipRow = new QHBoxLayout;
    skipRow->addWidget(m_skipBlocked, 0, Qt::AlignTop);
    skipRow->addWidget(m_skipBlockedLabel, 1);
    m_okButton = new QPushButton(text(commonText::ok), this);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(text(commonText::cancel), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addLayout(skipRow);
    rightColumn->addStretch();
    rightColumn->addLayout(buttons);

    auto* lower = new QHBoxLayout;
    // Each part gets what it asks for; the entry group takes what is left over.
    m_groupsRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_groupsRow->addWidget(entryGroup, 1);
    m_groupsRow->addWidget(dateGroup);
    lower->addLayout(m_groupsRow, 1);
    lower->addLayout(rightColumn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    layout->addWidget(pathLabel);
    layout->addLayout(pathRow);
    layout->addLayout(intervalRow);
    layout->addLayout(lower, 1);

    m_dependents = {pathLabel,  m_path,       m_locate,      intervalLabel,
                    m_interval, secondsLabel, m_skipBlocked, m_skipBlockedLabel};
    // The groups' controls follow the rule, but not the parameter lists' scrolling: a list that
    // is cut can be read to its end while logging is off. Their texts gray as the rest.
    m_groups = {entryGroup, dateGroup};
    for (QGroupBox* group : m_groups)
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* area = qobject_cast<QScrollArea*>(child))
                m_dependents.append(area->widget());
            else
                m_dependents.append(child);
        }
    fitToScreen();
}

void LoggingSettingsDialog::fitToScreen() {
    const QScreen* shown = screen();
    const QSize room =
        shown ? shown->availableGeometry().size().shrunkBy(toolkit::frameMargins(*this))
              : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->activate();
    // Where the screen is too narrow for the two format groups side by side, the date group goes
    // below the entry group; their lists then scroll where the height is short.
    if (layout()->totalMinimumSize().width() > room.width()) {
        m_groupsRow->setDirection(QBoxLayout::TopToBottom);
        // Both lists share what height there is, rather than the entry list alone scrolling.
        for (QGroupBox* group : m_groups)
            m_groupsRow->setStretchFactor(group, 1);
        layout()->invalidate();
        layout()->activate();
    }
    // The interval's label is the longest line of the dialog; where the screen is too narrow
    // for it, it breaks.
    if (layout()->totalMinimumSize().width() > room.width()) {
        m_intervalLabel->setWordWrap(true);
        layout()->invalidate();
        layout()->activate();
    }
    resize(layout()->totalSizeHint().boundedTo(room).expandedTo(layout()->totalMinimumSize()));
}

bool LoggingSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_skipBlockedLabel && event->type() == QEvent::MouseButtonRelease &&
        m_skipBlocked->isEnabled()) {
        m_skipBlocked->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void LoggingSettingsDialog::applyEnablingRule() {
    const bool enabled = m_enable->isChecked();
    for (QWidget* widget : m_dependents)
        widget->setEnabled(enabled);
    // A group stays enabled for its lists' scroll bars; its title looks as a disabled one.
    for (QGroupBox* group : m_groups) {
        QPalette palette = group->parentWidget()->palette();
        if (!enabled)
            for (const QPalette::ColorGroup shown : {QPalette::Active, QPalette::Inactive})
                palette.setColor(shown, QPalette::WindowText,
                                 palette.color(QPalette::Disabled, QPalette::WindowText));
        group->setPalette(palette);
        group->setProperty("zavrinShownDisabled", !enabled);
    }
}

void LoggingSettingsDialog::locate() {
    const UiLanguage language = m_settings.language;
    // A save-style dialog so that a new file name can be typed; choosing an existing log file
    // is the normal case, so it does not ask before overwriting.
    const QString path = toolkit::chooseFileToSave(
        this, QString(),
        isBlank(m_settings.logFileDir) ? QString() : toolkit::fromText(m_settings.logFileDir),
        textFor(commonText::textFileFilter, language), QStringLiteral("txt"),
        toolkit::Overwrite::DoNotAsk);
    if (path.isEmpty())
        return;
    m_path->setText(path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        m_settings.logFileDir = toolkit::toText(path.left(slash + 1));
}

void LoggingSettingsDialog::showGHelp() {
    toolkit::messageBox(this, textFor(loggingText::gText, m_settings.language),
                        textFor(loggingText::gTitle, m_settings.language), toolkit::Buttons::Ok,
                        toolkit::Icon::Information);
}

void LoggingSettingsDialog::acceptValues() {
    const UiLanguage language = m_settings.language;
    LoggingValues values;
    values.enabled = m_enable->isChecked();
    values.skipBlocked = m_skipBlocked->isChecked();
    values.logFilePath = toolkit::toText(m_path->text());
    values.entryFormat = toolkit::toText(m_entryFormat->text());
    values.dateTimeFormat = toolkit::toText(m_dateFormat->text());
    values.flushIntervalSeconds = signedNumber(m_interval);

    const LoggingCheck check = checkLoggingValues(values);
    if (!check.passed()) {
        toolkit::messageBox(this, textFor(check.text, language), textFor(check.title, language),
                            toolkit::Buttons::Ok, toolkit::Icon::Information);
        toolkit::selectFailingField(check.field == LoggingField::LogFilePath ? m_path : m_interval);
        return;
    }
    applyLoggingValues(m_settings.logging, values);
    accept();
}

} // namespace zavrin::dialogs
