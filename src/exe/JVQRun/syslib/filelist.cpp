// File-name options, wildcard matching and the file-list expansion.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "exe/JVQRun/syslib/sysutil.h"

namespace jvqsys {

namespace {

int lowerAscii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

struct OptionLetter {
  char letter;
  int bit;
};
constexpr OptionLetter kOptions[] = {
    {'A', FOPT_A}, {'O', FOPT_O}, {'F', FOPT_F}, {'B', FOPT_B}, {'M', FOPT_M}, {'S', FOPT_S}, {'Q', FOPT_Q},
    {'X', FOPT_X}, {'T', FOPT_T}, {'C', FOPT_C}, {'U', FOPT_U}, {'Z', FOPT_Z}, {'I', FOPT_I}, {'R', FOPT_R},
};

// One "{set}" at p (p points at "{"): whether c is in it; `end` receives the position after "}".
// False with end = npos when the set has no closing brace.
bool inSet(std::string_view pat, size_t p, char c, size_t &end) {
  size_t close = pat.find('}', p + 1);
  if (close == std::string_view::npos) {
    end = std::string_view::npos;
    return false;
  }
  end = close + 1;
  for (size_t i = p + 1; i < close; ++i) {
    // A "-" forms a range only with a character on both sides: "{a-c}" takes a, b and c, while in
    // "{a-}" the "-" stands for itself. Sets compare exact bytes, without the case folding that
    // WildMatch applies outside them.
    if (i + 2 < close && pat[i + 1] == '-') {
      unsigned char lo = static_cast<unsigned char>(pat[i]), hi = static_cast<unsigned char>(pat[i + 2]);
      unsigned char v = static_cast<unsigned char>(c);
      if (v >= lo && v <= hi) return true;
      i += 2;
    } else if (pat[i] == c) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The closing brace marks a set, so a name with only an open brace is taken literally and not
// expanded.
bool HasWildcard(std::string_view name) { return name.find_first_of("*?}") != std::string_view::npos; }

// Cuts the options off the name and returns them as bits: "list.txt(fx)" becomes "list.txt" with
// FOPT_F and FOPT_X. Letters count in either case, unknown ones are ignored, and without a ")" the
// letters run to the end.
int TakeFileOptions(std::string &name) {
  int bits = 0;
  size_t open = name.find('(');
  if (open != std::string::npos) {
    size_t close = name.find(')', open);
    std::string_view letters(name.data() + open + 1, (close == std::string::npos ? name.size() : close) - open - 1);
    for (char c : letters) {
      int u = c >= 'a' && c <= 'z' ? c - 32 : c;
      for (const OptionLetter &o : kOptions)
        if (o.letter == u) bits |= o.bit;
    }
    name.resize(open);
  }
  if (HasWildcard(name)) bits |= FOPT_WILD;
  return bits;
}

bool WildMatch(std::string_view pat, std::string_view name) {
  // Iterative match with one back-track point: the last "*" and the name position it stands for.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        starP = p++;
        starN = n;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pc == '{') {
        size_t end;
        bool hit = inSet(pat, p, name[n], end);
        if (end == std::string_view::npos) return false;  // an unclosed set matches nothing
        if (hit) {
          p = end;
          ++n;
          continue;
        }
      } else if (lowerAscii(static_cast<unsigned char>(pc)) == lowerAscii(static_cast<unsigned char>(name[n]))) {
        ++p;
        ++n;
        continue;
      }
    }
    // On a mismatch the last "*" takes one more character and matching resumes behind it. With
    // "*ab" and "aab" the first a fits, b fails on the second a, then the star stands for the
    // first a and "ab" fits the rest.
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Orders by letters without case, then shorter before longer, then by spelling: "abc", "ABC",
// "Abcd". Two equal names give false, which std::sort requires.
bool FileNameLess(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = lowerAscii(static_cast<unsigned char>(a[i])), y = lowerAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Same letters: the lower-case spelling first, as the system's word order puts it.
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]);
  return false;
}

FileList::~FileList() { closeListFile(); }

void FileList::closeListFile() {
  if (listFile_) std::fclose(listFile_);
  listFile_ = nullptr;
}

void FileList::Start(const std::string &text) {
  closeListFile();
  text_ = text;
  cursor_ = 0;
  names_.clear();
  nextName_ = 0;
  prefix_.clear();
}

int FileList::Expand(const std::string &pattern, bool exclude) {
  names_.clear();
  nextName_ = 0;
  prefix_.clear();
  std::string rest = pattern;
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    prefix_ += static_cast<char>(lowerAscii(rest[0]));
    prefix_ += ':';
    rest.erase(0, 2);
  }
  size_t sep = rest.rfind('\\');
  if (sep == std::string::npos) sep = rest.rfind('/');
  std::string namePattern = rest;
  if (sep != std::string::npos) {
    // A separator at position 0 means the root; an empty prefix would be taken for the current
    // folder below.
    prefix_ += sep == 0 ? std::string("/") : rest.substr(0, sep);
    namePattern = rest.substr(sep + 1);
  }
  std::string folder = prefix_;
  for (char &c : folder)
    if (c == '\\') c = '/';
  if (folder.empty() || folder.back() == ':') folder = ".";

