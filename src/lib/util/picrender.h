// Turning picture frames into device bitmaps and drawing them (transparency, icon masks, GIF
// disposal, the disabled look), and the colour work for palette displays: packing, expanding,
// dithering to the fixed 256-colour palette, reducing to 8 colours and scaling.
#pragma once

#include "util/picture.h"

HBITMAP PicRealize(HDC hdc, Picture *picture);
void PicDraw(HDC hdc, Picture *picture, int x, int y);
void PicDrawTransparent(HDC hdc, HBITMAP bitmap, int x, int y, int width, int height, PictureFrame *mask);
HBITMAP PicFrameToBitmap(HDC hdc, PictureFrame *frame);
void PicSetTransparentFromPixel(Picture *picture, int x, int y);
void PicPackPixels(PictureFrame *frame);
void PicExpandTo8Bit(Picture *picture, PictureFrame *frame);
void PicExpandToRGB(Picture *picture, PictureFrame *frame);
void PicDither(Picture *picture, PictureFrame *frame);
// Dithers a 24-bit frame into `buffer` (rows of PicRowSize(width, 8) bytes, in the frame's row
// order); the frame is unchanged. False for a frame that is not 24-bit.
bool PicDitherToBuffer(const PictureFrame *frame, BYTE *buffer);
// One row: `row` and `next` hold width x 3 components (red, green, blue) of this row and the one
// after it; the row's palette indices go to `out`, its error is spread right and into `next`.
void PicDitherRow(const PictureFrame *frame, int *row, int *next, BYTE *out);
void PicReduceColors(Picture *picture, PictureFrame *frame);
void PicScaleFrame(Picture *picture, PictureFrame *frame, int width, int height);
void PicScale(Picture *picture, int width, int height);
int DisplayBitsPerPixel();

// Colour of a frame's pixel (x from the left, y from the top).
COLORREF PicFramePixel(const PictureFrame *frame, int x, int y);
// How often the screen palette was rebuilt for a new colour map (the palette is kept otherwise).
int PicPaletteBuilds();
