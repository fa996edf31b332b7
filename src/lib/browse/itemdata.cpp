/*
 * Gives each item data a 32-bit token and finds the live data of a token again, so that a drag
 * record can carry a number. make() creates the data and enters it under a fresh token,
 * fromToken() turns the token into a shared reference, and the destructor removes the entry. One
 * mutex guards both the counter and the table.
 */
#include "browse/itemdata.h"

#include <mutex>
#include <unordered_map>

namespace browse {
namespace {

struct Tokens {
  std::mutex mu;
  uint32_t next = 1;
  // Weak references: the table by itself keeps no item data alive.
  std::unordered_map<uint32_t, std::weak_ptr<ShellItemData>> live;
};
Tokens &tokens() {
  static Tokens *t = new Tokens;  // outlives every static holder of item data
  return *t;
}

}  // namespace

ShellItemData::ShellItemData(std::shared_ptr<plat::shell::Folder> folder, plat::shell::ItemId rel,
                             plat::shell::IdList abs)
    : parentFolder(std::move(folder)), relative(std::move(rel)), absolute(std::move(abs)) {}

ShellItemData::~ShellItemData() {
  if (!token) return;
  Tokens &t = tokens();
  std::lock_guard<std::mutex> g(t.mu);
  t.live.erase(token);
}

std::shared_ptr<ShellItemData> ShellItemData::make(std::shared_ptr<plat::shell::Folder> folder,
                                                   plat::shell::ItemId rel, plat::shell::IdList abs) {
  auto data = std::make_shared<ShellItemData>(std::move(folder), std::move(rel), std::move(abs));
  Tokens &t = tokens();
  std::lock_guard<std::mutex> g(t.mu);
  // Tokens are not reused while their data lives; 0 stays "none".
  do {
    data->token = t.next++;
    if (t.next == 0) t.next = 1;
  } while (t.live.count(data->token));
  t.live[data->token] = data;
  return data;
}

std::shared_ptr<ShellItemData> ShellItemData::fromToken(uint32_t token) {
  if (!token) return nullptr;
  Tokens &t = tokens();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.live.find(token);
  // lock() gives null if the last reference has gone but the destructor has not yet erased the
  // entry.
  return it == t.live.end() ? nullptr : it->second.lock();
}

}  // namespace browse
