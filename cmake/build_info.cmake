# Writes build_info.h: the version, the source revision and the build settings.
# Runs at every build; the file changes only when its content does.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE GIT_RESULT ERROR_QUIET)
if(NOT GIT_RESULT EQUAL 0 OR NOT COMMIT MATCHES "^[0-9a-f]+$")
  set(COMMIT "unknown (built outside a git checkout)")
else()
  string(TOLOWER "${COMMIT}" COMMIT)
endif()
if(DEVELOPMENT)
  set(DEVELOPMENT_VALUE true)
else()
  set(DEVELOPMENT_VALUE false)
endif()
set(CONTENT "// Generated at build time.
#pragma once
#include <string_view>
namespace quillora::app::build_info {
inline constexpr std::string_view kVersion = \"${VERSION}\";
inline constexpr std::string_view kCommit = \"${COMMIT}\";
inline constexpr std::string_view kBackendUrl = R\"url(${BACKEND_URL})url\";
inline constexpr std::string_view kUpdaterPublicKey = \"${UPDATER_PUBLIC_KEY}\";
inline constexpr bool kDevelopment = ${DEVELOPMENT_VALUE};
inline constexpr bool kQaTrace = false;
inline constexpr bool kQaAutostart = false;
}
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" OLD)
endif()
if(NOT "${OLD}" STREQUAL "${CONTENT}")
  file(WRITE "${OUTPUT}" "${CONTENT}")
endif()
