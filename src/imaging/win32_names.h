// File names and system texts at the Win32 calls: UTF-8 inside the program, UTF-16 at the
// system. Part of the Windows build only.
#pragma once

#include <string>

namespace kv {

/// The UTF-16 form of a UTF-8 file name for CreateFileW and the other wide Win32 calls. A name of
/// MAX_PATH - 12 characters or more (the limit of a folder name) becomes an absolute "\\?\" name
/// ("\\?\UNC\" for a share), which lifts the length limit; since the system takes such a name as
/// it is, it is made absolute and normalised ("/" to "\", no "." or "..") first.
std::wstring Win32FileName(const std::string& FileName);

/// The system's text for a Win32 error code, in UTF-8 and the user's language, without the line
/// break at its end; "Error N" when the system has no text for it.
std::string Win32ErrorText(unsigned long Code);

}  // namespace kv
