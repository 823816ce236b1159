/*
 * Sends log messages through a real message queue and checks the lines MessageCallback hands to
 * the log sink. Sender posts into the queue that Queue receives from, Queue runs the callback, and
 * the sink passes every finished line to CapturedLines. Lines arrive on another thread, so a test
 * posts everything first and then waits for the number of lines it expects. Messages that should
 * leave no line are posted before one that does, so a line written by mistake would show up in the
 * result.
 */
#include "Linux/Client/MessageCallback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common_Linux/CMessageQueue.h"
#include "Linux/Client/CLogSink.h"

namespace {

// Lines the sink receives, gathered from the receiver thread.
class CapturedLines {
public:
    CapturedLines() {
        CLogSink::SetCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> g(Lock);
            Lines.push_back(line);
            Changed.notify_all();
        });
    }
    // The capture holds a pointer to this object and is removed before the mutex and the vector it
    // uses are destroyed.
    ~CapturedLines() { CLogSink::SetCapture(nullptr); }

    // Returns as soon as count lines are there, or after 5 seconds with what has come, so a lost
    // line fails the comparison instead of hanging the test. The result is a copy made under the
    // lock.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(Lock);
        Changed.wait_for(g, std::chrono::seconds(5), [&] { return Lines.size() >= count; });
        return Lines;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Lines;
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        InstallFailedSendRelease();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Folder and number together identify the queue. Sender is given the same pair but no
        // callback, so it only sends.
        ASSERT_TRUE(Queue.Init(cwd, 1, MessageCallback));
        Sender.Init(cwd, 1);
    }

    void Post(unsigned int number, const wchar_t* text, int level, bool allLevels = false) {
        PostLogMessage(&Sender, text, level, allLevels, number);
    }

    // Declared first and so destroyed last: the capture stays in place until both queues are gone.
    CapturedLines Captured;
    CMessageQueue Queue;
    CMessageQueue Sender;
};

TEST_F(Dispatcher, LevelFilterAndSeverityWords) {
    Config.LogLevel = LoglevelWarning;
    Post(MessageLog, L"info dropped", LoglevelInfo);
    Post(MessageLog, L"a warning", LoglevelWarning);
    Post(MessageLog, L"an error", LoglevelError);
    Post(MessageLog, L"start line", LoglevelInfo, true);
    // 7 has no severity word, so the line starts with the bare colon.
    Post(MessageLog, L"odd level", 7, true);  // passes only when written at all levels
    const auto lines = Captured.WaitFor(4);
    const std::vector<std::string> want = {"Warning: a warning", "Error: an error",
                                           "Info: start line", ": odd level"};
    EXPECT_EQ(lines, want);
}

TEST_F(Dispatcher, DeletedFileNoticeIsWrittenLikeAnyLine) {
    Config.LogLevel = LoglevelInfo;
    Post(MessageLog, L"gr\u00FC\u00DFe", LoglevelInfo);
    Post(MessageLogDeletedLocalFile, L"gr\u00FC\u00DFe", LoglevelInfo);
    const auto lines = Captured.WaitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
    // The wide text reaches the sink as UTF-8. The literal is split because "e" would be read as
    // part of \x9F.
    EXPECT_EQ(lines[0], "Info: gr\xC3\xBC\xC3\x9F" "e");
}

TEST_F(Dispatcher, StartLinePassesAtLevelError) {
    Config.LogLevel = LoglevelError;
    Post(MessageLog, L"not shown", LoglevelWarning);
    Post(MessageLog, L"Client application starting - V6.21", LoglevelInfo, true);
    const auto lines = Captured.WaitFor(1);
    EXPECT_EQ(lines, std::vector<std::string>{"Info: Client application starting - V6.21"});
}

// Text from a server or a file name cannot forge a line of its own or
// send a terminal commands.
TEST_F(Dispatcher, ControlCharactersStayInsideTheirLine) {
    Config.LogLevel = LoglevelInfo;
    // The line break and the escape character come out as the visible texts \x0a and \x1b, which
    // keeps all of it on one line.
    Post(MessageLog, L"IP address server '1.2.3.4\nError: Scan failed, Project 'Payroll'\x1b[2J'",
         LoglevelInfo);
    EXPECT_EQ(Captured.WaitFor(1),
              std::vector<std::string>{"Info: IP address server '1.2.3.4\\x0aError: Scan failed, "
                                       "Project 'Payroll'\\x1b[2J'"});
}

TEST_F(Dispatcher, NoticesAndUnknownNumbersAreReleasedQuietly) {
    // The most permissive level, so the silence below is not the work of the level filter.
    Config.LogLevel = LoglevelInfo;
    Sender.SendMessage(new CErrorData{CString(L"notice")}, MessageErrorNotice);
    Sender.SendMessage(new CErrorData{CString(L"received")}, MessageFilesReceived);
    // A number the callback does not know, with no data attached, must not stop the messages after
    // it.
    Sender.SendMessage(nullptr, 12345);
    Post(MessageLog, L"after", LoglevelInfo);
    EXPECT_EQ(Captured.WaitFor(1), std::vector<std::string>{"Info: after"});
}

}  // namespace
