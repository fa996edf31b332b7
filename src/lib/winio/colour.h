// Colour reduction and grey conversion of picture frames.
#pragma once

#include <cstdint>
#include <vector>

#include "util/picture.h"

extern "C" {
// Reduces a 24-bit frame to at most n colours by median cut: 8-bit rows of palette indexes and a
// 256-entry colour map (entries past the colours found stay black). 0 for any other frame.
int PicReduceMedianCut(Picture *picture, PictureFrame *frame, int n);
// Turns a frame to grey: a colour map's entries (all but the see-through one), or a 24-bit
// frame's pixels (which become 8-bit indexes into a ramp of 256 greys). 0 when memory runs out.
int PicToGrey(Picture *picture, PictureFrame *frame);
}

namespace winio {
// The palette that median cut finds for a histogram of 2^18 cells (six bits per channel, red
// most significant), darkest first and stretched so that its largest channel is 255; with
// boxOfCell, the palette index of every cell that a box covers (-1 for the others).
std::vector<PictureRGB> medianCutPalette(const std::vector<uint32_t> &histogram, int n, std::vector<int> *boxOfCell);
}  // namespace winio
