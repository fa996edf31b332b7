/*
 * Keeps one current key, starting at a root, and moves it down when a sub-key is opened or
 * created. Plain values go straight through setValue and the query call. Structured ones are
 * filled into a RegArchive by a callback under writeArchive, and come back through queryBinary and
 * a matching callback under readArchive, so each pair of callbacks must agree on the layout. The
 * result, type and size fields are shared by all the calls, so they have to be read before the
 * next one.
 */
#include "te/tecontrol/registry/registry.h"

#include <cstring>
#include <new>

#include "util/trace.h"

using namespace plat;

CRegistry::CRegistry(BOOL localMachine, BOOL readOnly)
    : root_(localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER), key_(root_), readOnly_(readOnly) {}

CRegistry::~CRegistry() { Close(); }

DWORD CRegistry::access() const {
  return readOnly_ ? (KEY_NOTIFY | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE) : KEY_ALL_ACCESS;
}

// Leaves key_ null instead of going back to the root, so a second Close, or the destructor after
// it, has nothing to release.
void CRegistry::Close() {
  // The roots are never closed; any other key is.
  if (key_ && key_ != HKEY_CURRENT_USER && key_ != HKEY_LOCAL_MACHINE) result_ = RegCloseKey(key_);
  key_ = nullptr;
}

BOOL CRegistry::Open(const std::string &subKey, bool keepPath) {
  HKEY next = nullptr;
  // The sub-key is opened relative to the current key, so that key must stay open until this
  // succeeds. On failure it remains current.
  result_ = RegOpenKeyEx(key_, subKey, 0, access(), &next);
  if (result_ != (LONG)ERROR_SUCCESS) return FALSE;
  // Close stores the result of RegCloseKey in result_, so the result of the open is held here and
  // put back afterwards.
  LONG keep = result_;
  Close();
  result_ = keep;
  key_ = next;
  if (keepPath) path_ = subKey;
  return TRUE;
}

// Follows the same steps as Open, but leaves path_ as it was. Full access is asked for outright
// because a read-only wrapper has already returned.
BOOL CRegistry::CreateKey(const std::string &subKey) {
  if (readOnly_) return FALSE;
  HKEY next = nullptr;
  result_ = RegCreateKeyEx(key_, subKey, KEY_ALL_ACCESS, &next);
  if (result_ != (LONG)ERROR_SUCCESS) {
    TraceLog(TRACE_INFO, "Can't create registry key: %s\n", subKey.c_str());
    return FALSE;
  }
  LONG keep = result_;
  Close();
  result_ = keep;
  key_ = next;
  return TRUE;
}

// Works from a root and not from the current key, so subKey has to be the full path below that
// root.
BOOL CRegistry::DeleteKey(const std::string &subKey, BOOL localMachine) {
  if (readOnly_) return FALSE;
  result_ = RegDeleteKey(localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, subKey);
  return result_ == (LONG)ERROR_SUCCESS;
}

BOOL CRegistry::ValueExists(const std::string &name) {
  DWORD type = 0, size = 0;
  // A null data pointer asks for the type and size alone. Both stay in locals, so the type and
  // size of the last access are not disturbed.
  result_ = RegQueryValueEx(key_, name, &type, nullptr, &size);
  return result_ == (LONG)ERROR_SUCCESS;
}

BOOL CRegistry::DeleteValue(const std::string &name) {
  if (readOnly_) return FALSE;
  result_ = RegDeleteValue(key_, name);
  return result_ == (LONG)ERROR_SUCCESS;
}

BOOL CRegistry::setValue(const std::string &name, DWORD type, const void *data, DWORD size) {
  if (readOnly_) return FALSE;
  // Set before the call, so after a failed write they describe what was attempted.
  type_ = type;
  size_ = size;
  result_ = RegSetValueEx(key_, name, type, static_cast<const BYTE *>(data), size);
  return result_ == (LONG)ERROR_SUCCESS;
}

BOOL CRegistry::Write(const std::string &name, int value) {
  DWORD v = static_cast<DWORD>(value);
  return setValue(name, REG_DWORD, &v, sizeof v);
}

