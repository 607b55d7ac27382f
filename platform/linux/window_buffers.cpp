// The window's buffers: shared memory from the compositor, the console font
// and its glyphs drawn into them, and the cells they show.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/hostclock.h"
#include "platform/linux/window_internal.h"
#include "platform/window.h"

// Turns the grid of character codes in w.cells into pixels in shared memory that the compositor
// reads. The drawing calls at the end change only w.cells and w.dirty; nothing reaches the screen
// until Commit calls AttachCells, which takes a free buffer, brings its pixels up to date and
// attaches it. ReadFont must have filled w.font first, since the scale, the origin and the glyphs
// come from it. A buffer is busy from its attach until the compositor's release event, and is not
// drawn into in between.
const char* const kDefaultConsoleFont = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";

namespace window {

namespace {

constexpr uint32_t kGrey = 0xFFAAAAAA;  // the VGA's light grey
constexpr uint32_t kBlack = 0xFF000000;

// Runs inside Pump's dispatch, which is how the loop in FreeBuffer comes to see a buffer turn
// free.
void BufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {BufferRelease};

void DestroyBuffers() {
  for (Buffer& b : w.buffers) {
    if (b.buffer != nullptr) wl_buffer_destroy(b.buffer);
    b = Buffer{};
  }
  if (w.pool != nullptr) wl_shm_pool_destroy(w.pool);
  if (w.poolData != nullptr) munmap(w.poolData, w.poolSize);
  w.pool = nullptr;
  w.poolData = nullptr;
}

// Buffers of the window's size, the font's scale and the area's origin. The
// largest whole scale that fits; at least 1.
bool MakeBuffers(int width, int height) {
  // Must come before w.poolSize changes below: the old mapping is unmapped with the old size.
  DestroyBuffers();
  w.width = width;
  w.height = height;
  w.stride = width * 4;
  const int areaWidth = kColumns * w.font.width;
  const int areaHeight = kRows * w.font.height;
  const int sx = width / areaWidth;
  const int sy = height / areaHeight;
  // For an area of 640 x 400 in a window of 1920 x 1080, sx is 3 and sy is 2, so the scale is 2
  // and the origin (320, 140).
  w.scale = sx < sy ? sx : sy;
  if (w.scale < 1) w.scale = 1;
  w.originX = (width - areaWidth * w.scale) / 2;
  w.originY = (height - areaHeight * w.scale) / 2;
  // A window smaller than the area would give a negative margin. The area then starts at the edge
  // and DrawCell clips what runs past the right and the bottom.
  if (w.originX < 0) w.originX = 0;
  if (w.originY < 0) w.originY = 0;
  const size_t one = static_cast<size_t>(w.stride) * static_cast<size_t>(height);
  w.poolSize = one * kBuffers;
  const int fd = memfd_create("wordrt-window", MFD_CLOEXEC);
  if (fd < 0) return false;
  // A new memfd has length 0, and touching mapped pages beyond its end would raise SIGBUS.
  if (ftruncate(fd, static_cast<off_t>(w.poolSize)) != 0) {
    close(fd);
    return false;
  }
  w.poolData = mmap(nullptr, w.poolSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (w.poolData == MAP_FAILED) {
    // MAP_FAILED is not null, so without this DestroyBuffers would try to unmap it.
    w.poolData = nullptr;
    close(fd);
    return false;
  }
  w.pool = wl_shm_create_pool(w.shm, fd, static_cast<int32_t>(w.poolSize));
  // The mapping holds the memory without the descriptor, and libwayland has made its own duplicate
  // for the request.
  close(fd);
  for (int i = 0; i < kBuffers; ++i) {
    Buffer& b = w.buffers[i];
    b.buffer = wl_shm_pool_create_buffer(w.pool, static_cast<int32_t>(one * static_cast<size_t>(i)), width, height,
                                         w.stride, WL_SHM_FORMAT_XRGB8888);
    b.pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(w.poolData) + one * static_cast<size_t>(i));
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  }
  return true;
}

// Each font pixel becomes a block of s by s pixels. Column and row count from 0. Only pixels are
// written; the caller keeps b.cells in step.
void DrawCell(Buffer& b, int column, int row, uint8_t code) {
  const int s = w.scale;
  const int x0 = w.originX + column * w.font.width * s;
  const int y0 = w.originY + row * w.font.height * s;
  const uint32_t* glyph = w.font.glyphs[code];
  const int rowPixels = w.stride / 4;
  for (int gy = 0; gy < w.font.height; ++gy) {
    const uint32_t bits = glyph[gy];
    for (int sy = 0; sy < s; ++sy) {
      const int y = y0 + gy * s + sy;
      // The lines go downwards, so once one is below the window the rest are too.
      if (y >= w.height) return;
      uint32_t* line = b.pixels + static_cast<size_t>(y) * static_cast<size_t>(rowPixels);
      for (int gx = 0; gx < w.font.width; ++gx) {
        // The leftmost pixel is the top bit: gx 0 tests bit 31, gx 7 tests bit 24.
        const uint32_t colour = (bits >> (31 - gx)) & 1 ? kGrey : kBlack;
        for (int sx = 0; sx < s; ++sx) {
          const int x = x0 + gx * s + sx;
          if (x < w.width) line[x] = colour;
        }
      }
    }
  }
}

// A buffer the compositor has released, waiting for one when all are in use
// (bounded). nullptr when none came back.
Buffer* FreeBuffer() {
  const int64_t until = HostClockNs() + kFeedbackWaitNs;
  for (;;) {
    for (Buffer& b : w.buffers)
      if (b.buffer != nullptr && !b.busy) return &b;
    // Tested after the buffers, so a free one is still returned when the time has just run out.
    if (w.lost || HostClockNs() > until) return nullptr;
    Pump(until - HostClockNs());
  }
}

}  // namespace

// Returns only with a usable w.font, since Refuse ends the program. gzread passes uncompressed
// files through, so a plain font file works too.
void ReadFont(const char* path) {
  static uint8_t bytes[1 << 20];
  char message[600];
  gzFile file = gzopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(message, sizeof message, "cannot read the console font %s (%s)", path, std::strerror(errno));
    Refuse(message);
  }
  const int n = gzread(file, bytes, sizeof bytes);
  // Saved because gzclose may change errno before the message is made.
  const int savedErrno = errno;
  gzclose(file);
  if (n < 0) {
    std::snprintf(message, sizeof message, "cannot read the console font %s (%s)", path, std::strerror(savedErrno));
    Refuse(message);
  }
  const char* why = "";
  if (!ParsePsfFont(bytes, static_cast<size_t>(n), w.font, why)) {
    std::snprintf(message, sizeof message, "cannot use the console font %s: %s", path, why);
    Refuse(message);
  }
}

