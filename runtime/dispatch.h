// The dispatcher: guest PC and ROM bank to a translated routine, a stub executor or the interpreter.
#pragma once

#include "runtime/context.h"

typedef void (*OTRoutine)(OTContext* ctx);

void ot_dispatch(OTContext* ctx);
