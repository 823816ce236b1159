// Records that modules post to the main message queue, and their numbers.
// The poster allocates a record and hands it over with the message; the
// receiver thread owns and frees it.
#pragma once

#include "Common_Linux/CString.h"

enum CLoggingState { LoglevelError = 0, LoglevelWarning = 1, LoglevelInfo = 2 };

// Message numbers of the main queue.
enum CMessageNumber : unsigned int {
    MessageLog = 10001,
    MessageLogDeletedLocalFile = 10002,
    MessageReInitSocket = 10003,
    MessageUserPasswordChanged = 10004,
    MessageFilesReceived = 10005,
    MessageErrorNotice = 10006,
    MessagePasswordChangeDone = 10007,
    MessageCreateNewDataTransfer = 10008,
};

// One log line to be written.
struct CLogData {
    CString Text;
    int LogLevel = LoglevelInfo;
    bool LogOnAllLevels = false;
    bool LogAlwaysToFile = false;  // carried along; the sink takes no action on it
};

// A notice text.
struct CErrorData {
    CString ErrorText;
};

// The number of a parallel transfer slot, 0 or 1.
struct CTransferFileDataIndex {
    unsigned int Index = 0;
};

// Posts one log line through the queue behind hWnd (a CMessageQueue*; with
// a null hWnd nobody listens and nothing is posted).
void PostLogMessage(void* hWnd, const CString& text, int level, bool onAllLevels = false,
                    unsigned int messageNumber = MessageLog);
