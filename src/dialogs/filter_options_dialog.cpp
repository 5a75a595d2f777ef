#include "dialogs/filter_options_dialog.h"

#include "control/control_texts.h"
#include "dialogs/address_lookup.h"
#include "dialogs/box_message_reporter.h"
#include "dialogs/dialog_texts.h"
#include "dialogs/filter_rows.h"
#include "dialogs/ip_address_field.h"
#include "engine/host_resolution.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_screen.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zavrin::dialogs {

namespace {

// Longest text the resolver box hands on, as the host text buffers of the other windows.
constexpr qsizetype maxResolverText = 4095;

// The profile buttons' file choice and boxes, owned by the filter dialog.
class DialogProfileUi final : public FilterProfileUi {
public:
    explicit DialogProfileUi(QWidget* owner) : m_owner(owner) {}

    std::string chooseFile(FileDialogMode mode, const std::string& filter,
                           const std::string& defaultExtension,
                           const std::string& startFolder) override {
        const QString folder = toolkit::fromText(startFolder);
        const QString filterSpec = toolkit::fromText(filter);
        if (mode == FileDialogMode::Open)
            return toolkit::toText(
                toolkit::chooseFileToOpen(m_owner, QString(), folder, filterSpec));
        QString suffix = toolkit::fromText(defaultExtension);
        if (suffix.startsWith(QLatin1Char('.')))
            suffix.remove(0, 1);
        return toolkit::toText(
            toolkit::chooseFileToSave(m_owner, QString(), folder, filterSpec, suffix));
    }

    void showError(const std::string& text, const std::string& title) override {
        toolkit::messageBox(m_owner, toolkit::fromText(text), toolkit::fromText(title),
                            toolkit::Buttons::Ok, toolkit::Icon::Error);
    }

    void showInformation(const std::string& text) override {
        toolkit::messageBox(m_owner, toolkit::fromText(text), QString(), toolkit::Buttons::Ok,
                            toolkit::Icon::Information);
    }

private:
    QWidget* m_owner;
};

} // namespace

