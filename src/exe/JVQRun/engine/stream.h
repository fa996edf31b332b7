// Script streams: stream objects with six operations over a C file or a growable memory buffer,
// the four standard streams, the text form of values, the script format language and the
// engine's own diagnostic output.
//
// A stream value's record holds a handle of the stream table (slot and generation), never an
// address: a handle whose stream has been closed finds nothing.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "exe/JVQRun/engine/value.h"

namespace jvq {

class Stream {
 public:
  virtual ~Stream() = default;               // destroy
  virtual int getc() = 0;                    // byte or -1
  virtual int putc(int byte) = 0;            // byte or -1
  virtual int puts(std::string_view text);   // 0 or a non-negative count
  virtual int rewind() { return -1; }        // 0, or -1 when not supported
  virtual const char *buffer() { return nullptr; }  // the text of a memory stream being written
};

// Receivers of the characters written to the process's standard output and standard error (the
// application collects them into trace lines). The default writes them to the C files.
using CharSink = void (*)(int ch);
void SetStdSinks(CharSink out, CharSink err);

class FileStream : public Stream {
 public:
  FileStream(FILE *f, bool owned) : file_(f), owned_(owned) {}
  ~FileStream() override;
  int getc() override;
  int putc(int byte) override;
  int puts(std::string_view text) override;
  FILE *file() const { return file_; }

 private:
  FILE *file_;
  bool owned_;
};

class MemStream : public Stream {
 public:
  static constexpr int READ = 1, WRITE = 2, ERR = 4;
  MemStream(const char *text, size_t size, bool write);
  ~MemStream() override;
  int getc() override;
  int putc(int byte) override;
  int rewind() override;
  const char *buffer() override;
  int flags() const { return flags_; }
  size_t size() const { return size_; }
  bool valid() const { return buf_ != nullptr || size_ == 0; }

 private:
  char *buf_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  long count_ = 0;
  int flags_ = 0;
};

Stream *OpenFileStream(FILE *f);
Stream *OpenFileByPath(const std::string &path, const char *mode);
// Mode 'r' or 'w' (first character); anything else gives none.
Stream *OpenMemStream(const char *text, size_t size, const char *mode);
const char *MemStreamBuffer(Stream *s);

// The stream table. Register takes ownership.
uint32_t StreamTableRegister(Stream *s);
Stream *StreamOf(uint32_t handle);
Stream *StreamOf(JVQValue v);
// Destroys the stream of the handle (the collector calls it for unreachable stream records).
void StreamTableRelease(uint32_t handle);
void StreamTableReset();

enum StdStream { STD_IN = 0, STD_OUT = 1, STD_ERR = 2, STD_MEM = 3 };
// Enters a global of kind 3 whose value is a new stream value; copies the value into the root.
void DefineStream(const char *name, Stream *s, JVQValue *root);
Stream *StdStreamOf(int which);

// Text form of a value.
void PrintValue(Stream *s, bool quoted, JVQValue v);
std::string ValueText(JVQValue v, bool quoted = false);

// The script format language. Values are read from stack cell `index` downward.
int jvq_format(std::string &out, const char *format, int index);

int EngineVFormat(std::string *out, const char *format, va_list args, Stream *s);
void EnginePrint(Stream *s, const char *format, ...);
void EngineError(const char *format, ...);
void EngineErrorText(std::string_view text);
void EngineMessage(int id, ...);
void EngineMessageV(int id, va_list args);

// Output natives.
void NativePrint(int argc);
void NativePrintln(int argc);
void NativePrintf(int argc);
void NativeSprintf(int argc);

}  // namespace jvq
