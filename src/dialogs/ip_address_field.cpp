#include "dialogs/ip_address_field.h"

#include "dialogs/dialog_texts.h"

#include <memory>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

namespace zavrin::dialogs {

namespace {

constexpr int lastOctet = 3;
// Long enough to be read, short enough not to stand over the next box typed into.
constexpr int refusalShownMs = 6000;
constexpr int flashMs = 500;

// Up to three digits worth at most 255; a digit that would make more is refused.
class OctetValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        if (input.size() > 3)
            return Invalid;
        for (const QChar c : input)
            if (!c.isDigit() || c.unicode() > '9')
                return Invalid;
        return input.isEmpty() || input.toInt() <= 255 ? Acceptable : Invalid;
    }
};

// One octet's text as a number, if it is one.
std::optional<int> octetValue(const QString& text) {
    QString input = text.trimmed();
    int position = 0;
    if (input.isEmpty() || OctetValidator().validate(input, position) != QValidator::Acceptable)
        return std::nullopt;
    return input.toInt();
}

// Digits alone, whatever their number: a candidate octet.
bool allDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The box's text as a typed `insert` leaves it: the selection replaced, or put in at the cursor.
QString textAfterTyping(const QLineEdit& box, const QString& insert) {
    QString text = box.text();
    if (box.hasSelectedText())
        return text.replace(box.selectionStart(), box.selectedText().size(), insert);
    return text.insert(box.cursorPosition(), insert);
}

bool isDot(const QKeyEvent& key) {
    return key.text() == QStringLiteral(".") || key.key() == Qt::Key_Period;
}

bool isDigit(const QKeyEvent& key) {
    return key.text().size() == 1 && key.text().front() >= QLatin1Char('0') &&
           key.text().front() <= QLatin1Char('9');
}

} // namespace

IpAddressField::IpAddressField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (int i = 0; i < 4; ++i) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("octet%1").arg(i));
        box->setMaxLength(3);
        box->setValidator(new OctetValidator(box));
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        // The field is one stop of the tab order; its later boxes are reached by typing, the
        // arrow keys or a click.
        if (i > 0)
            box->setFocusPolicy(Qt::ClickFocus);
        box->installEventFilter(this);
        connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3 && i < lastOctet && octetBox(i)->cursorPosition() == 3)
                moveTo(i + 1, Move::Automatic);
        });
        m_octets[static_cast<size_t>(i)] = box;
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        layout->addWidget(box);
    }
    layout->addStretch();
    setFocusProxy(m_octets[0]);
}

QString IpAddressField::text() const {
    if (isBlank())
        return {};
    QStringList parts;
    for (const QLineEdit* box : m_octets)
        parts << QString::number(box->text().isEmpty() ? 0 : box->text().toInt());
    return parts.join(QLatin1Char('.'));
}

void IpAddressField::setText(const QString& text) {
    clear();
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return;
    std::array<int, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> value = octetValue(parts[i]);
        if (!value)
            return;
        values[static_cast<size_t>(i)] = *value;
    }
    for (int i = 0; i < 4; ++i)
        m_octets[static_cast<size_t>(i)]->setText(QString::number(values[static_cast<size_t>(i)]));
}

void IpAddressField::clear() {
    for (QLineEdit* box : m_octets)
        box->clear();
    m_movedInto = -1;
    m_lastRefusal.clear();
}

bool IpAddressField::isBlank() const {
    for (const QLineEdit* box : m_octets)
        if (!box->text().isEmpty())
            return false;
    return true;
}

void IpAddressField::pasteInto(int index, const QString& text) {
    m_movedInto = -1;
    QLineEdit* box = octetBox(index);
    const QString trimmed = text.trimmed();
    if (!trimmed.contains(QLatin1Char('.'))) {
        if (!refuseOverRange(index, textAfterTyping(*box, trimmed)))
            box->insert(trimmed);
        return;
    }
    // A whole address goes in whole, wherever it is pasted; a shorter dotted text fills the
    // boxes from this one on.
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    const int first = parts.size() == 4 ? 0 : index;
    if (first + parts.size() > 4)
        return;
    std::array<int, 4> values{};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<int> value = octetValue(parts[i]);
        if (!value) {
            // An address with too big a number is the person's mistake to be told of; a text
            // that is no address at all is simply not one to paste here.
            refuseOverRange(first + static_cast<int>(i), parts[i].trimmed());
            return;
        }
        values[static_cast<size_t>(i)] = *value;
    }
    for (qsizetype i = 0; i < parts.size(); ++i)
        octetBox(first + static_cast<int>(i))
            ->setText(QString::number(values[static_cast<size_t>(i)]));
    QLineEdit* last = octetBox(first + static_cast<int>(parts.size()) - 1);
    last->setFocus(Qt::OtherFocusReason);
    last->end(false);
}

int IpAddressField::indexOf(const QObject* box) const {
    for (int i = 0; i < 4; ++i)
        if (m_octets[static_cast<size_t>(i)] == box)
            return i;
    return -1;
}

void IpAddressField::moveTo(int index, Move move) {
    QLineEdit* next = octetBox(index);
    next->setFocus(Qt::OtherFocusReason);
    next->selectAll();
    m_movedInto = move == Move::Automatic ? index : -1;
}

