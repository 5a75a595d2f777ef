#include "toolkit/toolkit_screen.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace zavrin::toolkit {

namespace {

// The object name of the scroll area that holds a dialog's contents where the screen is too
// small for them.
const char* const screenFitArea = "zavrinScreenFit";

bool hasFrame(const QWidget& window) {
    return window.isVisible() && window.frameGeometry() != window.geometry();
}

QMargins marginsOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Places a coordinate range [start, start + length) inside [low, high]: moved as little as
// needed, its start kept in the range where it is longer.
int placeInside(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length + 1));
}

// Every dialog of ours, on its first and every later showing.
class ScreenKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            // Qt's own dialogs (message boxes, file dialogs) size themselves; a window that
            // places itself says so.
            if (dialog && dialog->isWindow() && !event->spontaneous() &&
                QString::fromLatin1(dialog->metaObject()->className())
                    .startsWith(QStringLiteral("zavrin::")) &&
                !dialog->property("zavrinPlacesItself").toBool())
                fitToScreen(*dialog);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Moves the window's layout and its widgets into a scroll area that becomes the window's only
// content.
void scrollContents(QWidget& window) {
    QLayout* contents = window.layout();
    auto* holder = new QWidget;
    // Takes the layout from the window, and with it the widgets it manages.
    holder->setLayout(contents);
    auto* area = new QScrollArea(&window);
    area->setObjectName(QString::fromLatin1(screenFitArea));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(holder);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
}

} // namespace

QMargins frameMargins(const QWidget& window, const QWidget* owner) {
    if (hasFrame(window))
        return marginsOf(window);
    if (owner && hasFrame(*owner->window()))
        return marginsOf(*owner->window());
    const int border = 4;
    const int title = window.fontMetrics().height() + 12;
    return {border, border + title, border, border};
}

QScreen* screenFor(const QRect& client) {
    if (QScreen* holding = QGuiApplication::screenAt(client.center()))
        return holding;
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->geometry().intersected(client);
        const qint64 area = qint64{overlap.width()} * overlap.height();
        if (!overlap.isEmpty() && area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

QRect fitClientInto(const QRect& client, const QMargins& frame, const QRect& available,
                    const QSize& minimum) {
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = client.size().boundedTo(room).expandedTo(minimum);
    const int outerWidth = size.width() + frame.left() + frame.right();
    const int outerHeight = size.height() + frame.top() + frame.bottom();
    const int left =
        placeInside(client.left() - frame.left(), outerWidth, available.left(), available.right());
    const int top =
        placeInside(client.top() - frame.top(), outerHeight, available.top(), available.bottom());
    return {left + frame.left(), top + frame.top(), size.width(), size.height()};
}

bool fitToScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    QLayout* layout = window.layout();
    if (!screen || !layout)
        return false;
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameMargins(window, window.parentWidget());
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    layout->activate();
    bool scrolled = window.findChild<QScrollArea*>(QString::fromLatin1(screenFitArea),
                                                   Qt::FindDirectChildrenOnly) != nullptr;
    QSize wanted = window.size();
    if (!scrolled) {
        const QSize least = layout->totalMinimumSize();
        if (least.width() > room.width() || least.height() > room.height()) {
            const QSize whole = layout->totalSizeHint();
            scrollContents(window);
            scrolled = true;
            // Room for the scroll bars beside what the contents ask for.
            const int bar = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            wanted = whole + QSize(bar, bar);
            window.layout()->activate();
        }
    }
    const QRect client(window.geometry().topLeft(), wanted.expandedTo(window.minimumSize()));
    const QRect fitted = fitClientInto(client, frame, available);
    // A window put at a place of its own comes back inside the area; any other is placed by the
    // dialog (over its owner, inside the screen) or the window manager after this.
    if (window.testAttribute(Qt::WA_Moved))
        window.setGeometry(fitted);
    else if (fitted.size() != window.size())
        window.resize(fitted.size());
    return scrolled;
}

void keepDialogsOnScreen() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(new ScreenKeeper(application));
}

} // namespace zavrin::toolkit
