// The console model, seen from outside: the bytes a child program's
// standard streams deliver.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ChildProcess.h"
#include "Platform.h"

namespace {

// Runs the console helper with a mode word and compares the exact bytes of its standard output and
// error with what each mode should give. RunHelper covers the modes that need no dialogue. The
// buffering, terminal and write-error tests drive a ChildProcess themselves, because they must
// look at a stream or close it before they send the byte the child waits for. The last test runs
// in the test process and changes its signal actions, so it restores them.
struct Outcome {
    int status;
    std::string output;
    std::string error;
};

// Closing the input before Finish lets a mode that waits for its byte read end of file and go on
// instead of hanging. The start is checked with EXPECT, since an ASSERT cannot be used in a
// function that returns a value.
Outcome RunHelper(const std::string& mode) {
    ChildProcess child(DIGLIST_CONSOLE_HELPER, mode);
    EXPECT_TRUE(child.Ok());
    child.CloseInput();
    Outcome run;
    run.status = child.Finish(&run.output, &run.error);
    return run;
}

// WEXITSTATUS has a meaning only once WIFEXITED holds, so the order counts; a child killed by a
// signal is a failure.
bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(Console, LineFeedsGoOutAsCrLfAndReachThePipeAtExit) {
    const Outcome run = RunHelper("lines");
    EXPECT_TRUE(ExitedCleanly(run.status));
    EXPECT_EQ(run.output, "a\r\nb\r\n");
    EXPECT_EQ(run.error, "");
}

TEST(Console, EveryWayOfWritingIsTranslatedAndCrLfBecomesCrCrLf) {
    const Outcome run = RunHelper("forms");
    EXPECT_TRUE(ExitedCleanly(run.status));
    // Only the line feed is translated and a CR before it is kept: "x\r\n" becomes "x\r\r\n", and
    // the lone putchar('\n') becomes "\r\n".
    EXPECT_EQ(run.output, "x\r\r\n\r\np\r\nq\r\n42\r\n");
}

TEST(Console, StandardErrorIsTranslatedToo) {
    const Outcome run = RunHelper("perror");
    EXPECT_TRUE(ExitedCleanly(run.status));
    EXPECT_EQ(run.error, "p: No such file or directory\r\ne\r\n");
    EXPECT_EQ(run.output, "");
}

TEST(Console, TheSystemsLineEndsLeaveTheBytesAsTheyAre) {
    const Outcome run = RunHelper("forms+system");
    EXPECT_TRUE(ExitedCleanly(run.status));
    EXPECT_EQ(run.output, "x\r\n\np\nq\n42\n");
    EXPECT_EQ(RunHelper("perror+system").error, "p: No such file or directory\ne\n");
}

TEST(Console, SystemMessagesEndAsTheStreamsLinesDo) {
    // The Win32 runtime's words for error number 0; the system text's CR LF
    // as text mode sends it, or its line feed alone.
    const struct {
        const char* mode;
        const char* error;
    } cases[] = {
        {"system-error",
         "The text.\r\r\n: No error\r\n"
         "The text.\r\r\n: No such file or directory\r\n"
         "No such file or directory\r\n"},
        {"system-error+system",
         "The text.\n: No error\n"
         "The text.\n: No such file or directory\n"
         "No such file or directory\n"},
    };
    // The third line of each case comes from an empty text, which drops the ": " too. It still
    // says ENOENT, so the call before it must have left errno alone.
    for (const auto& c : cases) {
        const Outcome run = RunHelper(c.mode);
        EXPECT_TRUE(ExitedCleanly(run.status)) << c.mode;
        EXPECT_EQ(run.error, c.error) << c.mode;
    }
}

// The helper's second start asks for the system's line ends. The first start stands: neither "a\n"
// nor a doubled "a\r\r\n" comes out.
TEST(Console, StartingTwiceTranslatesOnce) { EXPECT_EQ(RunHelper("twice").output, "a\r\n"); }

TEST(Console, LongOutputIsTranslatedWhole) {
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        expected += "0123456789\r\n";
    }
    const Outcome run = RunHelper("big");
    EXPECT_TRUE(ExitedCleanly(run.status));
    // The sizes are compared first so that a failure prints two numbers; the contents go through
    // EXPECT_TRUE, which does not dump 240000 bytes.
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
}

