// Runs a program with its standard streams on pipes (standard output on a
// pseudo-terminal on request) and collects what it writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class ChildProcess {
public:
    /// Starts the program with one argument; Ok() tells whether it runs. In a cross build the
    /// program runs through the build's emulator (DIGLIST_CHILD_EMULATOR, words separated by
    /// spaces), since the system cannot start it itself.
    ChildProcess(const std::string& program, const std::string& argument, bool terminal = false) {
        // The command line is made before the fork: the child only calls exec.
        std::vector<std::string> words = EmulatorWords();
        const bool emulated = !words.empty();
        words.push_back(program);
        words.push_back(argument);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        // The emulator is a program of the building machine: a library preloaded into the
        // emulated programs is not for it, and it hands its own settings (QEMU_SET_ENV) on to
        // the program it runs.
        std::vector<char*> envp;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (!emulated || std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) {
                envp.push_back(*variable);
            }
        }
        envp.push_back(nullptr);

        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        int childOut = -1;
        if (terminal) {
            out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) {
                return;
            }
            childOut = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios raw;
            if (childOut < 0 || tcgetattr(childOut, &raw) != 0) {
                return;
            }
            cfmakeraw(&raw);  // no line discipline of its own between us
            tcsetattr(childOut, TCSANOW, &raw);
        } else {
            if (pipe2(out, O_CLOEXEC) != 0) {
                return;
            }
            childOut = out[1];
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(childOut, STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(childOut);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        error_ = err[0];
    }

    ~ChildProcess() {
        CloseInput();
        CloseOutput();
        if (error_ >= 0) {
            close(error_);
        }
        Wait();
    }

    bool Ok() const { return pid_ > 0; }

    void Send(char byte) {
        if (input_ >= 0 && write(input_, &byte, 1) != 1) {
            CloseInput();
        }
    }
    void CloseInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    void CloseOutput() {
        if (output_ >= 0) {
            close(output_);
            output_ = -1;
        }
    }

    /// Reads standard error until it holds the text, ends, or stays silent
    /// for ten seconds (so that a wrong text fails the test, not hangs it).
    std::string ErrorUntil(const std::string& text) {
        pollfd ready = {error_, POLLIN, 0};
        while (errorText_.find(text) == std::string::npos && poll(&ready, 1, 10000) == 1 &&
               ReadSome(error_, &errorText_)) {
        }
        return errorText_;
    }

    /// What standard output holds right now, without waiting.
    std::string OutputSoFar() {
        pollfd ready = {output_, POLLIN, 0};
        while (output_ >= 0 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 &&
               ReadSome(output_, &outputText_)) {
        }
        return outputText_;
    }

    /// Reads both streams to their end and waits for the exit; the status.
    int Finish(std::string* output, std::string* error) {
        while (output_ >= 0 && ReadSome(output_, &outputText_)) {
        }
        while (error_ >= 0 && ReadSome(error_, &errorText_)) {
        }
        *output = outputText_;
        *error = errorText_;
        return Wait();
    }

private:
    static std::vector<std::string> EmulatorWords() {
        std::vector<std::string> words;
        const std::string line = DIGLIST_CHILD_EMULATOR;
        size_t start = 0;
        while (start < line.size()) {
            const size_t end = std::min(line.find(' ', start), line.size());
            if (end > start) {
                words.push_back(line.substr(start, end - start));
            }
            start = end + 1;
        }
        return words;
    }

    static bool ReadSome(int fd, std::string* into) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                into->append(buffer, static_cast<size_t>(got));
                return true;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;  // the end, or EIO once a terminal's last writer has gone
        }
    }

    int Wait() {
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = status;
        }
        return status_;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputText_;
    std::string errorText_;
};
