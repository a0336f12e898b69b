// The bytes a text-mode stream would write, as the wide text a console shows.
#pragma once

#include <cstddef>

#include "Platform.h"

namespace platform {

/// Turns bytes in a code page into a console's wide text, a write at a
/// time: each line feed as CR LF, as text mode writes it, the rest read in
/// the code page. A character whose bytes two writes share (a block may end
/// after a lead byte) is held back and converted whole with the next write;
/// what is still held when the program ends is never shown.
class ConsoleText {
public:
    /// Takes a piece of wide text: false when it could not, the last error
    /// saying why.
    using Sink = bool (*)(void* context, const wchar_t* text, DWORD length);

    explicit ConsoleText(UINT codePage);

    /// Converts `size` bytes and hands the text to `sink` in pieces: false
    /// when the conversion or the sink failed, the last error saying why.
    bool Write(const char* data, size_t size, Sink sink, void* context);

    /// Bytes converted a piece at a time, before their line feeds double.
    static const size_t kPiece = 4096;

private:
    /// How many of the `size` bytes at `text` end on a whole character.
    size_t WholeCharacters(const char* text, size_t size) const;

    UINT codePage_;
    bool singleByte_;
    /// The start of a character cut off at the end of the last write.
    char held_[4];
    size_t heldSize_;
};

}  // namespace platform
