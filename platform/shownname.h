// A name (a file's, a subject's) shown in a one-line message so that no byte
// of it can steer the terminal: printable ASCII and valid UTF-8 as they are,
// every other byte (the C0 controls, DEL, the C1 controls, a byte that is not
// part of valid UTF-8) as \xHH. Pure; used by the runner's stops and by the
// kit's messages alike.
#pragma once
#include <cstddef>

// Writes the shown form of name[0..length) into out, which needs 4 * length
// + 1 bytes, NUL-ended; returns its length. A NUL in name is shown as \x00.
size_t ShowName(const unsigned char* name, size_t length, char* out);
