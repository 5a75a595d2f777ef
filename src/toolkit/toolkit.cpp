#include "toolkit/toolkit.h"

#include "platform/executable_path.h"
#include "platform/product_identity.h"
#include "platform/utf8_text.h"
#include "toolkit/toolkit_icon.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

namespace zavrin::toolkit {

namespace {

QMessageBox::StandardButtons standardButtons(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok:
        return QMessageBox::Ok;
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
    case Icon::None:
        return QMessageBox::NoIcon;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

int resultOf(int pressed, Buttons buttons) {
    switch (pressed) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        break;
    }
    // Closed without a button.
    switch (buttons) {
    case Buttons::Ok:
        return IDOK;
    case Buttons::YesNo:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

// Window managers draw a caption in a bold title font, beside an icon and three or four
// buttons. Qt sizes a box by its text alone, so a box with a short text would cut its title.
int captionWidth(const QString& title) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int button = metrics.height() + 8;
    return metrics.horizontalAdvance(title) + 5 * button;
}

// The box sizes itself again whenever its layout changes, to what its layout needs at least;
// an item as wide as the caption needs keeps it from becoming narrower.
void keepCaptionWidth(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    const int width = captionWidth(box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

void nameApplication() {
    QApplication::setApplicationName(QString::fromUtf8(product::title));
    QApplication::setWindowIcon(programIcon());
    const std::string path = executablePath();
    const bool installedCopy = path.ends_with(std::string("/") + product::installedExecutableName);
    QGuiApplication::setDesktopFileName(installedCopy
                                            ? QString::fromUtf8(product::title) + QLatin1Char(' ') +
                                                  QString::fromUtf8(product::versionText)
                                            : QString::fromUtf8(product::packageName));
}

void followLanguage(UiLanguage language) {
    // One translator for the application's lifetime, installed while German is spoken.
    static QPointer<QTranslator> qtTexts;
    if (language != languageGerman) {
        if (qtTexts)
            QCoreApplication::removeTranslator(qtTexts);
        return;
    }
    if (!qtTexts) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(QStringLiteral("qtbase_de"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete translator;
            return;
        }
        qtTexts = translator;
    }
    QCoreApplication::installTranslator(qtTexts);
}

namespace {
std::atomic<bool> unattendedRun{false};

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}
} // namespace

void setUnattended(bool unattended) {
    unattendedRun.store(unattended);
}

bool unattended() {
    return unattendedRun.load();
}

bool environmentHasNoDisplay() {
    return !named("DISPLAY") && !named("WAYLAND_DISPLAY");
}

bool platformShowsNothing() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1StringView("offscreen") || platform == QLatin1StringView("minimal") ||
           environmentHasNoDisplay();
}

void sayUnattended(const QString& text, const QString& title) {
    const QString line = title.isEmpty() ? text : title + QStringLiteral(": ") + text;
    std::fprintf(stderr, "zavrin: %s\n", line.trimmed().toUtf8().constData());
    std::fflush(stderr);
}

int messageBox(QWidget* owner, const QString& text, const QString& title, Buttons buttons,
               Icon icon) {
    if (unattended()) {
        sayUnattended(text, title);
        return buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel ? IDYES : IDOK;
    }
    QMessageBox box(boxIcon(icon), title.isEmpty() ? QApplication::applicationName() : title, text,
                    standardButtons(buttons), owner);
    keepCaptionWidth(box);
    box.setObjectName(QStringLiteral("zavrinMessageBox"));
    if (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel)
        box.setDefaultButton(QMessageBox::Yes);
    if (buttons == Buttons::YesNo)
        box.setEscapeButton(QMessageBox::No);
    return resultOf(box.exec(), buttons);
}

QString fromText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toText(const QString& text) {
    return text.toUtf8().toStdString();
}

QString fromFileName(const std::string& name) {
    QString text;
    text.reserve(static_cast<qsizetype>(name.size()));
    for (size_t at = 0; at < name.size();) {
        char32_t code = 0;
        const size_t length = utf8SequenceAt(name, at, code);
        if (length == 0) {
            // Bytes below 0x80 always decode, so the byte here is 0x80 or above.
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[at])));
            ++at;
            continue;
        }
        const char32_t one[] = {code};
        text += QString::fromUcs4(one, 1);
        at += length;
    }
    return text;
}

std::string toFileName(const QString& text) {
    std::string name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            name += static_cast<char>(unit - 0xDC00);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            name += text.mid(i, 2).toUtf8().toStdString();
            ++i;
        } else {
            name += QString(QChar(unit)).toUtf8().toStdString();
        }
    }
    return name;
}

QString textFor(const TextPair& pair, UiLanguage language) {
    return QString::fromUtf8(textOf(pair, language));
}

WaitCursor::WaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
WaitCursor::~WaitCursor() {
    QApplication::restoreOverrideCursor();
}

QString qtFileFilter(const QString& filterSpec) {
    // Pairs of description and pattern, separated by '|', closed by "||".
    const QStringList parts = filterSpec.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        filters << parts[i];
    }
    return filters.join(QStringLiteral(";;"));
}

QString chooseFileToOpen(QWidget* owner, const QString& title, const QString& directory,
                         const QString& filterSpec) {
    return QFileDialog::getOpenFileName(owner, title, directory, qtFileFilter(filterSpec));
}

QString chooseFileToSave(QWidget* owner, const QString& title, const QString& directory,
                         const QString& filterSpec, const QString& defaultSuffix,
                         Overwrite overwrite) {
    QFileDialog dialog(owner, title, directory, qtFileFilter(filterSpec));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    if (overwrite == Overwrite::DoNotAsk)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void selectFailingField(QWidget* field) {
    if (!field)
        return;
    QLineEdit* edit = qobject_cast<QLineEdit*>(field);
    if (!edit)
        if (auto* combo = qobject_cast<QComboBox*>(field))
            edit = combo->lineEdit();
    field->setFocus(Qt::OtherFocusReason);
    if (edit) {
        edit->selectAll();
        edit->setCursorPosition(edit->text().size());
        edit->selectAll();
    }
    for (QWidget* parent = field->parentWidget(); parent; parent = parent->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            area->ensureWidgetVisible(field);
            break;
        }
}

void WindowTimers::start(int id, int periodMs, std::function<void()> tick) {
    kill(id);
    auto* timer = new QTimer(m_owner);
    timer->setInterval(periodMs);
    QObject::connect(timer, &QTimer::timeout, m_owner, std::move(tick));
    m_timers[id] = timer;
    timer->start();
}

void WindowTimers::startOnce(int id, int delayMs, std::function<void()> tick) {
    kill(id);
    auto* timer = new QTimer(m_owner);
    timer->setSingleShot(true);
    timer->setInterval(delayMs);
    QObject::connect(timer, &QTimer::timeout, m_owner, [this, id, tick = std::move(tick)] {
        kill(id);
        tick();
    });
    m_timers[id] = timer;
    timer->start();
}

void WindowTimers::kill(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

bool WindowTimers::isActive(int id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int WindowTimers::period(int id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second->interval();
}

} // namespace zavrin::toolkit
