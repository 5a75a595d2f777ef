#pragma once

#include <QIcon>

namespace zavrin::toolkit {

// The program icon that every window carries (drawn, so the program needs no resource files).
QIcon programIcon();

} // namespace zavrin::toolkit
