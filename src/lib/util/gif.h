// GIF reader (every image a frame, with position, colour map, transparency, disposal and delay)
// and the animation of multi-frame pictures on window timer 44.
#pragma once

#include "platform/ui/window.h"
#include "util/picture.h"

constexpr int GIF_TABLE_SIZE = 4100;
constexpr UINT_PTR PIC_ANIMATION_TIMER = 44;

struct GifTableEntry {
  BYTE inUse, first, last;
  int prev;
};

struct GifReader {
  PicStream *stream = nullptr;
  int maxWidth = 0, maxHeight = 0, maxColours = 0, maxBits = 0;
  // The logical screen every frame is clipped to (from the screen descriptor; a file that gives
  // 0 there takes its first image's extent).
  int screenWidth = 0, screenHeight = 0;
  PictureColorMap *globalMap = nullptr;
  PictureColorMap *currentMap = nullptr;
  // Graphic-control values for the next image.
  int delay = 100, transparentFlag = 0, transparentIndex = 0, disposal = 0, userInput = 0;
  int loopCount = 0;
  bool haveLoopCount = false;
  // Current image: its full size drives the decoding; the frame keeps the part on the screen.
  PictureFrame *frame = nullptr;
  int imageWidth = 0, imageHeight = 0, interlaced = 0, pass = 0, row = 0, column = 0;
  bool frameHidden = false;  // the image lies wholly off the screen: nothing of it is kept
  // LZW state.
  GifTableEntry table[GIF_TABLE_SIZE] = {};
  int rootSize = 0, clearCode = 0, endCode = 0, nextFree = 0, codeSize = 0, growAt = 0;
  uint32_t bitBuffer = 0;
  int bitCount = 0, blockLeft = 0;
  bool dataEnded = false;
  std::vector<PictureFrame *> frames;
};

int PicReadGIF(PicStream *stream, Picture *picture);
int GifLoadFrames(GifReader *reader, Picture *picture);
int GIF_Read_Header(GifReader *reader, Picture *picture);
bool GifReadScreenDesc(GifReader *reader, Picture *picture);
bool GifReadImageDesc(GifReader *reader, Picture *picture);
void GifReadExtension(GifReader *reader);
void GifLzwDecode(GifReader *reader);
int GifNextCode(GifReader *reader);
void GifClearTable(GifReader *reader);
void GifInitTable(GifReader *reader, int rootSize);
void GifAddEntry(GifReader *reader, int prev, int byte);
void GifAdvanceFree(GifReader *reader);
void GIF_Send(GifReader *reader, int code);

// Animation. A null device context means the window's own.
void PicStartAnimation(HWND hwnd, HDC hdc, Picture *picture, int x, int y);
void PicNextFrame(HWND hwnd, HDC hdc, Picture *picture, int x, int y);
void PicSetFrame(HWND hwnd, Picture *picture, int frame);
void PicShowFrame(HWND hwnd, HDC hdc, Picture *picture, int frame, int x, int y);
