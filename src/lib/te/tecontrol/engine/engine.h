// Everything of the character-terminal engine: the session record and every operation group.
#pragma once

#include "te/tecontrol/engine/overlay.h"
#include "te/tecontrol/engine/session.h"
#include "te/tecontrol/engine/urlscan.h"
