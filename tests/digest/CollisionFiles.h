// The public SHA-1 collision files (collisions/README.md), compiled into the tests.
#pragma once

#include <cstddef>

/// One of the files: its name, its bytes and whether it carries a collision attack.
struct CollisionFile {
    const char* name;
    const unsigned char* data;
    size_t size;
    bool attack;
};

const CollisionFile* CollisionFiles(size_t* count);
