// The bytes of the public collision files, from the include that the build generates.
#include "CollisionFiles.h"

#include <iterator>

namespace {

#include "CollisionFiles.inc"

}  // namespace

const CollisionFile* CollisionFiles(size_t* count) {
    *count = std::size(kCollisionFiles);
    return kCollisionFiles;
}
