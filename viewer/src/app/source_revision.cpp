// The source revision the viewer reports in its log's first line: defined by the build
// (viewer/src/CMakeLists.txt) for this source alone.

#include "viewer/src/app/source_revision.hpp"

#ifndef VYX_VIEWER_SOURCE_REVISION
#define VYX_VIEWER_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace viewer::app {

const char* source_revision() noexcept { return VYX_VIEWER_SOURCE_REVISION; }

}  // namespace viewer::app
