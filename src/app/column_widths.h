#pragma once

#include "storage/app_settings.h"

#include <array>

#include <QObject>

class QHeaderView;
class QTableView;
class QWidget;

namespace zavrin {

// The widths of the operations list's columns, kept apart from what the list shows.
//
// A stored width is the user's when it differs from both languages' defaults: it is shown and
// saved again exactly as stored (the whole 32-bit entry, of which the list takes the low 16
// bits). A default width (and a negative one, "fit the texts") stands for a column the user never
// dragged: it is shown as wide as its default or its heading in the current language and font
// needs, whichever is more, follows a change of font, and is saved as it was stored, so that no
// width creeps from one start to the next. A width the user drags becomes the user's.
//
// The last column in the display order fills what the others leave of the list; that is only how
// it is shown: its own width is what is saved.
class ColumnWidths : public QObject {
    Q_OBJECT

public:
    // Lives as a child of the view it keeps.
    ColumnWidths(QTableView& view, UiLanguage language);

    // Shows the stored widths (after the column order has been applied); from here on a resize
    // that this object did not make is the user's.
    void apply(const ColumnValues& stored);
    // The entries the settings file keeps for the columns, by column index.
    ColumnValues saved() const;
    // Whether the column's width is one the user set (stored as such or dragged).
    bool setByUser(int column) const;
    // The column's own width, before the last column fills the list.
    int ownWidth(int column) const;

signals:
    // A width the settings keep has changed (the user dragged a column).
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { User, Default, Contents };

    int headingNeed(int column) const;
    // The own widths of the columns the user has not set, for the current font and texts.
    void fitUnset();
    // Shows every column at its own width, the last one filling the list.
    void show();
    void userResized(int column, int width);

    QTableView& m_view;
    QHeaderView* m_header = nullptr;
    QWidget* m_viewport = nullptr;
    UiLanguage m_language;
    ColumnValues m_stored{};
    std::array<Kind, columnCount> m_kind{};
    std::array<int, columnCount> m_own{};
    // Dragged in this run: saved as shown, not as stored.
    std::array<bool, columnCount> m_dragged{};
    bool m_applied = false;
    bool m_showing = false;
};

} // namespace zavrin
