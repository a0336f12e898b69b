// Standard output written in blocks of whole lines.
#pragma once

#include <cstddef>

/// Collects text and hands it to standard output a block at a time, so that
/// even a stream without a buffer of its own (the Windows runtime's on a
/// console or NUL) takes a few large writes rather than one per character.
/// The bytes are the same as printing them one by one. The first write that
/// fails gives the system's message, once, and everything after it is
/// dropped.
class BlockOutput {
public:
    /// What the blocks hold: a report of more than this goes out in pieces.
    static const size_t kBlockSize = 32 * 1024;

    BlockOutput();

    /// Adds `length` bytes, writing the block out first when they do not
    /// fit (more than a block goes straight out). False once a write has
    /// failed.
    bool Add(const char* text, size_t length);
    /// Adds a zero-terminated text.
    bool Add(const char* text);
    /// Writes what is held, without flushing the stream: before a message on
    /// standard error that must come after the lines so far. False once a
    /// write has failed.
    bool Write();
    /// Writes what is held and flushes the stream: kExitOk, or
    /// kExitOutputFailed when this or an earlier write failed (its message
    /// given once).
    int Finish();

private:
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

    size_t used_;
    bool failed_;
    char block_[kBlockSize];
};
