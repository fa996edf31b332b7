#include "exe/JVQRun/basic/macro_file.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace bv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// After leading blanks and tabs the line begins with "sub " in any letter case.
bool beginsRoutine(std::string_view line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line.size() - i < 4) return false;
  static constexpr char kSub[] = "sub ";
  for (size_t k = 0; k < 4; ++k)
    if (std::tolower(static_cast<unsigned char>(line[i + k])) != kSub[k]) return false;
  return true;
}

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  text.swap(out);
}

}  // namespace

bool IsConvertedMacroPath(std::string_view path) {
  size_t dot = path.find('.');
  return dot != std::string_view::npos && path.substr(dot) == ".mac";
}

std::vector<std::string_view> MacroFileLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = next;
  }
  // The mark comes off the first line, not the file: a ".mac" file that starts with it still
  // finds its source marker, and a plain file keeps its first line.
  if (!lines.empty() && lines[0].substr(0, kBom.size()) == kBom) lines[0].remove_prefix(kBom.size());
  return lines;
}

std::string ConvertMacLines(const std::vector<std::string_view> &lines) {
  std::string module, body;
  bool source = false, routine = false, declared = false;
  for (std::string_view line : lines) {
    if (!source) {
      if (line == kMacSourceMarker) source = true;
      continue;
    }
    if (line == "OPTION EXPLICIT") {
      module.append(line).append("\r\n\r\n");
      continue;
    }
    if (!routine && !beginsRoutine(line)) {
      if (line.find("autECLSession.SetConnectionByName") != std::string_view::npos)
        body.append("\tSet autECLSession = CreateObject(\"Norvane.autECLSession\")\r\n\tautECLSession.SelectActiveSession()");
      else
        body.append("\t").append(line);
      body.append("\r\n");
      continue;
    }
    routine = true;
    if (!declared) {
      module.append("Dim autECLSession As Object\r\n\r\n");
      declared = true;
    }
    module.append(line).append("\r\n");
  }
  module.append("\r\nSub Main\r\n").append(body).append("End Sub");
  return module;
}

std::string PlainMacroText(const std::vector<std::string_view> &lines) {
  std::string text;
  for (std::string_view line : lines) text.append(line).append("\r\n");
  replaceAll(text, kForeignProgId, kOwnProgId);
  return text;
}

std::string BuildMacroText(std::string_view bytes, bool converted) {
  std::vector<std::string_view> lines = MacroFileLines(bytes);
  return converted ? ConvertMacLines(lines) : PlainMacroText(lines);
}

MacroFileRead ReadMacroFile(const std::string &path, std::string &bytes) {
  bytes.clear();
  std::error_code ec;
  // Only a regular file: a pipe or a device would block or never end.
  if (!std::filesystem::is_regular_file(path, ec)) return MacroFileRead::NotOpened;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return MacroFileRead::NotOpened;
  if (size > kMaxMacroFileBytes) return MacroFileRead::TooLarge;
  std::ifstream in(path, std::ios::binary);
  if (!in) return MacroFileRead::NotOpened;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    size_t n = static_cast<size_t>(in.gcount());
    // The file may grow while it is read: the bound holds for what is read, too.
    if (bytes.size() + n > kMaxMacroFileBytes) {
      bytes.clear();
      return MacroFileRead::TooLarge;
    }
    bytes.append(buf, n);
  }
  if (in.bad()) {
    bytes.clear();
    return MacroFileRead::NotOpened;
  }
  return MacroFileRead::Ok;
}

}  // namespace bv