// The next or previous control of the window's tab order outside this field, as Tab finds it.
void IpAddressField::leave(Qt::FocusReason reason) {
    const bool forward = reason == Qt::TabFocusReason;
    QWidget* start = forward ? octetBox(lastOctet) : octetBox(0);
    QWidget* candidate = start;
    // The chain is a ring of the window's widgets; a bound keeps a broken one from spinning.
    for (int step = 0; step < 10000; ++step) {
        candidate = forward ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == start)
            return;
        if (isAncestorOf(candidate) || candidate->focusProxy())
            continue;
        if ((candidate->focusPolicy() & Qt::TabFocus) && candidate->isEnabled() &&
            candidate->isVisibleTo(window())) {
            candidate->setFocus(reason);
            return;
        }
    }
}

bool IpAddressField::refuseOverRange(int index, const QString& octet) {
    if (!allDigits(octet) || (octet.size() <= 3 && octet.toInt() <= 255))
        return false;
    m_lastRefusal = textFor(addressFieldText::octetOutOfRange, m_language).arg(octet);
    QLineEdit* box = octetBox(index);
    flash(index);
    if (box->isVisible())
        QToolTip::showText(box->mapToGlobal(QPoint(0, box->height())), m_lastRefusal, box, QRect(),
                           refusalShownMs);
    emit refused(m_lastRefusal);
    return true;
}

void IpAddressField::flash(int index) {
    QLineEdit* box = octetBox(index);
    const char* const flashing = "zavrinFlashing";
    if (box->property(flashing).toBool())
        return;
    const QPalette normal = box->palette();
    QPalette lit = normal;
    lit.setColor(QPalette::Base, QColor(255, 200, 200));
    lit.setColor(QPalette::Text, QColor(0, 0, 0));
    box->setPalette(lit);
    box->setProperty(flashing, true);
    QTimer::singleShot(flashMs, box, [box, normal, flashing] {
        box->setPalette(normal);
        box->setProperty(flashing, false);
    });
}

void IpAddressField::showMenu(int index, const QPoint& globalPosition) {
    QLineEdit* box = octetBox(index);
    std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
    // The box's own paste would refuse a dotted address: it takes three digits at most.
    for (QAction* action : menu->actions())
        if (action->objectName() == QStringLiteral("edit-paste")) {
            action->disconnect();
            connect(action, &QAction::triggered, this, [this, index] {
                if (const QClipboard* clipboard = QApplication::clipboard())
                    pasteInto(index, clipboard->text());
            });
        }
    menu->exec(globalPosition);
}

bool IpAddressField::keyPress(int index, const QKeyEvent& key) {
    QLineEdit* box = octetBox(index);
    switch (key.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
        return false;
    default:
        break;
    }
    const bool movedInto = m_movedInto == index;
    m_movedInto = -1;
    const bool plainCursor = !box->hasSelectedText();

    if (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) {
        const bool back = key.key() == Qt::Key_Backtab || (key.modifiers() & Qt::ShiftModifier);
        leave(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return true;
    }
    if (key.matches(QKeySequence::Paste)) {
        if (const QClipboard* clipboard = QApplication::clipboard())
            pasteInto(index, clipboard->text());
        return true;
    }
    if (isDot(key)) {
        // The dot after an automatic move is the move the person meant; in an empty box it
        // would skip an octet.
        if (!movedInto && !box->text().isEmpty() && index < lastOctet)
            moveTo(index + 1, Move::Typed);
        return true;
    }
    if (isDigit(key) && plainCursor && box->text().size() == 3 && box->cursorPosition() == 3 &&
        index < lastOctet) {
        // A full box passes the digit on to the next one.
        moveTo(index + 1, Move::Typed);
        QKeyEvent again(key.type(), key.key(), key.modifiers(), key.text());
        QApplication::sendEvent(octetBox(index + 1), &again);
        return true;
    }
    // The digit the box would refuse on its own, silently: refused with the reason.
    if (isDigit(key) && refuseOverRange(index, textAfterTyping(*box, key.text())))
        return true;
    if (plainCursor && box->cursorPosition() == 0 && index > 0 &&
        (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Left)) {
        QLineEdit* previous = octetBox(index - 1);
        previous->setFocus(Qt::OtherFocusReason);
        previous->end(false);
        return true;
    }
    if (plainCursor && box->cursorPosition() == box->text().size() && index < lastOctet &&
        key.key() == Qt::Key_Right) {
        QLineEdit* next = octetBox(index + 1);
        next->setFocus(Qt::OtherFocusReason);
        next->home(false);
        return true;
    }
    return false;
}

bool IpAddressField::eventFilter(QObject* watched, QEvent* event) {
    const int index = indexOf(watched);
    if (index < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (keyPress(index, *static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::ShortcutOverride:
        // Paste is the field's own, not a window shortcut's.
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        m_movedInto = -1;
        break;
    case QEvent::FocusOut: {
        // As the platform's control shows a box it leaves: its number without leading zeros.
        QLineEdit* box = octetBox(index);
        if (!box->text().isEmpty() && box->text() != QString::number(box->text().toInt()))
            box->setText(QString::number(box->text().toInt()));
        break;
    }
    case QEvent::ContextMenu:
        showMenu(index, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zavrin::dialogs
