#pragma once

#include <cstdint>

class QLineEdit;
class QWidget;

namespace zavrin::dialogs {

// An edit box that takes digits only.
QLineEdit* digitsOnlyBox(QWidget* parent);

// The box's number as a signed 32-bit value; a box without a number, or with one that does not
// fit, reads as 0.
int32_t signedNumber(const QLineEdit* box);

} // namespace zavrin::dialogs
