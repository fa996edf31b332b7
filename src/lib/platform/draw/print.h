// Printers: the printer list and default printer (from CUPS), raw print jobs sent unchanged to a
// queue, and drawn print jobs whose pages are drawn on a printer device context, rendered to PDF
// and submitted. A file-backed printer writes its jobs into a folder instead (tests, "print to
// file").
#pragma once

#include <string>
#include <vector>

#include "platform/draw/gdi.h"

typedef struct PrinterHandle *HANDLE_PRINTER;

struct DOC_INFO_1W {
  LPWSTR pDocName, pOutputFile, pDatatype;
};
struct DOC_INFO_1A {
  LPSTR pDocName, pOutputFile, pDatatype;
};

// Page-setup record of the print dialogs: PSD_INHUNDREDTHSOFMILLIMETERS in Flags says the margins
// are in hundredths of millimetres, else they are in thousandths of inches.
constexpr DWORD PSD_INTHOUSANDTHSOFINCHES = 0x4;
constexpr DWORD PSD_INHUNDREDTHSOFMILLIMETERS = 0x8;
// The page-setup dialog (platform/ui/commdlg.h) also reads the fields after the margins: its
// owner, the device-names block of the printer, and the program's template and hook.
struct HWND__;
struct PAGESETUPDLGW {
  DWORD lStructSize;
  DWORD Flags;
  POINT ptPaperSize;
  RECT rtMinMargin;
  RECT rtMargin;
  HWND__ *hwndOwner = nullptr;
  void *hDevMode = nullptr;
  void *hDevNames = nullptr;  // a movable memory block (DEVNAMES)
  void *hInstance = nullptr;
  LPARAM lCustData = 0;
  UINT_PTR (*lpfnPageSetupHook)(HWND__ *, UINT, WPARAM, LPARAM) = nullptr;
  const char *lpPageSetupTemplateName = nullptr;
};

// Device-names block of the print dialogs: offsets of the driver, device and port names.
struct DEVNAMES {
  WORD wDriverOffset, wDeviceOffset, wOutputOffset, wDefault;
};

// Raw jobs: bytes go to the queue unchanged.
BOOL OpenPrinterW(LPCWSTR name, HANDLE_PRINTER *printer, const void *defaults);
BOOL OpenPrinterA(LPCSTR name, HANDLE_PRINTER *printer, const void *defaults);
BOOL ClosePrinter(HANDLE_PRINTER printer);
DWORD StartDocPrinterW(HANDLE_PRINTER printer, DWORD level, const DOC_INFO_1W *doc);
DWORD StartDocPrinterA(HANDLE_PRINTER printer, DWORD level, const DOC_INFO_1A *doc);
BOOL StartPagePrinter(HANDLE_PRINTER printer);
BOOL WritePrinter(HANDLE_PRINTER printer, const void *data, DWORD size, DWORD *written);
BOOL EndPagePrinter(HANDLE_PRINTER printer);
BOOL EndDocPrinter(HANDLE_PRINTER printer);
BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD *size);

namespace plat {

// Geometry of a printer's page in device pixels.
struct PageGeometry {
  int width = 2480;  // A4 at 300 dpi
  int height = 3508;
  int dpi = 300;
};

// Printer names: the CUPS destinations, then the file printers. The default is the CUPS default,
// else the first file printer, else empty.
std::vector<std::string> printerNames();
std::string defaultPrinter();

// A printer whose jobs are written into `folder`: a drawn job as "<n>.pdf", a raw job as "<n>.prn"
// (n counts jobs from 1). Replaces a file printer of the same name.
void addFilePrinter(const std::string &name, const std::string &folder, PageGeometry page = {});
void removeFilePrinter(const std::string &name);
// Documents a file printer has written whole, oldest first (a document still being written, or
// one that failed or was aborted, is not among them).
std::vector<std::string> filePrinterOutputs(const std::string &name);
// Page geometry used for CUPS printers' drawn jobs.
void setCupsPageGeometry(PageGeometry page);

// A device context of the printer with its page turned to landscape (width and height of the
// page swapped) or kept upright; null as CreateDC gives it for an unknown printer.
HDC createPrinterDC(const std::string &printer, bool landscape);

// Text of the last failure of a print call on this thread (CUPS message or file error).
std::string lastPrintError();

}  // namespace plat
