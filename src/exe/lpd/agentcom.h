// Class and interface identities of the agent's component classes (ZelLPDAgent).
#pragma once

#include "platform/guid.h"

namespace lpd {
extern const CLSID CLSID_LPDAgent;
extern const IID IID_ILPDAgent;
extern const IID DIID_ILPDAgentEvents;
extern const CLSID CLSID_CLPDPrinter;
extern const IID IID_LPDPrinter;
}  // namespace lpd
