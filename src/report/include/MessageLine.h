// A message on standard error, put together before it is written.
#pragma once

#include <cstddef>
#include <cstdio>

/// Collects a message's parts and writes them as one piece: to standard
/// error through the platform's error output (which a console shows in the
/// user's letters), or to another stream as its bytes. A message longer
/// than the buffer goes out in several pieces, the same bytes.
class MessageLine {
public:
    explicit MessageLine(std::FILE* stream = stderr);
    ~MessageLine();

    MessageLine& Add(const char* text);
    MessageLine& Add(const char* text, size_t length);
    /// The text as a report shows a name: '?' for each byte that is not
    /// shown as it is.
    MessageLine& AddShown(const char* text);
    MessageLine& AddNumber(long value);
    /// Writes what is held; the destructor does it too.
    void Say();

private:
    MessageLine(const MessageLine&) = delete;
    MessageLine& operator=(const MessageLine&) = delete;

    std::FILE* stream_;
    size_t used_;
    char text_[1024];
};
