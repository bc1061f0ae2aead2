# Installation and the two Debian packages (make package): the app ("quillora",
# component app) and the service ("quillora-service", component service).
# A per-user install (make install-user) takes the app component alone.
set(PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
set(DEB_VERSION "${PROJECT_VERSION}-1")
set(APP_ID ai.quillora.app)
# The release date is the last commit's, so that rebuilding a version gives the same files.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(RELEASE_EPOCH STREQUAL "")
  string(TIMESTAMP RELEASE_EPOCH "%s" UTC)
endif()
execute_process(COMMAND date -u -d "@${RELEASE_EPOCH}" +%Y-%m-%d OUTPUT_VARIABLE RELEASE_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -u -R -d "@${RELEASE_EPOCH}" OUTPUT_VARIABLE RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE)

configure_file(${PACKAGING_DIR}/${APP_ID}.metainfo.xml ${PACKAGING_OUT}/${APP_ID}.metainfo.xml @ONLY)

# Compressed the way Debian wants its documentation: gzip -9, no name or time stamp.
function(packaging_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output} DEPENDS ${source})
endfunction()

set(PACKAGING_FILES "")
foreach(package quillora quillora-service)
  set(PACKAGE ${package})
  configure_file(${PACKAGING_DIR}/changelog.in ${PACKAGING_OUT}/${package}/changelog.Debian @ONLY)
  packaging_gzip(${PACKAGING_OUT}/${package}/changelog.Debian ${PACKAGING_OUT}/${package}/changelog.Debian.gz)
  list(APPEND PACKAGING_FILES ${PACKAGING_OUT}/${package}/changelog.Debian.gz)
endforeach()

packaging_gzip(${PACKAGING_DIR}/quillora.1 ${PACKAGING_OUT}/quillora.1.gz)
add_custom_command(
  OUTPUT ${PACKAGING_OUT}/quillora-service.8
  COMMAND help2man --no-info --section=8 --version-string=${PROJECT_VERSION}
          "--name=server for the Quillora app" --output=${PACKAGING_OUT}/quillora-service.8
          $<TARGET_FILE:quillora-service>
  DEPENDS quillora-service
  COMMENT "Writing the service's manual page from its --help"
  VERBATIM)
packaging_gzip(${PACKAGING_OUT}/quillora-service.8 ${PACKAGING_OUT}/quillora-service.8.gz)
list(APPEND PACKAGING_FILES ${PACKAGING_OUT}/quillora.1.gz ${PACKAGING_OUT}/quillora-service.8.gz)

set(ICON_SIZES 16 22 24 32 48 64 128)
foreach(size ${ICON_SIZES})
  set(icon ${PACKAGING_OUT}/icons/${size}x${size}/${APP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGING_OUT}/icons/${size}x${size}
    COMMAND convert ${CMAKE_SOURCE_DIR}/ui/public/icons/quillora.png -resize ${size}x${size} -strip ${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/ui/public/icons/quillora.png
    VERBATIM)
  list(APPEND PACKAGING_FILES ${icon})
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${PACKAGING_FILES})

# --- the app ---------------------------------------------------------------------------
install(TARGETS quillora RUNTIME DESTINATION bin COMPONENT app)
install(FILES ${PACKAGING_DIR}/${APP_ID}.desktop DESTINATION share/applications COMPONENT app)
install(FILES ${PACKAGING_OUT}/${APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT app)
foreach(size ${ICON_SIZES})
  install(FILES ${PACKAGING_OUT}/icons/${size}x${size}/${APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT app)
endforeach()
install(FILES ${PACKAGING_OUT}/quillora.1.gz DESTINATION share/man/man1 COMPONENT app)
install(FILES ${PACKAGING_DIR}/copyright ${PACKAGING_OUT}/quillora/changelog.Debian.gz
        DESTINATION share/doc/quillora COMPONENT app)

# --- the service -------------------------------------------------------------------------
install(TARGETS quillora-service RUNTIME DESTINATION bin COMPONENT service)
install(FILES ${PACKAGING_DIR}/quillora-service.service DESTINATION /lib/systemd/system COMPONENT service)
install(FILES ${PACKAGING_DIR}/quillora-service.conf DESTINATION /etc/quillora-service COMPONENT service)
install(FILES ${PACKAGING_OUT}/quillora-service.8.gz DESTINATION share/man/man8 COMPONENT service)
install(FILES ${PACKAGING_DIR}/copyright ${PACKAGING_OUT}/quillora-service/changelog.Debian.gz
        DESTINATION share/doc/quillora-service COMPONENT service)

# --- the packages ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR Quillora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
set(CPACK_COMPONENTS_ALL app service)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillora <support@quillora.app>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillora.app")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME quillora)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_APP_DESCRIPTION "meeting companion with live hints and answers
Quillora shows a small overlay above every window during a call. It listens to
what the computer plays, has it transcribed live by the Quillora service,
notices when a question was asked and writes a short hint and a full answer
into its panel. Its dashboard keeps past meetings, profiles and settings.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quillora-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "poppler-utils, pocketsphinx-en-us, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${PACKAGING_DIR}/conffiles ${PACKAGING_DIR}/postinst ${PACKAGING_DIR}/prerm ${PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "server for the Quillora meeting companion
quillora-service keeps the accounts and meetings of Quillora apps, transcribes
their call audio (PocketSphinx, or an OpenAI-compatible transcription
endpoint) and writes the answers (built in, or through an OpenAI-compatible
chat endpoint). It runs as a systemd service with a user of its own.")
include(CPack)
