// The link canary: an exported symbol of the viewer program that only answers the SDK's cursor
// type. Kept in a file of its own so that the program links it in by name (see
// viewer/CMakeLists.txt).
#include "vyx/global.hpp"

extern "C" __attribute__((visibility("default"), used)) GType circular_link_canary_vyx_rs(void) {
  return vyx_cursor_get_type();
}
