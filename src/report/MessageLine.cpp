/*
 * Gathers a message's pieces in a fixed buffer and writes them to one stream together, when the
 * buffer is full and more text comes, on Say, or at the latest on destruction.
 */
#include "MessageLine.h"

#include <cstring>

#include "Platform.h"
#include "StreamWriter.h"

MessageLine::MessageLine(std::FILE* stream) : stream_(stream), used_(0) {}

MessageLine::~MessageLine() { Say(); }

MessageLine& MessageLine::Add(const char* text) { return Add(text, std::strlen(text)); }

MessageLine& MessageLine::Add(const char* text, size_t length) {
    while (length > 0) {
        // Emptying a full buffer first leaves `room` above zero, so each pass copies at least one
        // byte and the loop ends.
        if (used_ == sizeof text_) {
            Say();
        }
        const size_t room = sizeof text_ - used_;
        const size_t piece = length < room ? length : room;
        std::memcpy(text_ + used_, text, piece);
        used_ += piece;
        text += piece;
        length -= piece;
    }
    return *this;
}

// A tab in a name, byte 0x09, goes out as '?': "a\tb" shows as "a?b".
MessageLine& MessageLine::AddShown(const char* text) {
    for (size_t length = std::strlen(text); length > 0;) {
        bool control;
        const size_t bytes = platform::NameCharacter(text, length, &control);
        Add(control ? "?" : text, control ? 1 : bytes);
        text += bytes;
        length -= bytes;
    }
    return *this;
}

MessageLine& MessageLine::AddNumber(long value) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%ld", value);
    return Add(digits, length > 0 ? static_cast<size_t>(length) : 0);
}

void MessageLine::Say() {
    if (used_ == 0) {
        return;
    }
    if (stream_ == stderr) {
        StreamWriter::WriteError(text_, used_);
    } else {
        std::fwrite(text_, 1, used_, stream_);
    }
    // Emptied, so the destructor's Say does not write the same text twice.
    used_ = 0;
}
