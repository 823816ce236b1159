// The main queue's dispatcher: log lines and the services that must not run
// inside a project thread. Everything here runs on the receiver thread only.
#pragma once

#include "Common/Client/CLogData.h"

class CProject;

// Called by the main queue's receiver with a StructMessageQueue*.
void MessageCallback(void* pData);
// Writes one line through the log sink (when the level filter lets it pass)
// and deletes the record.
void AddLogMessage(CLogData* pData);
// The line AddLogMessage writes for a record: "<severity word>: <text>".
CString FormatLogLine(const CLogData& data);
void OnMessageReInitSocket(CProject* pProject);
void OnMessageUserPasswordChanged(CProject* pProject);
void OnMessageCreateNewDataTransfer(CTransferFileDataIndex* pTransferFileDataIndex);
// Tells the queue how to release records whose message could not be sent.
void InstallFailedSendRelease();
