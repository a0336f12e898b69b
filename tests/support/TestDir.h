// Scoped helpers for tests that meet the real file system, the working
// directory, the time zone and the standard streams.
#pragma once

#include <cstdio>
#include <string>

#include "Platform.h"

namespace test {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it at scope exit, whatever permissions a test took away.
class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    /// False when no directory could be made; every path is then "" and
    /// nothing is written anywhere.
    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    /// The full path of `relative` inside the directory.
    std::string operator/(const std::string& relative) const;
    /// Writes a file (making parent directories); returns its full path, or
    /// "" when it could not be written whole.
    std::string Write(const std::string& relative, const std::string& content);
    /// Makes a directory (and its parents); its full path, or "" on failure.
    std::string MakeDir(const std::string& relative);
    /// True when anything is there, a dangling link included.
    bool Exists(const std::string& relative) const;
    std::string Read(const std::string& relative) const;

private:
    std::string path_;
};

/// Works in another directory until scope exit.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& path);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::string saved_;
};

/// Sets one environment variable (null: removes it) until scope exit.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool hadOld_;
    std::string old_;
};

/// Sets the C library's time zone (TZ) until scope exit.
class ScopedTimeZone {
public:
    ScopedTimeZone() = default;
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    void Set(const char* zone);

private:
    bool set_ = false;
    bool hadOld_ = false;
    std::string old_;
};

/// A file opened for reading and writing under a name no other process
/// takes, removed at scope exit; File() is null when none could be made.
/// (tmpfile() will not do: Windows' C runtime, Wine's at least, names its
/// files from the clock, and of two test processes starting together one
/// then gets none.)
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    FILE* File() const { return file_; }
    /// Everything written to it so far.
    std::string Text() const;

private:
    std::string path_;
    FILE* file_ = nullptr;
};

/// Collects what is written to a standard stream (stdout, stderr) until
/// Text() or scope exit; captures nothing (Text() empty) when no scratch
/// file can be had.
class CapturedOutput {
public:
    explicit CapturedOutput(FILE* stream);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string Text();

private:
    void Restore();
    FILE* stream_;
    ScratchFile scratch_;
    int saved_;
};

/// What ReportLastError prints on standard error for `code`, as the
/// programs print that code's message.
std::string MessageOf(DWORD code);

int FdOf(FILE* stream);
int DupFd(int fd);
int Dup2Fd(int from, int to);
int CloseFd(int fd);

}  // namespace test
