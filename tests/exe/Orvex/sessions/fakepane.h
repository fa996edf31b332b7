/*
 * The event processor's thread changes the pane while the test's thread polls it, usually through
 * waitFor(), so the tree and the journal are guarded by one recursive mutex. AddChildNode() and
 * ClearNodes() really change the tree, and SetNodeLabel() a label in it. Grid calls such as
 * DeleteNode() or Expand() only write a journal line, which tests look up with logged().
 */
#pragma once
// A pane with its grid as plain data, for the event processor's tests: nodes in a tree, a row for
// every node (rows are counted, not drawn), and a journal of the grid calls.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nqpanes.h"

class FakeNode : public NqPaneNode {
 public:
  NqFileInfo &Entry() override { return entry; }
  std::wstring GetLabel() const override { return label; }
  void SetLabel(const std::wstring &l) override { label = l; }
  bool IsCollapsed() const override { return collapsed; }
  void SetCollapsed(bool on) override { collapsed = on; }
  NqPaneNode *GetParent() const override { return parent; }
  int GetRow() const override { return row; }

  NqFileInfo entry;
  std::wstring label;
  bool collapsed = false;
  int hasChildren = 0, image = 0, row = 0, id = 0;
  FakeNode *parent = nullptr;
  // Each node is a heap object owned by its parent's list, or by roots, so a FakeNode pointer
  // stays valid while the lists grow.
  std::vector<std::unique_ptr<FakeNode>> children;
};

class FakePane : public NqDlgListViewBase, public NqPaneGrid {
 public:
  // NqDlgListViewBase
  NqPaneNode *FindItemById(int id) override {
    std::lock_guard<std::recursive_mutex> g(m);
    return find([&](FakeNode &n) { return n.id == id; });
  }
  NqPaneNode *FindItem(const std::wstring &path) override {
    std::lock_guard<std::recursive_mutex> g(m);
    return find([&](FakeNode &n) { return n.entry.name == path; });
  }
  void SetNodeLabel(const std::wstring &label, int id) override {
    std::lock_guard<std::recursive_mutex> g(m);
    // FindItemById() locks m again on the same thread, which is why the mutex is recursive. The
    // journal line is written even if no node has the id.
    if (auto *n = static_cast<FakeNode *>(FindItemById(id))) n->label = label;
    journal.push_back(L"label " + label);
  }
  void RefreshNodeById(int id) override {
    log(L"refresh-id " + std::to_wstring(id));
    // log() has released the mutex by now, so the hook may block or look at the pane without
    // holding up other threads.
    if (onRefreshById) onRefreshById();
  }
  void SetSizeText(NqPaneNode *) override {}
  void SetDateText(NqPaneNode *) override {}
  void SetTimeText(NqPaneNode *) override {}
  NqPaneGrid *GetGrid() override { return this; }
  void UpdateNode(NqPaneNode *n) override { log(L"update " + n->GetLabel()); }
  // Frees the whole tree, so node pointers taken earlier dangle afterwards. Clearing an empty tree
  // is not journalled, so repeated clears leave a single entry.
  void ClearNodes() override {
    std::lock_guard<std::recursive_mutex> g(m);
    if (!roots.empty()) journal.push_back(L"clear");
    roots.clear();
  }
  NqPaneNode *AddChildNode(NqPaneNode *parent, const NqNewNode &n, int) override {
    std::lock_guard<std::recursive_mutex> g(m);
    auto &list = parent ? static_cast<FakeNode *>(parent)->children : roots;
    // A sibling with the same label makes the call return null and add nothing; the same label
    // under another parent is accepted.
    for (auto &c : list)
      if (c->label == n.label) return nullptr;
    auto node = std::make_unique<FakeNode>();
    node->entry = n.entry;
    node->label = n.label;
    node->collapsed = n.collapsed;
    node->hasChildren = n.hasChildren;
    node->image = n.image;
    node->parent = static_cast<FakeNode *>(parent);
    // Ids start at 1 and are not reused after ClearNodes(), so a lookup with 0 or -1 finds no
    // node.
    node->id = ++lastId;
    FakeNode *raw = node.get();
    list.push_back(std::move(node));
    return raw;
  }
  // NqPaneGrid
  int GetRowCount() override {
    std::lock_guard<std::recursive_mutex> g(m);
    int count = 0;
    for (auto &r : roots) count += 1 + static_cast<int>(r->children.size());
    return count + extraRows;
  }
  // The node stays in the tree: a handler may go on using its pointer, and a test checks for the
  // journal line, not for a missing node.
  void DeleteNode(NqPaneNode *n, int) override { log(L"delete " + n->GetLabel()); }
  void Expand(NqPaneNode *n, int) override { log(L"expand " + n->GetLabel()); }
  void Collapse(NqPaneNode *n) override { log(L"collapse " + n->GetLabel()); }
  void RefreshNode(NqPaneNode *n) override { log(L"refresh " + n->GetLabel()); }
  void Resort() override {}
  void Sort(NqPaneNode *n, bool r) override { log(L"sort " + n->GetLabel() + (r ? L" deep" : L"")); }
  void SortChildren(NqPaneNode *) override {}
  void SelectNode(NqPaneNode *) override {}
  void RedrawItem(int) override {}
  void UpdateChildPaths(NqPaneNode *n) override { log(L"paths " + n->GetLabel()); }
  void InvalidateAll() override {}
  void EnsureVisible(int) override {}

