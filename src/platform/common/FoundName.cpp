// What both platform layers' found names do alike: hold their search's
// directory by a counted reference. Each layer builds this file with its own
// Platform.h and SearchDirectory.h.
#include "Platform.h"
#include "SearchDirectory.h"

namespace platform {

void FoundName::Hold(SearchDirectory* other) noexcept {
    if (other == directory) {
        return;
    }
    if (other != nullptr) {
        other->AddRef();
    }
    if (directory != nullptr) {
        directory->Release();
    }
    directory = other;
}

}  // namespace platform
