// The order of file names: byte by byte as unsigned, with only the letters
// A to Z folded to lower case, no locale or code page involved. The record
// list sorts by it, the help switches and the Linux layer's wildcard matcher
// fold letters the same way.
#pragma once

/// The byte with "A" to "Z" folded to "a" to "z"; every other byte as it is.
constexpr unsigned FoldCapital(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