  DIR *d = ::opendir(folder.c_str());
  if (!d) return 0;
  // "*.*" also takes names without a dot, which WildMatch would refuse.
  const bool all = namePattern == "*.*";
  size_t used = 0;
  while (dirent *e = ::readdir(d)) {
    const char *n = e->d_name;
    if (n[0] == '.') continue;  // hidden files, and the folder's own entries
    bool isDir = e->d_type == DT_DIR;
    // The entry type does not settle the matter for links or for file systems that do not report
    // it. stat follows the link, and a dangling one counts as a file.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      std::string full = folder + "/" + n;
      isDir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) continue;
    bool match = all || WildMatch(namePattern, n);
    if (exclude) match = !match;
    if (!match) continue;
    size_t len = std::strlen(n) + 1;
    // A name costs its length plus one, so "a.txt" uses 6. At the limit the names found so far are
    // kept, sorted and returned; which ones they are depends on the order readdir gives.
    if (used + len > capacity_) {
      if (report_) report_(152, "");
      break;
    }
    used += len;
    names_.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names_.begin(), names_.end(), FileNameLess);
  return static_cast<int>(names_.size());
}

bool FileList::nextListLine(std::string &line) {
  for (;;) {
    line.clear();
    int c;
    bool sawEnd = false;
    while ((c = std::fgetc(listFile_)) != EOF) {
      if (c == '\n') break;
      if (c == 26) {
        sawEnd = true;
        break;
      }
      if (c != '\r') line += static_cast<char>(c);
    }
    if (line.empty()) {
      if (c == EOF || sawEnd) return false;
      continue;  // a blank line
    }
    return true;
  }
}

// Lines of an open list file come first, whole and with their blanks. When the file ends it is
// closed, and reading goes on in text_ at cursor_.
bool FileList::nextWord(std::string &word, bool &fromListFile) {
  word.clear();
  fromListFile = false;
  if (listFile_) {
    if (nextListLine(word)) {
      fromListFile = true;
      return true;
    }
    closeListFile();
  }
  while (cursor_ < text_.size() && (text_[cursor_] == ' ' || text_[cursor_] == '\t')) ++cursor_;
  if (cursor_ >= text_.size()) return false;
  // Characters right after the closing quote join the word, so "my list.txt"(f) becomes my
  // list.txt(f) and keeps its options. Without a closing quote the word takes the rest of the
  // text.
  if (text_[cursor_] == '"') {
    size_t close = text_.find('"', cursor_ + 1);
    if (close == std::string::npos) close = text_.size();
    word = text_.substr(cursor_ + 1, close - cursor_ - 1);
    cursor_ = close < text_.size() ? close + 1 : close;
  }
  while (cursor_ < text_.size() && text_[cursor_] != ' ' && text_[cursor_] != '\t') word += text_[cursor_++];
  return true;
}

bool FileList::Next(std::string &name, std::string &prefix) {
  for (;;) {
    if (nextName_ < names_.size()) {
      name = names_[nextName_++];
      prefix = prefix_;
      return true;
    }
    std::string word;
    bool fromList = false;
    if (!nextWord(word, fromList)) return false;
    std::string original = word;
    int opts = TakeFileOptions(word);
    if (opts & FOPT_F) {
      if (fromList) {
        if (report_) report_(154, original);
      } else {
        listFile_ = std::fopen(word.c_str(), "rb");
        if (!listFile_ && report_) report_(155, word);
        continue;
      }
    }
    if (!(opts & (FOPT_WILD | FOPT_X))) {
      name = word;
      prefix.clear();
      return true;
    }
    // With FOPT_X a plain name is expanded as well: "a.txt(x)" gives the folder's files except
    // a.txt. A pattern that yields no names is skipped, and the loop takes the next word.
    if (Expand(word, (opts & FOPT_X) != 0) > 0) {
      name = names_[nextName_++];
      prefix = prefix_;
      return true;
    }
  }
}

}  // namespace jvqsys
