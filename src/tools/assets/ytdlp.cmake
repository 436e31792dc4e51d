# Chooses the yt-dlp executable that quorvel_tools embeds: QUORVEL_YTDLP_BINARY
# when set, else (Linux) a single-file yt-dlp built from Debian's package.
# QUORVEL_YTDLP_EMBEDDED names the chosen file for the tests.
if(QUORVEL_YTDLP_BINARY)
  get_filename_component(QUORVEL_YTDLP_EMBEDDED "${QUORVEL_YTDLP_BINARY}" ABSOLUTE)
  if(NOT EXISTS "${QUORVEL_YTDLP_EMBEDDED}")
    message(FATAL_ERROR "QUORVEL_YTDLP_BINARY names no file: ${QUORVEL_YTDLP_EMBEDDED}")
  endif()
else()
  if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "Set QUORVEL_YTDLP_BINARY to the yt-dlp.exe to embed")
  endif()
  set(QUORVEL_YTDLP_PACKAGE "/usr/lib/python3/dist-packages/yt_dlp" CACHE PATH "The yt_dlp Python package to bundle")
  if(NOT EXISTS "${QUORVEL_YTDLP_PACKAGE}/__init__.py")
    message(FATAL_ERROR "No yt_dlp package in ${QUORVEL_YTDLP_PACKAGE}: run scripts/install-deps.sh")
  endif()
  set(QUORVEL_YTDLP_EMBEDDED "${CMAKE_BINARY_DIR}/ytdlp-bundle/yt-dlp")
  set(bundle_script "${PROJECT_SOURCE_DIR}/scripts/build-ytdlp-bundle.sh")
  add_custom_command(
    OUTPUT "${QUORVEL_YTDLP_EMBEDDED}"
    COMMAND "${bundle_script}" "${QUORVEL_YTDLP_EMBEDDED}" "${QUORVEL_YTDLP_PACKAGE}"
    # version.py changes with every release of the package.
    DEPENDS "${bundle_script}" "${QUORVEL_YTDLP_PACKAGE}/version.py"
    COMMENT "Bundling yt-dlp into one file"
    VERBATIM)
  add_custom_target(quorvel_ytdlp_bundle DEPENDS "${QUORVEL_YTDLP_EMBEDDED}")
  add_dependencies(quorvel_tools quorvel_ytdlp_bundle)
endif()
quorvel_embed(quorvel_tools ytdlp "${QUORVEL_YTDLP_EMBEDDED}")
