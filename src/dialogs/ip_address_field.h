#pragma once

#include <array>
#include <cstdint>

#include <QString>
#include <QWidget>

class QLineEdit;

namespace zavrin::dialogs {

// An IPv4 address entry of four octet boxes. Typing a dot or a third digit moves to the next
// box. Its text is "a.b.c.d" with blank boxes read as 0, or empty while every box is blank.
class IpAddressField : public QWidget {
    Q_OBJECT
public:
    explicit IpAddressField(QWidget* parent = nullptr);

    QString text() const;
    // Shows a dotted quad; any other text leaves every box blank.
    void setText(const QString& text);
    void clear();
    bool isBlank() const;

    QLineEdit* octetBox(int index) const { return m_octets[static_cast<size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void advanceFrom(int index);

    std::array<QLineEdit*, 4> m_octets{};
};

} // namespace zavrin::dialogs
