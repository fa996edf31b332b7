// The hosting program's table of resource callbacks and the forwarders through which the picture
// module reads resources. Without a table every forwarder traces "<name> called" and gives 0.
#pragma once

#include "platform/types.h"

// Slots are numbered as the host fills them; the picture module uses slots 2 to 7.
struct ObjHostTable {
  void *slot0;
  void *slot1;
  void *(*resourceOpen)(const char *name, const char *type, const char *mode);  // 2
  int (*resourceClose)(void *handle);                                           // 3
  int (*resourceRead)(void *handle, void *buffer, int size);                    // 4
  long (*resourceSeek)(void *handle, long offset, int origin);                  // 5
  void *(*getClassPropList)(const char *className);                             // 6
  void *(*resLoadMenu)(void *modules, const char *name);                        // 7
  void *slot8;
};

// Hands the host's table to the library (null removes it). The table must outlive its use.
void ObjSetHostTable(const ObjHostTable *table);
const ObjHostTable *ObjGetHostTable();

void *ObjResourceOpen(const char *name, const char *type, const char *mode);
int ObjResourceClose(void *handle);
int ObjResourceRead(void *handle, void *buffer, int size);
long ObjResourceSeek(void *handle, long offset, int origin);
void *ObjGetClassPropList(const char *className);
void *ObjResLoadMenu(void *modules, const char *name);
