#pragma once

#include "platform/product_identity.h"

#include <vector>

#include <QIcon>
#include <QString>

namespace zavrin::toolkit {

// The program icon that every window carries, in every size the icon theme gets.
QIcon programIcon();

// The icon's name in an icon theme, and the sizes it comes in (pixels, square).
inline constexpr const char* programIconName = product::packageName;
const std::vector<int>& programIconSizes();

// The resource path of one size's PNG (the file an icon theme gets as
// hicolor/<N>x<N>/apps/zavrin.png).
QString programIconResource(int size);
// The drawing itself, for the theme's scalable/apps/zavrin.svg.
QString programIconDrawingResource();

} // namespace zavrin::toolkit
