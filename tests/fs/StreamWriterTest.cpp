// Every writer of the standard streams goes past the registered eraser: the
// report's blocks as a write to standard output, the messages as writes to
// standard error, and nothing else.
#include "StreamWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BlockOutput.h"
#include "MessageLine.h"
#include "ReportLastError.h"
#include "TestDir.h"

namespace {

/// Logs each suspension ('o' for standard output, 'e' for standard error)
/// and each resumption ('r').
class LoggingEraser : public StreamWriter::Eraser {
public:
    // Registers itself at once, so writes made during the object's lifetime reach it; the argument
    // becomes Suspend's answer.
    explicit LoggingEraser(bool takesPart = true) : takesPart_(takesPart) {
        StreamWriter::SetEraser(this);
    }
    // Clears the registration instead of putting an earlier one back, so a write after the scope
    // ends cannot reach a destroyed object.
    ~LoggingEraser() { StreamWriter::SetEraser(nullptr); }

    bool Suspend(bool toOutput) override {
        log += toOutput ? 'o' : 'e';
        // The answer decides whether a Resume is due after the write: true gives logs such as
        // "er", false leaves a lone "e".
        return takesPart_;
    }
    void Resume() override { log += 'r'; }

    std::string log;

private:
    bool takesPart_;
};

TEST(StreamWriter, EveryWriterGoesPastTheEraser) {
    struct Case {
        const char* what;
        FILE* stream;  // the stream the text lands on
        std::function<void()> write;
        // A fragment searched for in what was captured, so line ends and any text around it don't
        // matter.
        std::string text;
        // The whole log expected, compared exactly: a second suspension or a missing resumption
        // fails the case.
        const char* log;
    };
    // Declared before the table because the last case's lambda holds a reference to it and its row
    // holds its FILE pointer.
    test::ScratchFile other;
    ASSERT_NE(other.File(), nullptr);
    const Case cases[] = {
        {"a report's block", stdout,
         [] {
             BlockOutput out;
             out.Add("line\n");
             EXPECT_EQ(out.Finish(), 0);
         },
         "line", "or"},
        {"a message line", stderr, [] { MessageLine().Add("a message\n"); }, "a message", "er"},
        {"the system's message", stderr,
         [] {
             SetLastError(ERROR_ACCESS_DENIED);
             ReportLastError();
         },
         test::MessageOf(ERROR_ACCESS_DENIED), "er"},
        {"a message line to a file of its own", other.File(),
         [&other] { MessageLine(other.File()).Add("kept\n"); }, "kept", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        std::string log;
        {
            // Both streams are captured before the eraser registers, so it is unregistered before
            // they are released. The log and the text are copied out while all three still exist.
            test::CapturedOutput out(stdout);
            test::CapturedOutput err(stderr);
            LoggingEraser eraser;
            c.write();
            log = eraser.log;
            text = c.stream == stdout ? out.Text() : c.stream == stderr ? err.Text() : other.Text();
        }
        EXPECT_EQ(log, c.log);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

TEST(StreamWriter, AnEraserThatTakesNoPartIsNotResumed) {
    test::CapturedOutput captured(stderr);
    std::string log;
    {
        LoggingEraser eraser(false);
        MessageLine().Add("written all the same\n");
        log = eraser.log;
    }
    // The eraser's scope has closed, so this write runs with none registered and must still come
    // out.
    MessageLine().Add("and with none\n");
    EXPECT_EQ(log, "e");
    const std::string text = captured.Text();
    EXPECT_NE(text.find("written all the same"), std::string::npos) << text;
    EXPECT_NE(text.find("and with none"), std::string::npos) << text;
}

}  // namespace
