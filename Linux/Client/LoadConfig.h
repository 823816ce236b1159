// Reading the client configuration file into Config and the project list.
#pragma once

#include "Common_Linux/CString.h"

inline constexpr const wchar_t* DefaultConfigPath = L"/etc/ZelvaneClient.xml";

// Fills Config and the project list from the file at ConfigPath. Meant to
// run once at start-up, before any project thread exists; a repeated call
// drops the projects of the earlier one. An unreadable file is reported
// through hWnd (the send-only main queue, may be null) and leaves the
// defaults with no project. The project list ends silently at the first
// section that is missing or incomplete, or whose local account is unknown
// or has user or group id 0. A value that is not valid UTF-8 is refused
// with an Error line naming it: a global one keeps its default, a project
// section holding one counts as invalid.
void LoadConfig(const CString& ConfigPath = DefaultConfigPath, void* hWnd = nullptr);
