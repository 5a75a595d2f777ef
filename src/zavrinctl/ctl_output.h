#pragma once

#include "zavrinctl/ctl_command_line.h"

#include <string>
#include <vector>

#include <QJsonObject>

namespace zavrin::ctl {

// A message of the program (which may hold "\r\n" line breaks) as one line.
std::string oneLine(const std::string& message);

// Columns padded to their widest cell, two blanks apart, the headings first.
std::string renderTable(const std::vector<std::string>& headings,
                        const std::vector<std::vector<std::string>>& rows);

// The human text of a successful answer to `command`; for metrics, the exposition (empty when
// the answer lacks a figure).
std::string renderAnswer(CtlCommand command, const QJsonObject& answer);

} // namespace zavrin::ctl
