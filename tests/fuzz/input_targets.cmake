# Targets for the smaller readers of outside input (included from CMakeLists.txt, after the
# function that adds a target).

# The os-release texts as the viewer describes the system and as the client names the platform.
if(TARGET vyx_viewer_dialog_support AND TARGET corvanes_telemetry)
  corvanes_add_fuzz_target(fuzz_os_release LIBS vyx_viewer_dialog_support corvanes_telemetry common)
endif()

# The web view's navigation allow-list and the texts the client writes into the page's scripts.
if(TARGET corvanes_app)
  corvanes_add_fuzz_target(fuzz_navigation_allow_list LIBS corvanes_app corvanes_logging)
  corvanes_add_fuzz_target(fuzz_script_literal LIBS corvanes_app corvanes_logging)
endif()

# The SSO hand-over's pipe reader, fed by a writer in chunks of any size.
if(TARGET corvanes_sso)
  corvanes_add_fuzz_target(fuzz_pipe_message LIBS corvanes_sso common)
endif()

# The port texts of the allocation's endpoint (client) and of the endpoint list (viewer: its one
# source compiled into the target, as it needs no display).
if(TARGET corvanes_actions AND TARGET vyx_viewer_config)
  corvanes_add_fuzz_target(fuzz_port_readers LIBS corvanes_actions vyx_viewer_config vyx_viewer_logging common
    SOURCES ${PROJECT_SOURCE_DIR}/viewer/src/connection/endpoint_list.cpp)
endif()

# The file-storage browser's texts of a storage path, and the printed documents the viewer does
# not open.
if(TARGET vyx_viewer_classes)
  corvanes_add_fuzz_target(fuzz_storage_path LIBS vyx_viewer_classes)
  corvanes_add_fuzz_target(fuzz_print_refusal LIBS vyx_viewer_classes)
endif()

# clang 14's function-type check cannot lay out the coroutines of the viewer's libraries either
# ("Cannot represent a difference across sections"; see the application library).
if(FUZZ_LIBFUZZER AND SANITIZE)
  foreach(lib vyx_viewer_classes vyx_viewer_dialog_support)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fno-sanitize=function)
    endif()
  endforeach()
endif()
