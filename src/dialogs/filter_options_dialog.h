#pragma once

#include "engine/ip_filter.h"
#include "logging/ui_language.h"
#include "storage/filter_profile_file.h"

#include <optional>

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zavrin {
struct AppSettings;
}

namespace zavrin::dialogs {

class IpAddressField;

// The two columns of ranges: the allow list and the block list.
enum class FilterSide { Allow, Block };

// Edits the allow and block ranges of one operation and whether they apply. Works on copies:
// the lists it is given are never changed; after OK the caller takes allowList(), blockList()
// and applyFilters().
class FilterOptionsDialog : public QDialog {
    Q_OBJECT
public:
    FilterOptionsDialog(AppSettings& settings, const std::optional<FilterList>& allowList,
                        const std::optional<FilterList>& blockList, bool applyFilters,
                        QWidget* parent = nullptr);

    const std::optional<FilterList>& allowList() const { return m_allowList; }
    const std::optional<FilterList>& blockList() const { return m_blockList; }
    bool applyFilters() const { return m_applyFilters; }

    // The controls, for the tests that drive them.
    QLineEdit* resolverBox() const { return m_resolverBox; }
    QPushButton* resolveButton() const { return m_resolveButton; }
    QPushButton* reverseResolveButton() const { return m_reverseButton; }
    QPushButton* copyToFiltersButton() const { return m_copyButton; }
    IpAddressField* fromField(FilterSide which) const { return side(which).from; }
    IpAddressField* toField(FilterSide which) const { return side(which).to; }
    QPushButton* addButton(FilterSide which) const { return side(which).add; }
    QPushButton* removeButton(FilterSide which) const { return side(which).remove; }
    QListWidget* rangeList(FilterSide which) const { return side(which).list; }
    QPushButton* loadProfileButton() const { return m_loadButton; }
    QPushButton* saveProfileButton() const { return m_saveButton; }
    QPushButton* clearAllButton() const { return m_clearButton; }
    QCheckBox* applyBox() const { return m_applyBox; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One allow or block column: its address fields, buttons and list.
    struct Side {
        IpAddressField* from = nullptr;
        IpAddressField* to = nullptr;
        QPushButton* add = nullptr;
        QPushButton* remove = nullptr;
        QListWidget* list = nullptr;
        const TextPair* nullMessage = nullptr;
    };

    const Side& side(FilterSide which) const {
        return which == FilterSide::Block ? m_block : m_allow;
    }
    QWidget* buildSide(Side& side, const TextPair& groupTitle, const TextPair& nullMessage);
    void connectSide(Side& side);
    void buildLayout();
    void showRanges(Side& side, const std::optional<FilterList>& list);

    bool resolve();
    void reverseResolve();
    void copyToFilters();
    void addRange(Side& side);
    void removeRange(Side& side);
    void loadProfile();
    void saveProfile();
    void clearAllFields();
    void acceptValues();

    FilterProfileRows currentRows() const;
    static FilterRows rowsOf(const QListWidget* list);
    static void setRows(QListWidget* list, const FilterRows& rowsTopFirst);
    static FilterList listOf(const QListWidget* list);

    AppSettings& m_settings;
    std::optional<FilterList> m_allowList;
    std::optional<FilterList> m_blockList;
    bool m_applyFilters;
    bool m_resolved = false;

    QLineEdit* m_resolverBox = nullptr;
    QPushButton* m_resolveButton = nullptr;
    QPushButton* m_reverseButton = nullptr;
    QPushButton* m_copyButton = nullptr;
    Side m_allow;
    Side m_block;
    QPushButton* m_loadButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QCheckBox* m_applyBox = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace zavrin::dialogs
