#include "dialogs/number_box.h"

#include <limits>

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace zavrin::dialogs {

QLineEdit* digitsOnlyBox(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
    box->setMaxLength(10);
    return box;
}

int32_t signedNumber(const QLineEdit* box) {
    bool ok = false;
    const qlonglong value = box->text().trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

} // namespace zavrin::dialogs