  // The labels of a node's children (of the roots for null), in order.
  std::vector<std::wstring> labels(NqPaneNode *parent = nullptr) {
    std::lock_guard<std::recursive_mutex> g(m);
    std::vector<std::wstring> out;
    for (auto &c : parent ? static_cast<FakeNode *>(parent)->children : roots) out.push_back(c->label);
    // Sorted by text, so the result does not depend on the order of insertion: src added before
    // notes.tar.gz still comes out second.
    std::sort(out.begin(), out.end());
    return out;
  }
  FakeNode *root(size_t i = 0) {
    std::lock_guard<std::recursive_mutex> g(m);
    return i < roots.size() ? roots[i].get() : nullptr;
  }
  std::vector<std::wstring> journalCopy() {
    std::lock_guard<std::recursive_mutex> g(m);
    return journal;
  }
  // Compares whole entries, so "refresh here" does not match a journal line "refresh here2".
  bool logged(const std::wstring &entry) {
    auto j = journalCopy();
    return std::find(j.begin(), j.end(), entry) != j.end();
  }

  std::recursive_mutex m;
  std::vector<std::unique_ptr<FakeNode>> roots;
  std::vector<std::wstring> journal;
  int lastId = 0;
  int extraRows = 0;
  // Runs inside a handler's refresh of a node by id, on the processor's thread.
  std::function<void()> onRefreshById;

 private:
  void log(const std::wstring &s) {
    std::lock_guard<std::recursive_mutex> g(m);
    journal.push_back(s);
  }
  // The caller must hold m. The walk uses a stack, so the last root and its subtree are searched
  // first; if several nodes match, that order decides which one is returned.
  template <class P>
  FakeNode *find(P pred) {
    std::vector<FakeNode *> stack;
    for (auto &r : roots) stack.push_back(r.get());
    while (!stack.empty()) {
      FakeNode *n = stack.back();
      stack.pop_back();
      if (pred(*n)) return n;
      for (auto &c : n->children) stack.push_back(c.get());
    }
    return nullptr;
  }
};

// Waits for a condition, polling, within a generous bound.
template <class F>
bool waitFor(F f, int ms = 20000) {
  // Only the sleeps are counted, not the time f() takes: 20000 ms means up to 2000 polls, and slow
  // conditions stretch the wait.
  for (int waited = 0; waited < ms; waited += 10) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so a condition that came true during it still counts.
  return f();
}
