// The window's layer of shaped words (-utf8): the words of a trial shaped
// with the run's font, their glyphs rendered once into an atlas, and a short
// list of what stands on the trial's rows (words or some of their letters,
// dot rows, blanks, masks), painted over the cells into every buffer that
// has not shown the list's latest version. Internal to the window.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/screen.h"

// At WindowOpen: the font the run names, checked by opening it. False with
// why (one line) when it is missing or no font.
bool WindowTextOpen(const ShapedTextChoice& choice, char* why, size_t whySize);
bool WindowTextActive();
// When the window's size is known or changes: the font at its size (a size
// in degrees needs the width), the centre, the rows' baselines. False with
// why when the font cannot be had at that size.
bool WindowTextSetSize(int width, int height, char* why, size_t whySize);

// The pixel rows the layer may paint, [top, bottom); empty when nothing
// stands on it and nothing has to be taken away.
void WindowTextBand(int& top, int& bottom);
// Changes with every change of the list.
uint32_t WindowTextVersion();
// A buffer brought up to the list, in two steps with the cells between
// them: the band (what stands now, and what stood when last painted)
// black, its rows given in top and bottom; then, once the cells on those
// rows are drawn again, the list over them, in order. pixels: XRGB8888,
// stridePixels a row. Allocate nothing.
void WindowTextBeginPaint(uint32_t* pixels, int width, int height, int stridePixels, int& top, int& bottom);
void WindowTextFinishPaint(uint32_t* pixels, int width, int height, int stridePixels);
// The list emptied (the screen cleared).
void WindowTextClear();
