// The property handler of forms-runtime objects (row 2 of the handler table): property reads and
// writes and method calls of script objects that stand for windows, passed to the object model
// that the forms runtime installs. A number used as an object is such an object's handle.
//
// The engine knows the object model only through these operations, so that it links without the
// window code. Rows are looked up once per access through the model's index.
#pragma once

#include <cstdint>

namespace jvq {

struct ObjectModelOps {
  void *(*resolve)(uint32_t instance) = nullptr;                 // the live object, null when none
  const void *(*lookup)(void *obj, const char *name) = nullptr;  // the row of a name, null when none
  int (*rowKind)(const void *row) = nullptr;                     // 'm', 'i', 's' or 0
  int (*getInt)(void *obj, const void *row, int32_t *out) = nullptr;
  int (*getStr)(void *obj, const void *row, char *buffer, int size) = nullptr;
  int (*setInt)(void *obj, const void *row, int32_t value) = nullptr;
  int (*setStr)(void *obj, const void *row, const char *text) = nullptr;
  const char *(*signature)(const void *row) = nullptr;
  intptr_t (*call)(void *obj, const char *name, const intptr_t *words, const char *letters) = nullptr;
  void (*attach)(void *obj, int32_t handle) = nullptr;
};

// Installs the model's operations into row 2 (null removes them).
void SetObjectModel(const ObjectModelOps *ops);

}  // namespace jvq
