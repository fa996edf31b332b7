/*
 * install() points the trace routes at static functions, which append to the single instance under
 * its mutex, whatever thread the trace comes from. Tests then read copies through the accessors.
 * Nothing here takes the debugger and message box sinks out again, so a test calls install() or
 * clear() first to drop what earlier ones left. FakeFrame stands apart from this and gathers its
 * texts and connection states under a mutex of its own.
 */
#pragma once
// Collects what the trace routes put out, for the tests of the sessions layer: the debugger and
// monitor routes, message boxes, and a main frame whose status bar and output window are texts.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "nqtrace.h"

class TraceCapture {
 public:
  // The sinks are plain functions without an object pointer, so they reach the collected texts
  // through this one instance, built on first use.
  static TraceCapture &get() {
    static TraceCapture c;
    return c;
  }
  void install() {
    setDebuggerSink(&TraceCapture::debugger);
    setMonitorSink(true);
    setMessageBoxSink(&TraceCapture::box);
    clear();
  }
  static void setMonitorSink(bool on) { setDebugMonitorSink(on ? &TraceCapture::monitor : nullptr); }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    debuggerText.clear();
    monitorText.clear();
    boxes.clear();
  }
  std::wstring debuggerOut() {
    std::lock_guard<std::mutex> g(m_);
    return debuggerText;
  }
  std::wstring monitorOut() {
    std::lock_guard<std::mutex> g(m_);
    return monitorText;
  }
  std::vector<std::wstring> boxesShown() {
    std::lock_guard<std::mutex> g(m_);
    return boxes;
  }
  // Exact, case-sensitive search in the debugger route only. The pieces are joined without a
  // separator, so a match may span two outputs.
  bool saw(const std::wstring &text) { return debuggerOut().find(text) != std::wstring::npos; }

 private:
  static void debugger(const std::wstring &t) {
    std::lock_guard<std::mutex> g(get().m_);
    get().debuggerText += t;
  }
  static void monitor(const std::wstring &t) {
    std::lock_guard<std::mutex> g(get().m_);
    get().monitorText += t;
  }
  static void box(const std::wstring &t) {
    std::lock_guard<std::mutex> g(get().m_);
    get().boxes.push_back(t);
  }
  std::mutex m_;
  std::wstring debuggerText, monitorText;
  std::vector<std::wstring> boxes;
};

class FakeFrame : public NqMainFrameBridge {
 public:
  void writeStatusBar(const std::wstring &t) override {
    std::lock_guard<std::mutex> g(m);
    status += t;
  }
  void writeOutputWindow(const std::wstring &t) override {
    std::lock_guard<std::mutex> g(m);
    output += t;
  }
  std::wstring languageString(int id) override { return id == 57345 ? L"Ready" : L""; }
  HMODULE languageModule() override { return nullptr; }
  void showConnectionState(int selector, bool connected) override {
    std::lock_guard<std::mutex> g(m);
    states.push_back({selector, connected});
  }
  std::mutex m;
  std::wstring status, output;
  std::vector<std::pair<int, bool>> states;
};

inline std::string slurpFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
