/*
 * Copies one log line into a new CLogData and posts it; from then on the record belongs to the
 * receiver.
 */
#include "Common/Client/CLogData.h"

#include "Common_Linux/CMessageQueue.h"

void PostLogMessage(void* hWnd, const CString& text, int level, bool onAllLevels,
                    unsigned int messageNumber) {
    if (hWnd == nullptr) return;  // nobody listens
    auto* record = new CLogData;
    record->Text = text;
    record->LogLevel = level;
    record->LogOnAllLevels = onAllLevels;
    PostMessage(hWnd, messageNumber, record, nullptr);
}
