# What the installation carries beside the programs, each made by the build
# from its one source: the copyright file from LICENSE and the changelog
# from CHANGELOG.md, both in Debian's formats; a manual page per program
# from its --help; the AppStream metadata from data/ and CHANGELOG.md.

foreach(address SCALE_HOMEPAGE SCALE_SCREENSHOT_URL)
  if(${address} AND NOT ${address} MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "${address} is to be a web address, https://..., not \"${${address}}\"")
  endif()
endforeach()

set(docs ${CMAKE_CURRENT_BINARY_DIR}/documents)
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md)
set(scripts ${CMAKE_CURRENT_SOURCE_DIR}/cmake)
set(outputs "")

add_custom_command(OUTPUT ${docs}/copyright
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
          -DLICENSE_ID=${SCALE_LICENSE} -DPACKAGE=scale-display -DOUTPUT=${docs}/copyright
          -P ${scripts}/MakeDebianCopyright.cmake
  DEPENDS LICENSE ${scripts}/MakeDebianCopyright.cmake
  COMMENT "Writing the copyright file"
  VERBATIM)
add_custom_command(OUTPUT ${docs}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${changelog} -DPACKAGE=scale-display
          -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${SCALE_PACKAGE_MAINTAINER}"
          -DOUTPUT=${docs}/changelog.gz -P ${scripts}/MakeDebianChangelog.cmake
  DEPENDS ${changelog} ${scripts}/MakeDebianChangelog.cmake ${scripts}/Changelog.cmake
  COMMENT "Writing the changelog"
  VERBATIM)
list(APPEND outputs ${docs}/copyright ${docs}/changelog.gz)
install(FILES ${docs}/copyright ${docs}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/scale-display)

# The metainfo describes the desktop application: a build without a window
# has none.
if(SCALE_WINDOW)
  set(metainfo ${docs}/${SCALE_METAINFO_ID}.metainfo.xml)
  add_custom_command(OUTPUT ${metainfo}
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/data/scale-display.metainfo.xml.in
            -DCHANGELOG=${changelog} -DMETAINFO_ID=${SCALE_METAINFO_ID}
            -DLICENSE_ID=${SCALE_LICENSE} "-DHOMEPAGE=${SCALE_HOMEPAGE}"
            "-DSCREENSHOT=${SCALE_SCREENSHOT_URL}" -DOUTPUT=${metainfo}
            -P ${scripts}/MakeMetainfo.cmake
    DEPENDS data/scale-display.metainfo.xml.in ${changelog} ${scripts}/MakeMetainfo.cmake
            ${scripts}/Changelog.cmake
    COMMENT "Writing the AppStream metadata"
    VERBATIM)
  list(APPEND outputs ${metainfo})
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The manual pages need help2man. Without it the build goes on without them
# (a package for others is made where it is installed: lintian then asks for
# the pages).
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(manual_programs scale-display scale-sim)
else()
  message(STATUS "help2man not found: no manual pages (sudo apt install help2man)")
  set(manual_programs "")
endif()
foreach(program ${manual_programs})
  set(page ${docs}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
            -DINCLUDE=${CMAKE_CURRENT_SOURCE_DIR}/data/man/${program}.h2m
            -DCHANGELOG=${changelog} -DPACKAGE=scale-display -DVERSION=${PROJECT_VERSION}
            -DOUTPUT=${page} -P ${scripts}/MakeManualPage.cmake
    DEPENDS ${program} data/man/${program}.h2m ${changelog} ${scripts}/MakeManualPage.cmake
            ${scripts}/Changelog.cmake
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND outputs ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

add_custom_target(scale-documents ALL DEPENDS ${outputs})
