#include "toolkit/toolkit_icon.h"

namespace zavrin::toolkit {

const std::vector<int>& programIconSizes() {
    static const std::vector<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

QString programIconResource(int size) {
    return QStringLiteral(":/icons/hicolor/%1x%1/apps/zavrin.png").arg(size);
}

QString programIconDrawingResource() {
    return QStringLiteral(":/icons/zavrin.svg");
}

QIcon programIcon() {
    QIcon icon;
    for (const int size : programIconSizes())
        icon.addFile(programIconResource(size), QSize(size, size));
    return icon;
}

} // namespace zavrin::toolkit
