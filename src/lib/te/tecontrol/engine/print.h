// Printing and capture: the six printer slots and their state machine, the capture stream, and
// unique file names for both.
#pragma once

#include "te/tecontrol/engine/session.h"

// The device-mode fields of a page setup that scripts read and write as text (with the widths
// of the printer driver's record: orientation, paper size, paper length and default source are
// 16-bit, the field after the paper length is 32-bit).
struct TEDevMode {
  int16_t dmOrientation = 0;
  int16_t dmPaperSize = 0;
  int16_t dmPaperLength = 0;
  int32_t dmPelsHeight = 0;
  int16_t dmDefaultSource = 0;
};

// Page-setup record of a printer slot: the printer's device name, the margins (in the units
// that `flags` names, PSD_INHUNDREDTHSOFMILLIMETERS or thousandths of inches) and the device
// mode, as the page-setup dialog edits them.
struct TEPageSetup {
  std::u16string deviceName;
  RECT margins{0, 0, 0, 0};
  int flags = 0;
  TEDevMode devMode;
};

constexpr int PRINT_CLOSE = 0, PRINT_STOP = 1, PRINT_START = 4, PRINT_FORCED_STOP = 16;
constexpr int CAPTURE_OFF = 0, CAPTURE_HOLD = 1, CAPTURE_ON = 2;

int setprint(TESession *s, int request);
int tprint(TESession *s, int byte);
int setcapt(TESession *s, int request);
int capture(TESession *s, int byte);
FILE *cpopen(TESession *s, std::string &templ, int type, int printer);
int cpclose(TESession *s, FILE *file, int type, int printer);
int pmopen(TESession *s);
// Ends the current slot's Windows job, of the printer (1) or the capture (0); a job the spooler
// did not take is reported (1130) unless `report` is false (its failure was told already).
int pmclose(TESession *s, int printer = 1, bool report = true);
const char *getCaptureName(int which);
TEPageSetup *PageSetup(TESession *s);
TEPageSetup *PageSetupEx(TESession *s, HWND owner);
TEPageSetup *TEGetPageSetup(TESession *s, int slot, int create);
void TESetPageSetup(TESession *s, int slot, TEPageSetup *record);
void TESetCurrentPageSetup(TESession *s, TEPageSetup *record);
TEPageSetup *TENewPageSetup();
void TEFreePageSetup(TEPageSetup *record);
const std::u16string &TEGetPrinterName(TESession *s);
void TESelectPrinter(TESession *s, int slot);
int TESetPrintState(TESession *s, int bits);
bool TEAuxPortConfigured(TESession *s);
int TEAuxPrintData(TESession *s, const char *bytes, int length);
void TEAuxPrintByte(TESession *s, int byte);
// The bytes that stand for a cell's character in printed and captured text: the host byte of
// its code, or the UTF-8 form of its character where the character set has no code for it
// (cells that hold only Unicode). Returns the count written to out (at most 4).
int TECellBytes(TESession *s, TECell cell, char *out);
// Expands the "#" runs of templ with the first free number (digits wide), creates the file and
// returns its path; "" on error. templ receives the name.
std::string MakeUniqueFile(std::string &templ, int digits);