BOOL CRegistry::Write(const std::string &name, const char *text) {
  if (!text) text = "";
  // The size counts the closing NUL: "abc" is stored as 4 bytes, and a null pointer as an empty
  // text of 1 byte.
  return setValue(name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

BOOL CRegistry::Write(const std::string &name, const BYTE *bytes, DWORD count) {
  return setValue(name, REG_BINARY, bytes, count);
}

// Builds the whole archive in memory before the value is touched, so an exception in fill leaves
// the stored value as it was. The callback is a plain function pointer, which is why the lambdas
// passed here capture nothing and receive their object through what. Exceptions of the standard
// kind end here as FALSE.
BOOL CRegistry::writeArchive(const std::string &name, void (*fill)(RegArchive &, const void *),
                             const void *what) {
  if (readOnly_) return FALSE;
  try {
    RegArchive ar;
    fill(ar, what);
    return setValue(name, REG_BINARY, ar.bytes().data(), static_cast<DWORD>(ar.bytes().size()));
  } catch (const std::bad_alloc &) {
    TraceLog(TRACE_INFO, "Memory exception in CRegistry::Write ()!\n");
  } catch (const std::exception &) {
    TraceLog(TRACE_INFO, "Memory exception in CRegistry::Write ()!\n");
  }
  return FALSE;
}

BOOL CRegistry::Write(const std::string &name, RegSerializable &object) {
  return writeArchive(
      name,
      [](RegArchive &ar, const void *o) {
        // The object arrived as a non-const reference, so taking the const away again is valid.
        // Serialize is non-const because the same method also loads.
        const_cast<RegSerializable *>(static_cast<const RegSerializable *>(o))->Serialize(ar);
      },
      &object);
}

BOOL CRegistry::Write(const std::string &name, const std::vector<std::string> &list) {
  return writeArchive(
      name,
      [](RegArchive &ar, const void *o) {
        const auto &l = *static_cast<const std::vector<std::string> *>(o);
        ar.writeCount(l.size());
        for (const auto &s : l) ar.writeString(s);
      },
      &list);
}

BOOL CRegistry::WriteWords(const std::string &name, const std::vector<WORD> &words) {
  return writeArchive(
      name,
      [](RegArchive &ar, const void *o) {
        const auto &w = *static_cast<const std::vector<WORD> *>(o);
        // The count is a full 32-bit number, unlike the word that writeCount uses for lists;
        // ReadWords depends on that. Three words take 4 + 6 = 10 bytes.
        ar.writeDword(static_cast<DWORD>(w.size()));
        for (WORD x : w) ar.writeWord(x);
      },
      &words);
}

BOOL CRegistry::WriteBlock(const std::string &name, const BYTE (&block)[16]) {
  return writeArchive(
      name, [](RegArchive &ar, const void *o) { ar.writeBytes(o, 16); }, block);
}

BOOL CRegistry::Write(const std::string &name, const RegPoint &point) {
  // Kept as an array of five double words: x, y and three zeros.
  return writeArchive(
      name,
      [](RegArchive &ar, const void *o) {
        const auto &p = *static_cast<const RegPoint *>(o);
        // The count word and five double words make 22 bytes. Read for a point insists on that
        // count of 5.
        ar.writeCount(5);
        ar.writeInt(p.x);
        ar.writeInt(p.y);
        for (int i = 0; i < 3; ++i) ar.writeDword(0);
      },
      &point);
}

BOOL CRegistry::Read(const std::string &name, int &value) {
  DWORD type = 0;
  BYTE buf[4] = {};
  DWORD size = sizeof buf;
  result_ = RegQueryValueEx(key_, name, &type, buf, &size);
  if (result_ != (LONG)ERROR_SUCCESS) return FALSE;
  type_ = type;
  size_ = size;
  DWORD v = 0;
  // At most four bytes may be copied, the size offered to the query. A shorter value leaves the
  // remaining bytes of v at zero.
  std::memcpy(&v, buf, size);
  value = static_cast<int>(v);
  return TRUE;
}

BOOL CRegistry::Read(const std::string &name, std::string &text) {
  DWORD type = 0;
  char buf[kMaxText];
  DWORD size = sizeof buf;
  result_ = RegQueryValueEx(key_, name, &type, reinterpret_cast<BYTE *>(buf), &size);
  if (result_ != (LONG)ERROR_SUCCESS) return FALSE;
  type_ = type;
  size_ = size;
  // The stored text normally ends in its NUL; one stored without is taken up to its size.
  text.assign(buf, strnlen(buf, size));
  return TRUE;
}

// Asks for the size first, checks it against limit before allocating, then fetches the bytes. The
// type is recorded but not judged here; callers that need REG_BINARY test type_ afterwards.
BOOL CRegistry::queryBinary(const std::string &name, DWORD limit, std::string &out) {
  DWORD type = 0, size = 0;
  result_ = RegQueryValueEx(key_, name, &type, nullptr, &size);
  if (result_ != (LONG)ERROR_SUCCESS) return FALSE;
  if (size > limit) {
    // Set by hand, since the size query itself succeeded and LastResult would otherwise show no
    // reason for the failure.
    result_ = ERROR_MORE_DATA;
    return FALSE;
  }
  out.assign(size, '\0');
  result_ = RegQueryValueEx(key_, name, &type, reinterpret_cast<BYTE *>(out.data()), &size);
  if (result_ != (LONG)ERROR_SUCCESS) return FALSE;
  // The second call reports the size again, so a value that shrank between the two calls is cut to
  // what was really read.
  out.resize(size);
  type_ = type;
  size_ = size;
  return TRUE;
}

BOOL CRegistry::Read(const std::string &name, std::vector<BYTE> &bytes) {
  std::string data;
  try {
    if (!queryBinary(name, REG_MAX_VALUE, data)) return FALSE;
    bytes.assign(data.begin(), data.end());
  } catch (const std::bad_alloc &) {
    TraceLog(TRACE_INFO, "Memory exception in CRegistry::Read ()!\n");
    return FALSE;
  }
  type_ = REG_BINARY;
  return TRUE;
}

// Fails on a query error, on a type other than REG_BINARY and on an exception from take. In the
// last two cases LastResult still shows the successful query, so the return value is what tells.
BOOL CRegistry::readArchive(const std::string &name, DWORD limit, void (*take)(RegArchive &, void *),
                            void *what) {
  try {
    std::string data;
    if (!queryBinary(name, limit, data)) return FALSE;
    if (type_ != REG_BINARY) return FALSE;
    // The archive only views data, so data must outlive it.
    RegArchive ar(data);
    take(ar, what);
    return TRUE;
  } catch (const std::bad_alloc &) {
    TraceLog(TRACE_INFO, "Memory exception in CRegistry::Read ()!\n");
  } catch (const std::exception &) {
    TraceLog(TRACE_INFO, "CArchiveException exception in CRegistry::Read ()!\n");
  }
  return FALSE;
}

BOOL CRegistry::Read(const std::string &name, RegSerializable &object) {
  // The object loads in place, with no temporary, so its state after a failure depends on how far
  // its Serialize came.
  return readArchive(
      name, REG_MAX_VALUE, [](RegArchive &ar, void *o) { static_cast<RegSerializable *>(o)->Serialize(ar); },
      &object);
}

BOOL CRegistry::Read(const std::string &name, std::vector<std::string> &list) {
  std::vector<std::string> got;
  if (!readArchive(
          name, kListBuffer,
          [](RegArchive &ar, void *o) {
            auto &l = *static_cast<std::vector<std::string> *>(o);
            // Even an empty text takes its length byte, so a count above the bytes left is refused
            // before the loop starts.
            size_t n = ar.readCount(1);
            for (size_t i = 0; i < n; ++i) l.push_back(ar.readString());
          },
          &got))
    return FALSE;
  list = std::move(got);  // the caller's list changes only on success
  return TRUE;
}

BOOL CRegistry::ReadWords(const std::string &name, std::vector<WORD> &words) {
  std::vector<WORD> got;
  if (!readArchive(
          name, kListBuffer,
          [](RegArchive &ar, void *o) {
            auto &w = *static_cast<std::vector<WORD> *>(o);
            DWORD n = ar.readDword();
            if (n > 0x7FFFFFFF) throw ArchiveError("word count");
            // A count larger than the data ends in an ArchiveError from readWord. The limit of
            // 8192 bytes leaves room for at most 4094 words after the count.
            for (DWORD i = 0; i < n; ++i) w.push_back(ar.readWord());
          },
          &got))
    return FALSE;
  words = std::move(got);
  return TRUE;
}

BOOL CRegistry::ReadBlock(const std::string &name, BYTE (&block)[16]) {
  BYTE got[16];
  // A value under 16 bytes fails and leaves the caller's block untouched; bytes after the
  // sixteenth are ignored.
  if (!readArchive(
          name, kListBuffer, [](RegArchive &ar, void *o) { ar.readBytes(o, 16); }, got))
    return FALSE;
  std::memcpy(block, got, 16);
  return TRUE;
}

BOOL CRegistry::Read(const std::string &name, RegPoint &point) {
  RegPoint got;
  if (!readArchive(
          name, kListBuffer,
          [](RegArchive &ar, void *o) {
            auto &p = *static_cast<RegPoint *>(o);
            if (ar.readCount(4) != 5) throw ArchiveError("point array size");
            p.x = ar.readInt();
            p.y = ar.readInt();
            for (int i = 0; i < 3; ++i) ar.readDword();
          },
          &got))
    return FALSE;
  point = got;
  return TRUE;
}
