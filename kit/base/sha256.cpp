// SHA-256, written out from FIPS 180-4: small, and the run log needs nothing more.
#include "kit/base/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kit/base/file.h"

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into state. The result depends on the state left by the blocks before,
// so blocks must come in the order of the message.
void Compress(uint32_t state[8], const unsigned char block[64]) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) {
    // Words are read most significant byte first, whatever the machine's own byte order: 61 62 63
    // 80 becomes 0x61626380.
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
           static_cast<uint32_t>(block[4 * t + 2]) << 8 | static_cast<uint32_t>(block[4 * t + 3]);
  }
  // The other 48 words are each built from four earlier ones, so this loop must run upwards. The
  // sums wrap modulo 2^32, which the algorithm relies on and uint32_t gives.
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds' result is added to the old state, not put in its place; this chains each block to
  // those before it.
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

}  // namespace

namespace {

// The hash fed in pieces: 64-byte blocks compressed as they fill.
struct Sha256Stream {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Only the first pendingSize bytes mean anything, and between calls of Add pendingSize stays
  // below 64.
  unsigned char pending[64];
  size_t pendingSize = 0;
  uint64_t total = 0;

  void Add(const char* bytes, size_t size) {
    total += size;
    while (size > 0) {
      // Whole blocks are compressed straight from the caller's memory, but only when nothing is
      // pending, or bytes would be hashed out of order. With 60 bytes pending, an Add of 100 fills
      // the block with 4, compresses 64 directly and leaves 32 pending.
      if (pendingSize == 0 && size >= 64) {
        Compress(state, reinterpret_cast<const unsigned char*>(bytes));
        bytes += 64;
        size -= 64;
        continue;
      }
      size_t n = std::min(size, 64 - pendingSize);
      std::memcpy(pending + pendingSize, bytes, n);
      pendingSize += n;
      bytes += n;
      size -= n;
      if (pendingSize == 64) {
        Compress(state, pending);
        pendingSize = 0;
      }
    }
  }

  std::string Hex() {
    // Taken before the padding, since Add counts the padding bytes in total too. Hex changes the
    // state as it pads, so it is called once, after the last Add.
    const uint64_t bits = total * 8;
    const char one = static_cast<char>(0x80), zero = '\0';
    // A 0x80 byte, then zeros until 8 bytes are free in the block for the length. For 3 bytes that
    // is 52 zeros and one block; for 56 bytes the zeros run over the block's end and a second one
    // is compressed.
    Add(&one, 1);
    while (pendingSize != 56) Add(&zero, 1);
    char length[8];
    // The length in bits goes in most significant byte first, like the words; adding it fills the
    // block, so nothing stays pending.
    for (int k = 0; k < 8; ++k) length[k] = static_cast<char>((bits >> (56 - 8 * k)) & 0xFF);
    Add(length, 8);
    char hex[65];
    // Each call writes 8 digits and a terminating zero, which the next call overwrites; the last
    // zero takes the 65th byte.
    for (int k = 0; k < 8; ++k) std::snprintf(hex + 8 * k, 9, "%08x", state[k]);
    return std::string(hex, 64);
  }
};

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  Sha256Stream hash;
  hash.Add(bytes.data(), bytes.size());
  return hash.Hex();
}

std::string Sha256OfFile(const std::string& path, std::string* why) {
  // A link is followed (the wordrt a PATH names is often one), but only a
  // regular file is read: a device would never end.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the check below
  // can refuse it. fstat asks about the opened file itself, so a change of the name in between
  // does not matter.
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why != nullptr) *why = fd < 0 ? std::strerror(errno) : "is not a regular file (a device, a pipe or a folder)";
    if (fd >= 0) close(fd);
    return "";
  }
  Sha256Stream hash;
  // A multiple of 64, so full reads are compressed without a copy through pending.
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why != nullptr) *why = std::strerror(errno);
      close(fd);
      return "";
    }
    if (n == 0) break;
    hash.Add(block, static_cast<size_t>(n));
  }
  close(fd);
  return hash.Hex();
}

std::string Sha256OfPulledFile(const std::string& path, uint64_t most, std::string* why) {
  Sha256Stream hash;
  std::string reason;
  // Blocks may already have been hashed when the read fails, for instance when the file grows past
  // most; the partial hash is then dropped and "" returned.
  if (!ReadPulledFileInBlocks(path, most, [&](const char* block, size_t size) { hash.Add(block, size); }, reason)) {
    if (why != nullptr) *why = reason;
    return "";
  }
  return hash.Hex();
}
