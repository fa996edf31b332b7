// Registration on a freedesktop.org desktop: the program becomes the handler of ".kvz" connection
// files (MIME type application/kvz) and of telnet, rlogin, tn3270 and tn5250 URLs, and the
// document server's class, programmatic identifier and type library go into the component
// model's class registry.
//
// Files written, all under $XDG_DATA_HOME (~/.local/share):
// * applications/norvane-jvqrun.desktop: the URL handler, "Exec=<absolute program> --helperapp %u";
// * applications/norvane-jvqrun-kvz.desktop: the connection-file handler, "--document %f";
// * mime/packages/norvane-kvz.xml: the MIME type with its "*.kvz" pattern (update-mime-database
//   rebuilds the cache).
// URL schemes become ours with "xdg-mime default"; the desktop database is refreshed when
// update-desktop-database exists.
//
// Registration adds our own entries and changes nothing that belongs to another program: it never
// deletes another program's ".kvz" type. Unregistration removes only our entries: a scheme whose
// default handler is another program's is left alone.
#pragma once

#include <string>
#include <vector>

namespace bv {

constexpr const char *kDesktopId = "norvane-jvqrun.desktop";
constexpr const char *kDocumentDesktopId = "norvane-jvqrun-kvz.desktop";
constexpr const char *kMimeType = "application/kvz";
constexpr const char *kFileTypeId = "Norvane.JVQRun.1";
constexpr const char *kFileTypeName = "Brelvon Web Connection";
constexpr const char *kServerClsid = "{61CA0A05-BD28-11D1-BF32-0080C86347E4}";
constexpr const char *kTypeLibId = "{1173055A-1904-4E08-B4E1-F1D226BA323E}";

std::string DataHome();
std::string ConfigHome();

// The desktop entries and the class registry's server entries for the program at `programPath`.
bool RegisterDesktopEntries(const std::string &programPath, const std::vector<std::string> &protocols);
bool RegisterServerClass(const std::string &programPath);
// Makes our entry the default handler of each listed protocol among the four; others are
// skipped. False when one that was tried failed.
bool SetUrlHelper(const std::vector<std::string> &protocols);
// Removes our entry as the handler of each listed protocol among the four, where it is ours.
bool UndoUrlHelper(const std::vector<std::string> &protocols);
// Registers (true) or removes (false) the MIME type and its class-registry entries.
bool RegisterMimeType(bool on);
// Removes the desktop entries and the class registry's server entries (ours only).
bool UnregisterServer();

// The text of the URL handler's desktop entry (tests read it).
// Its MimeType names the protocols among the four that the registration makes ours.
std::string DesktopEntryText(const std::string &programPath, const std::vector<std::string> &protocols);

}  // namespace bv
