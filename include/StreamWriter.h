// The one way the programs' text reaches standard error, and standard
// output: a line kept on the screen below the text (the progress line) is
// taken off before each write and kept off while it lasts.
#pragma once

#include <cstddef>

class StreamWriter {
public:
    /// What keeps a line on the screen: registered while it may show one.
    class Eraser {
    public:
        /// Takes the line off the screen, if it shows, and keeps it off
        /// until Resume. `toOutput`: the text goes to standard output, which
        /// shares the screen only when it is a terminal too. False when the
        /// text shares no screen with the line: Resume is not called then.
        virtual bool Suspend(bool toOutput) = 0;
        virtual void Resume() = 0;

    protected:
        ~Eraser() = default;
    };

    /// The eraser every write goes past from now on; null for none. The
    /// registered one lives until it is replaced.
    static void SetEraser(Eraser* eraser);

    /// platform::WriteOutput, WriteError and PrintError, each past the eraser.
    static bool WriteOutput(const char* data, size_t size);
    static bool WriteError(const char* data, size_t size);
    static void PrintError(const char* text);
};
