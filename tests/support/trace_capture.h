#pragma once
// Routes the trace to a file of this test process for the life of the object; text() answers
// what was written. The route and mask in force before come back at the end.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "util/trace.h"

namespace zeltest {

class TraceCapture {
 public:
  TraceCapture(const std::string &name, int mask) {
    path_ = "/tmp/" + name + "-trace-" + std::to_string(getpid()) + ".log";
    std::remove(path_.c_str());
    TraceSetFile(path_.c_str());
    oldRoute_ = TraceSetRoute(TRACE_ROUTE_FILE);
    oldMask_ = TraceSetMask(mask);
  }
  ~TraceCapture() {
    TraceSetRoute(oldRoute_);
    TraceSetMask(oldMask_);
    TraceCloseFile();
    std::remove(path_.c_str());
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;
  std::string text() {
    TraceCloseFile();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
  int oldRoute_, oldMask_;
};

}  // namespace zeltest
