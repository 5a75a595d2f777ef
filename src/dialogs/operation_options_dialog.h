#pragma once

#include "control/operation_values.h"
#include "engine/ip_filter.h"
#include "logging/ui_language.h"

#include <optional>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zavrin {
struct AppSettings;
struct ForwardingOperation;
struct OperationConfig;
} // namespace zavrin

namespace zavrin::dialogs {

// Defines a new operation or changes one. Every value is checked before anything is stored;
// on OK the target holds the values and the filter lists, and the settings hold them as the
// template of the next new operation. On Cancel nothing outside the dialog has changed.
class OperationOptionsDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { New, Edit };

    // New mode fills the boxes from the template and stores into `source` itself; pass the same
    // record as `target`. Edit mode fills them from `source` and stores into `target`, a
    // configuration that the caller applies to `source` once it has stopped.
    OperationOptionsDialog(AppSettings& settings, Mode mode, const ForwardingOperation& source,
                           OperationConfig& target, QWidget* parent = nullptr);

    // The controls, for the tests that drive them.
    QLineEdit* localPortBox() const { return m_localPort; }
    QComboBox* interfaceBox() const { return m_interface; }
    QPushButton* refreshListButton() const { return m_refreshList; }
    QCheckBox* bounceBox() const { return m_bounce; }
    QLineEdit* remotePortBox() const { return m_remotePort; }
    QLineEdit* remoteHostBox() const { return m_remoteHost; }
    QLineEdit* sessionsBox() const { return m_sessions; }
    QPushButton* sessionsHelpButton() const { return m_sessionsHelp; }
    QLineEdit* timeoutBox() const { return m_timeout; }
    QPushButton* timeoutHelpButton() const { return m_timeoutHelp; }
    QCheckBox* icmpBox() const { return m_icmp; }
    QRadioButton* tcpButton() const { return m_tcp; }
    QRadioButton* udpButton() const { return m_udp; }
    QPushButton* filteringButton() const { return m_filtering; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

private:
    void buildLayout();
    void fillFrom(const control::OperationValues& values);
    void applyBounceRule();
    void applyUdpRule();
    void applyTcpRule();
    void refreshInterfaceList();
    void revealHiddenOption(const QString& text);
    void showHelpText(const TextPair& title, const TextPair& text);
    void runFilterDialog();
    // The boxes as OK reads them.
    control::OperationValues typedValues() const;
    void tryAccept();
    // Shows a refused check and selects the box of the field it names.
    void refuse(const control::OperationCheck& check);
    QWidget* boxOf(control::OperationField field) const;

    AppSettings& m_settings;
    const ForwardingOperation& m_source;
    OperationConfig& m_target;
    std::optional<FilterList> m_allowList;
    std::optional<FilterList> m_blockList;
    bool m_applyFilters = false;

    QLineEdit* m_localPort = nullptr;
    QComboBox* m_interface = nullptr;
    QPushButton* m_refreshList = nullptr;
    QCheckBox* m_bounce = nullptr;
    QLineEdit* m_remotePort = nullptr;
    QLineEdit* m_remoteHost = nullptr;
    QLineEdit* m_sessions = nullptr;
    QPushButton* m_sessionsHelp = nullptr;
    QLineEdit* m_timeout = nullptr;
    QPushButton* m_timeoutHelp = nullptr;
    QCheckBox* m_icmp = nullptr;
    QRadioButton* m_tcp = nullptr;
    QRadioButton* m_udp = nullptr;
    QPushButton* m_filtering = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

// The phrases that reveal the ICMP option, compared without regard to letter case.
bool isHiddenOptionPhrase(const QString& text);

} // namespace zavrin::dialogs
