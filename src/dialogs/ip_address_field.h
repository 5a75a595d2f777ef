#pragma once

#include "logging/ui_language.h"

#include <array>
#include <cstdint>

#include <QString>
#include <QWidget>

class QLineEdit;

namespace zavrin::dialogs {

// An IPv4 address entry of four octet boxes that behaves as the platform's address control: a
// third digit moves on to the next box, and a "." typed right after that automatic move is taken
// as the move itself, not as a second one; a "." moves on from a box that holds digits and is
// ignored in an empty one. Backspace at the start of a box and the arrow keys at its edges cross
// into the neighbouring box; Tab and Shift+Tab leave the whole field. A pasted dotted address
// fills the boxes from the one pasted into. A digit that would make an octet over 255 is not
// taken, and a pasted address with such an octet goes nowhere: either way the box flashes and a
// tooltip beside it says which number was refused and what an octet may hold. Its text is "a.b.c.d"
// with blank boxes read as 0, or empty while every box is blank.
class IpAddressField : public QWidget {
    Q_OBJECT
public:
    explicit IpAddressField(QWidget* parent = nullptr);

    // The language of the field's own message (English until set).
    void setLanguage(UiLanguage language) { m_language = language; }

    QString text() const;
    // Shows a dotted quad; any other text leaves every box blank.
    void setText(const QString& text);
    void clear();
    bool isBlank() const;

    QLineEdit* octetBox(int index) const { return m_octets[static_cast<size_t>(index)]; }
    // Pastes `text` into the box `index` as the paste key or the box's menu does: a dotted
    // address (or the rest of one) fills the boxes from there on; anything that is not one
    // changes nothing. Plain digits go in as typed.
    void pasteInto(int index, const QString& text);
    // The message of the last refused octet, as its tooltip showed it; empty when none was
    // refused since the field was filled or cleared.
    const QString& lastRefusal() const { return m_lastRefusal; }

signals:
    // A typed digit or a pasted address was refused for an octet over 255.
    void refused(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Move { Typed, Automatic };

    int indexOf(const QObject* box) const;
    bool keyPress(int index, const QKeyEvent& key);
    void moveTo(int index, Move move);
    void leave(Qt::FocusReason reason);
    void showMenu(int index, const QPoint& globalPosition);
    // True (after showing why) when `octet` is a number over 255.
    bool refuseOverRange(int index, const QString& octet);
    void flash(int index);

    std::array<QLineEdit*, 4> m_octets{};
    // The box the focus moved to by itself after a third digit, until another key or a click;
    // -1 for none.
    int m_movedInto = -1;
    UiLanguage m_language = languageEnglish;
    QString m_lastRefusal;
};

} // namespace zavrin::dialogs
