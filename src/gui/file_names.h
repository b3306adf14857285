// File names between the window and the workflow. The workflow takes and gives names as UTF-8
// bytes (on Windows the program runs with UTF-8 as its active code page, see kalvisto.manifest);
// Qt holds them as QString. On Linux this gives the same bytes as QFile::encodeName/decodeName,
// which Qt 6 defines as UTF-8 there; on Windows those would use the ANSI code page.
#pragma once

#include <QString>

#include <string>

namespace kv {

/// Name as the workflow takes it: UTF-8.
inline std::string ToWorkflowName(const QString& Name) { return Name.toStdString(); }

/// Name that the workflow gave (UTF-8) as the window shows and opens it.
inline QString FromWorkflowName(const std::string& Name) { return QString::fromStdString(Name); }

}  // namespace kv
