// What a protocol object is for: the project's own connection, which owns
// the project's reports (login lines, notices, the socket's replacement,
// the project's Ready flag), or the extra connection of a transfer slot,
// which logs in with the "synchronisation running" mark and keeps quiet
// about what the project's connection already reports.
#pragma once

enum class CConnectionRole { Project, TransferSlot };