bool AttachCells() {
  // The size the compositor configured, else the output's current mode, else 640 x 400.
  const int wantWidth = w.configWidth > 0 ? w.configWidth : (w.outputWidth > 0 ? w.outputWidth : 640);
  const int wantHeight = w.configHeight > 0 ? w.configHeight : (w.outputHeight > 0 ? w.outputHeight : 400);
  if (w.buffers[0].buffer == nullptr || wantWidth != w.width || wantHeight != w.height) {
    if (!MakeBuffers(wantWidth, wantHeight)) return false;
  }
  Buffer* b = FreeBuffer();
  // On false, Commit still commits but without new content, and w.dirty stays set.
  if (b == nullptr) return false;
  int first = kRows;
  int last = -1;
  // Nothing is assumed about the old pixels, so the margins are painted as well as the cells.
  // FeedbackDiscarded clears valid to force this.
  if (!b->valid) {
    for (int i = 0; i < w.width * w.height; ++i) b->pixels[i] = kBlack;
    std::memset(b->cells, 0, sizeof b->cells);
    for (int row = 0; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column) DrawCell(*b, column, row, w.cells[row][column]);
    std::memcpy(b->cells, w.cells, sizeof b->cells);
    b->valid = true;
    wl_surface_attach(w.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(w.surface, 0, 0, w.width, w.height);
  } else {
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        // Compared with this buffer's own copy, not the last frame: the buffers take turns, so
        // this one may be several frames behind.
        if (b->cells[row][column] == w.cells[row][column]) continue;
        DrawCell(*b, column, row, w.cells[row][column]);
        b->cells[row][column] = w.cells[row][column];
        if (row < first) first = row;
        last = row;
      }
    }
    wl_surface_attach(w.surface, b->buffer, 0, 0);
    if (last >= 0) {
      // Rows 3 to 5 of a font 16 high, at scale 2 and origin 140, give y 236 and a height of 96.
      const int y = w.originY + first * w.font.height * w.scale;
      wl_surface_damage_buffer(w.surface, 0, y, w.width, (last - first + 1) * w.font.height * w.scale);
    } else {
      wl_surface_damage_buffer(w.surface, 0, 0, 1, 1);  // the same cells: still a frame
    }
  }
  b->busy = true;
  return true;
}

}  // namespace window

using namespace window;

// Column and row count from 1. A run past the right edge is cut: at column 78 of 80, 5 codes
// become 3.
void WindowDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns || count <= 0) return;
  if (count > kColumns - column + 1) count = static_cast<int16_t>(kColumns - column + 1);
  std::memcpy(&w.cells[row - 1][column - 1], codes, static_cast<size_t>(count));
  // Stays set until a commit takes the cells; ShowLastFrame commits at exit if it is still set.
  w.dirty = true;
}

void WindowDrawAll(const uint8_t cells[25][80]) {
  std::memcpy(w.cells, cells, sizeof w.cells);
  w.dirty = true;
}

void WindowClear() {
  std::memset(w.cells, kBlank, sizeof w.cells);
  w.dirty = true;
}