FilterOptionsDialog::FilterOptionsDialog(AppSettings& settings,
                                         const std::optional<FilterList>& allowList,
                                         const std::optional<FilterList>& blockList,
                                         bool applyFilters, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_allowList(allowList), m_blockList(blockList),
      m_applyFilters(applyFilters) {
    buildLayout();
    connectSide(m_allow);
    connectSide(m_block);
    connect(m_resolveButton, &QPushButton::clicked, this, [this] { resolve(); });
    connect(m_reverseButton, &QPushButton::clicked, this, [this] { reverseResolve(); });
    connect(m_copyButton, &QPushButton::clicked, this, [this] { copyToFilters(); });
    connect(m_loadButton, &QPushButton::clicked, this, [this] { loadProfile(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveProfile(); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clearAllFields(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { acceptValues(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    m_resolverBox->setText(toolkit::fromText(settings.resolverText));
    m_allow.from->setText(toolkit::fromText(settings.allowFromText));
    m_allow.to->setText(toolkit::fromText(settings.allowToText));
    m_block.from->setText(toolkit::fromText(settings.blockFromText));
    m_block.to->setText(toolkit::fromText(settings.blockToText));
    m_applyBox->setChecked(applyFilters);
    showRanges(m_allow, allowList);
    showRanges(m_block, blockList);
}

QWidget* FilterOptionsDialog::buildSide(Side& side, const TextPair& groupTitle,
                                        const TextPair& nullMessage) {
    const UiLanguage language = m_settings.language;
    auto* group = new QGroupBox(textFor(groupTitle, language), this);
    auto* grid = new QGridLayout(group);
    side.from = new IpAddressField(group);
    side.to = new IpAddressField(group);
    side.from->setLanguage(language);
    side.to->setLanguage(language);
    side.add = new QPushButton(textFor(filterText::add, language), group);
    side.remove = new QPushButton(textFor(filterText::remove, language), group);
    side.list = new QListWidget(group);
    side.list->setSelectionMode(QAbstractItemView::SingleSelection);
    side.list->setToolTip(textFor(filterText::column, language));
    side.list->installEventFilter(this);
    side.nullMessage = &nullMessage;
    grid->addWidget(new QLabel(textFor(filterText::from, language), group), 0, 0);
    grid->addWidget(side.from, 0, 1);
    grid->addWidget(side.add, 0, 2);
    grid->addWidget(new QLabel(textFor(filterText::to, language), group), 1, 0);
    grid->addWidget(side.to, 1, 1);
    grid->addWidget(side.remove, 1, 2);
    grid->addWidget(side.list, 2, 0, 1, 3);
    return group;
}

void FilterOptionsDialog::connectSide(Side& side) {
    connect(side.add, &QPushButton::clicked, this, [this, &side] { addRange(side); });
    connect(side.remove, &QPushButton::clicked, this, [this, &side] { removeRange(side); });
}

void FilterOptionsDialog::buildLayout() {
    const UiLanguage language = m_settings.language;
    setWindowTitle(textFor(filterText::title, language));

    auto* resolverGroup = new QGroupBox(textFor(filterText::resolverGroup, language), this);
    auto* resolverRow = new QHBoxLayout(resolverGroup);
    m_resolverBox = new QLineEdit(resolverGroup);
    m_resolverBox->setMaxLength(maxResolverText);
    m_resolveButton = new QPushButton(textFor(filterText::resolve, language), resolverGroup);
    m_reverseButton = new QPushButton(textFor(filterText::reverseResolve, language), resolverGroup);
    m_copyButton = new QPushButton(textFor(filterText::copyToFilters, language), resolverGroup);
    resolverRow->addWidget(m_resolverBox, 1);
    resolverRow->addWidget(m_resolveButton);
    resolverRow->addWidget(m_reverseButton);
    resolverRow->addWidget(m_copyButton);

    auto* profileColumn = new QVBoxLayout;
    m_loadButton = new QPushButton(textFor(filterText::loadProfile, language), this);
    m_saveButton = new QPushButton(textFor(filterText::saveProfile, language), this);
    m_clearButton = new QPushButton(textFor(filterText::clearAll, language), this);
    profileColumn->addWidget(m_loadButton);
    profileColumn->addWidget(m_saveButton);
    profileColumn->addStretch();
    profileColumn->addWidget(m_clearButton);

    auto* middle = new QHBoxLayout;
    middle->addWidget(
        buildSide(m_allow, filterText::allowGroup, control::checkText::allowNullRange), 1);
    middle->addLayout(profileColumn);
    middle->addWidget(
        buildSide(m_block, filterText::blockGroup, control::checkText::blockNullRange), 1);

    auto* bottom = new QHBoxLayout;
    m_okButton = new QPushButton(textFor(commonText::ok, language), this);
    m_okButton->setDefault(true);
    m_applyBox = new QCheckBox(textFor(filterText::applyFilters, language), this);
    m_cancelButton = new QPushButton(textFor(commonText::cancel, language), this);
    bottom->addWidget(m_okButton);
    bottom->addStretch();
    bottom->addWidget(m_applyBox);
    bottom->addStretch();
    bottom->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(resolverGroup);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    // Where the screen is too narrow for the profile buttons between the two lists (German at a
    // bigger font on a small screen), they go in a row below the lists.
    if (const QScreen* shown = screen()) {
        const QSize room = shown->availableGeometry().size().shrunkBy(toolkit::frameMargins(*this));
        layout->activate();
        if (layout->totalMinimumSize().width() > room.width()) {
            middle->removeItem(profileColumn);
            profileColumn->setDirection(QBoxLayout::LeftToRight);
            layout->insertLayout(2, profileColumn);
            layout->invalidate();
        }
    }
}

void FilterOptionsDialog::showRanges(Side& side, const std::optional<FilterList>& list) {
    if (!list)
        return;
    // Each range goes on top, so the rows read from the last range down to the first. A
    // reversed range is shown in ascending order; the caller's list itself stays as it was.
    for (const IpRange& range : list->ranges) {
        if (range.from == 0)
            break;
        side.list->insertItem(0, toolkit::fromText(formatRangeRow(ordered(range))));
    }
}

bool FilterOptionsDialog::resolve() {
    std::string host = toolkit::toText(m_resolverBox->text().left(maxResolverText));
    BoxMessageReporter reporter;
    bool resolved;
    {
        toolkit::WaitCursor wait;
        resolved = resolveHost(host, m_settings.language, &reporter);
    }
    m_resolved = resolved;
    if (resolved)
        m_resolverBox->setText(toolkit::fromText(host));
    return resolved;
}

void FilterOptionsDialog::reverseResolve() {
    if (!resolve())
        return;
    std::optional<std::string> name;
    {
        toolkit::WaitCursor wait;
        name = reverseLookup(addressFromText(toolkit::toText(m_resolverBox->text())));
    }
    if (!name) {
        toolkit::messageBox(this, textFor(filterText::reverseFailed, m_settings.language),
                            textFor(commonText::error, m_settings.language), toolkit::Buttons::Ok,
                            toolkit::Icon::Error);
        return;
    }
    m_resolverBox->setText(toolkit::fromText(*name));
}

void FilterOptionsDialog::copyToFilters() {
    if (!resolve())
        return;
    const QString address = m_resolverBox->text();
    for (IpAddressField* field : {m_allow.from, m_allow.to, m_block.from, m_block.to})
        field->setText(address);
}

void FilterOptionsDialog::addRange(Side& side) {
    IpRange range{addressFromText(toolkit::toText(side.from->text())),
                  addressFromText(toolkit::toText(side.to->text()))};
    if (range.from == 0 || range.to == 0) {
        toolkit::messageBox(this, textFor(*side.nullMessage, m_settings.language),
                            textFor(control::checkText::nullRangeTitle, m_settings.language),
                            toolkit::Buttons::Ok, toolkit::Icon::Error);
        return;
    }
    const QString row = toolkit::fromText(formatRangeRow(ordered(range)));
    if (!side.list->findItems(row, Qt::MatchExactly).isEmpty())
        return;
    side.list->insertItem(0, row);
}

void FilterOptionsDialog::removeRange(Side& side) {
    const QList<QListWidgetItem*> selected = side.list->selectedItems();
    if (selected.isEmpty()) {
        toolkit::messageBox(this, textFor(filterText::noItemSelected, m_settings.language),
                            textFor(filterText::noItemSelectedTitle, m_settings.language),
                            toolkit::Buttons::Ok, toolkit::Icon::Error);
        return;
    }
    delete side.list->takeItem(side.list->row(selected.front()));
}

bool FilterOptionsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        for (Side* side : {&m_allow, &m_block})
            if (watched == side->list) {
                removeRange(*side);
                return true;
            }
    }
    return QDialog::eventFilter(watched, event);
}

FilterRows FilterOptionsDialog::rowsOf(const QListWidget* list) {
    FilterRows rows;
    rows.reserve(static_cast<size_t>(list->count()));
    for (int row = 0; row < list->count(); ++row)
        rows.push_back(toolkit::toText(list->item(row)->text()));
    return rows;
}

void FilterOptionsDialog::setRows(QListWidget* list, const FilterRows& rowsTopFirst) {
    list->clear();
    for (const std::string& row : rowsTopFirst)
        list->addItem(toolkit::fromText(row));
}

FilterProfileRows FilterOptionsDialog::currentRows() const {
    return FilterProfileRows{rowsOf(m_allow.list), rowsOf(m_block.list)};
}

void FilterOptionsDialog::loadProfile() {
    DialogProfileUi ui(this);
    FilterProfileRows rows = currentRows();
    if (!loadFilterProfile(m_settings, ui, rows))
        return;
    setRows(m_allow.list, rows.allowRows);
    setRows(m_block.list, rows.blockRows);
}

void FilterOptionsDialog::saveProfile() {
    DialogProfileUi ui(this);
    saveFilterProfile(m_settings, ui, currentRows());
}

void FilterOptionsDialog::clearAllFields() {
    if (toolkit::messageBox(this, textFor(filterText::clearAllQuestion, m_settings.language),
                            textFor(filterText::clearAllTitle, m_settings.language),
                            toolkit::Buttons::YesNo, toolkit::Icon::Question) != toolkit::IDYES)
        return;
    m_resolverBox->clear();
    for (IpAddressField* field : {m_allow.from, m_allow.to, m_block.from, m_block.to})
        field->clear();
    m_allow.list->clear();
    m_block.list->clear();
}

FilterList FilterOptionsDialog::listOf(const QListWidget* list) {
    // The rows show the newest range on top, so the list is read from the bottom row up.
    FilterRows rows = rowsOf(list);
    return filterListFromRows(FilterRows(rows.rbegin(), rows.rend()));
}

void FilterOptionsDialog::acceptValues() {
    m_applyFilters = m_applyBox->isChecked();
    m_allowList = listOf(m_allow.list);
    m_blockList = listOf(m_block.list);
    m_settings.resolverText = toolkit::toText(m_resolverBox->text());
    m_settings.allowFromText = toolkit::toText(m_allow.from->text());
    m_settings.allowToText = toolkit::toText(m_allow.to->text());
    m_settings.blockFromText = toolkit::toText(m_block.from->text());
    m_settings.blockToText = toolkit::toText(m_block.to->text());
    accept();
}

} // namespace zavrin::dialogs