TEST(Console, RunsLongerThanTheStagingAreaAreTranslatedWhole) {
    std::string expected;
    // These lengths must match the helper's own list. The 5000 bytes added after them have no line
    // feed, so an unfinished tail must get out as well.
    for (int length : {4094, 4095, 4096, 4097, 9000}) {
        expected += std::string(static_cast<size_t>(length), 'x') + "\r\n";
    }
    expected += std::string(5000, 'y');
    const Outcome run = RunHelper("runs");
    EXPECT_TRUE(ExitedCleanly(run.status));
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
}

TEST(Console, PipedOutputIsBufferedAndErrorIsNot) {
    ChildProcess child(DIGLIST_CONSOLE_HELPER, "buffering");
    ASSERT_TRUE(child.Ok());
    // The child wrote "1" to standard output before "E" to standard error:
    // seeing "E" while "1" has not arrived shows both buffering modes.
    EXPECT_EQ(child.ErrorUntil("E\r\n"), "E\r\n");
    EXPECT_EQ(child.OutputSoFar(), "");
    child.Send('g');
    std::string output, error;
    EXPECT_TRUE(ExitedCleanly(child.Finish(&output, &error)));
    // Finish hands back the whole output, not just what came after the last look at it.
    EXPECT_EQ(output, "1\r\n2\r\n");
}

TEST(Console, TerminalOutputIsLineBuffered) {
    ChildProcess child(DIGLIST_CONSOLE_HELPER, "terminal", true);
    ASSERT_TRUE(child.Ok());
    EXPECT_EQ(child.ErrorUntil("E\r\n"), "E\r\n");
    EXPECT_EQ(child.OutputSoFar(), "L\r\n");  // the line, not the partial one
    child.Send('g');
    std::string output, error;
    EXPECT_TRUE(ExitedCleanly(child.Finish(&output, &error)));
    EXPECT_EQ(output, "L\r\npartial");
}

TEST(Console, WriteErrorSetsTheStreamErrorFlagAndTheLastError) {
    ChildProcess child(DIGLIST_CONSOLE_HELPER, "error");
    ASSERT_TRUE(child.Ok());
    // The order matters: the byte tells the child that the reading end is gone. Sent earlier, the
    // child's write could still succeed.
    child.CloseOutput();
    child.Send('g');
    std::string output, error;
    EXPECT_TRUE(ExitedCleanly(child.Finish(&output, &error)));
    // EPIPE, as the last error a Win32 program reports for it.
    EXPECT_EQ(error, "flush=-1 ferror=1 error=" + std::to_string(ERROR_BROKEN_PIPE) + "\r\n");
}

TEST(Console, StartingAndWritingLeaveErrnoAlone) {
    const Outcome run = RunHelper("errno");
    // The helper flushes before it reads errno, so the write to the pipe is covered too, not just
    // the printf into the buffer.
    EXPECT_EQ(run.output, "a\r\n");
    EXPECT_EQ(run.error, "4343 4242\r\n");  // after StartConsole, after a write
}

// Only its address is used, to recognise an action that must be left in place; no signal is raised
// here.
void SomeoneElsesHandler(int) {}

/// The action of a signal now: its handler.
void (*HandlerOf(int number))(int) {
    // A null new action makes sigaction report the current one without changing it.
    struct sigaction action;
    sigaction(number, nullptr, &action);
    return action.sa_handler;
}

TEST(Console, TheStatusLinesInterruptHandlerTakesOnlyDefaultActionsAndGivesThemBack) {
    struct sigaction ignored = {}, theirs = {}, hupBefore, termBefore;
    ignored.sa_handler = SIG_IGN;
    theirs.sa_handler = SomeoneElsesHandler;
    sigaction(SIGHUP, &ignored, &hupBefore);  // as nohup leaves it
    sigaction(SIGTERM, &theirs, &termBefore);
    ASSERT_EQ(HandlerOf(SIGINT), SIG_DFL);

    // Static, so that the counter outlives the test body whose address a signal handler may hold.
    static std::atomic<size_t> shown{0};
    platform::ClearStatusLineOnInterrupt(&shown);
    EXPECT_NE(HandlerOf(SIGINT), SIG_DFL);
    EXPECT_EQ(HandlerOf(SIGTERM), SomeoneElsesHandler);
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    platform::ClearStatusLineOnInterrupt(nullptr);
    EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
    EXPECT_EQ(HandlerOf(SIGTERM), SomeoneElsesHandler);
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);

    sigaction(SIGHUP, &hupBefore, nullptr);
    sigaction(SIGTERM, &termBefore, nullptr);
}

}  // namespace
