// Test support: a frame guard whose line the test knows.
#pragma once

#include "internal/platform/stuckframe/stuckframe.h"

// Enters frame `function` and stores the guard's line in `line_out` (an lvalue or a declaration),
// both on the caller's one source line whatever the formatter makes of the statements after it.
// line_out stays bare: it may be a declaration.
#define VELMOR_FRAME_AT_LINE(function, line_out) \
  VELMOR_FRAME(function);                        \
  line_out = __LINE__  // NOLINT(bugprone-macro-parentheses)

// Marks the wait `kind` and stores its line in `line_out`, on the caller's one source line.
#define VELMOR_WAIT_AT_LINE(kind, line_out) \
  VELMOR_WAIT(kind);                        \
  line_out = __LINE__  // NOLINT(bugprone-macro-parentheses)
