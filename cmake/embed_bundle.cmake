# Writes the compiled resource bundle INPUT into the C++ source OUTPUT as an aligned byte array
# behind NAMESPACE::resource_bundle(), declared in the header HEADER (a path from the project root).
# WHOSE names the bundle in the generated file's first line.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the ${WHOSE} resource bundle; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

// GResource reads the bundle in place when it is aligned to 8 bytes.
alignas(8) constexpr unsigned char kBundle[${size}] = {
    ${bytes}
};

}  // namespace

std::span<const unsigned char> resource_bundle() noexcept { return {kBundle, sizeof kBundle}; }

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
