#include "dialogs/ip_address_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStringList>

namespace zavrin::dialogs {

IpAddressField::IpAddressField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (int i = 0; i < 4; ++i) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("octet%1").arg(i));
        box->setMaxLength(3);
        box->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])?")),
            box));
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        box->installEventFilter(this);
        connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3)
                advanceFrom(i);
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
        bool ok = false;
        values[static_cast<size_t>(i)] = parts[i].toInt(&ok);
        if (!ok || values[static_cast<size_t>(i)] < 0 || values[static_cast<size_t>(i)] > 255)
            return;
    }
    for (int i = 0; i < 4; ++i)
        m_octets[static_cast<size_t>(i)]->setText(QString::number(values[static_cast<size_t>(i)]));
}

void IpAddressField::clear() {
    for (QLineEdit* box : m_octets)
        box->clear();
}

bool IpAddressField::isBlank() const {
    for (const QLineEdit* box : m_octets)
        if (!box->text().isEmpty())
            return false;
    return true;
}

void IpAddressField::advanceFrom(int index) {
    if (index >= 3)
        return;
    QLineEdit* next = m_octets[static_cast<size_t>(index + 1)];
    next->setFocus(Qt::TabFocusReason);
    next->selectAll();
}

bool IpAddressField::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (int i = 0; i < 4; ++i) {
            if (watched != m_octets[static_cast<size_t>(i)])
                continue;
            if (key->text() == QStringLiteral(".")) {
                advanceFrom(i);
                return true;
            }
            if (key->key() == Qt::Key_Backspace && i > 0 &&
                m_octets[static_cast<size_t>(i)]->cursorPosition() == 0) {
                m_octets[static_cast<size_t>(i - 1)]->setFocus(Qt::BacktabFocusReason);
                return false;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zavrin::dialogs
