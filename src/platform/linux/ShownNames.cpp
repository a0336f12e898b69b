// Which characters of a name are controls (Platform.h): C1 ones too, since a
// terminal acts on CSI, U+009B, as on ESC [, and a byte 0x80 to 0x9F outside
// a valid sequence, which a terminal not reading UTF-8 takes as one.
#include <climits>
#include <cstring>

#include "Platform.h"
#include "ShownNames.h"
#include "Utf8.h"

namespace platform {

size_t NameCharacter(const char* text, size_t length, bool* control) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (bytes[0] < 0x80) {
        *control = bytes[0] < 0x20 || bytes[0] == 0x7F;
        return 1;
    }
    int used;
    const int32_t c =
        DecodeUtf8(bytes, length < INT_MAX ? static_cast<int>(length) : INT_MAX, &used);
    *control = c < 0 ? bytes[0] <= 0x9F : c <= 0x9F;
    return static_cast<size_t>(used);
}

bool ShowControls(char* name) {
    const size_t length = std::strlen(name);
    // Most names are printable ASCII to their end, which needs no look.
    size_t shown = 0;
    while (shown < length && static_cast<unsigned char>(name[shown]) >= 0x20 &&
           static_cast<unsigned char>(name[shown]) < 0x7F) {
        ++shown;
    }
    bool replaced = false;
    for (size_t at = shown; at < length;) {
        bool control;
        const size_t taken = NameCharacter(name + at, length - at, &control);
        if (control) {
            name[shown++] = '?';
            replaced = true;
        } else {
            std::memmove(name + shown, name + at, taken);
            shown += taken;
        }
        at += taken;
    }
    name[shown] = '\0';
    return replaced;
}

}  // namespace platform
