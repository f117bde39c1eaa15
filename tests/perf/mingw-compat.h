/* Force-included when the floors are built with mingw-w64 for Wine: POSIX names mapped to the C runtime's,
   and every descriptor binary, so that a floor writes the bytes it reads. */
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#define fsync _commit
static void __attribute__((constructor)) velmor_binary_mode(void) {
  _fmode = _O_BINARY;
  _setmode(0, _O_BINARY);
}
