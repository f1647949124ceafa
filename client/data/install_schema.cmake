# Installs the client's settings schema with the streaming viewer's default path made to follow
# the install prefix: "<prefix>/<programs folder>/vyx/vyxclient" (for the prefix /usr the same
# path the schema holds). Run by `cmake --install`, which sets CMAKE_INSTALL_PREFIX to the
# prefix given there; DESTDIR, when set, only moves where the file is written.
#
# Variables: SCHEMA_SOURCE (the schema file), PROGRAMS_DIR (the client's programs folder,
# relative to the prefix), SCHEMA_DIR (the schemas folder, relative to the prefix).

set(fixed_default "'/usr/lib/x86_64-linux-gnu/corvanesclient/vyx/vyxclient'")

file(READ "${SCHEMA_SOURCE}" schema)
string(FIND "${schema}" "<default>${fixed_default}</default>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SCHEMA_SOURCE} does not hold the viewer's default ${fixed_default}")
endif()

# The path as a GVariant text literal inside XML character data.
set(viewer_path "${CMAKE_INSTALL_PREFIX}/${PROGRAMS_DIR}/vyx/vyxclient")
string(REGEX REPLACE "//+" "/" viewer_path "${viewer_path}")
string(REPLACE "\\" "\\\\" literal "${viewer_path}")
string(REPLACE "'" "\\'" literal "${literal}")
string(REPLACE "&" "&amp;" literal "${literal}")
string(REPLACE "<" "&lt;" literal "${literal}")
string(REPLACE ">" "&gt;" literal "${literal}")
string(REPLACE "<default>${fixed_default}</default>" "<default>'${literal}'</default>" schema "${schema}")

get_filename_component(name "${SCHEMA_SOURCE}" NAME)
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${SCHEMA_DIR}")
message(STATUS "Installing: ${destination}/${name} (viewer: ${viewer_path})")
file(MAKE_DIRECTORY "${destination}")
file(WRITE "${destination}/${name}" "${schema}")
