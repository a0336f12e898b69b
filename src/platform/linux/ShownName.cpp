/*
 * Masks control bytes in place, keeping the name's length.
 */
#include "ShownName.h"

namespace platform {

bool ShowControlsAsQuestionMarks(char* name) {
    bool replaced = false;
    for (; *name != '\0'; ++name) {
        // Where char is signed, 0xC3 would be negative, so below 0x20.
        const unsigned char c = static_cast<unsigned char>(*name);
        if (c < 0x20 || c == 0x7F) {
            *name = '?';
            replaced = true;
        }
    }
    return replaced;
}

}  // namespace platform
