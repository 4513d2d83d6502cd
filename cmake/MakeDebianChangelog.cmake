# cmake -DCHANGELOG=CHANGELOG.md -DPACKAGE=name -DVERSION=x.y.z
#       -DMAINTAINER="Name <address>" -DOUTPUT=changelog.gz -P MakeDebianChangelog.cmake
# Writes CHANGELOG.md as the changelog of a native Debian package, gzipped
# as Debian wants it. The newest release must be the version being built.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Changelog.cmake)

scale_read_changelog("${CHANGELOG}" changes)
list(GET changes_VERSIONS 0 newest)
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: the newest release is ${newest}, but this "
    "is version ${VERSION}: add a release ${VERSION} with its changes")
endif()

set(text "")
foreach(version IN LISTS changes_VERSIONS)
  string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  foreach(item IN LISTS changes_ITEMS_${version})
    scale_changelog_text("${item}" item)
    string(REPLACE "\n" "\n    " item "${item}")
    string(APPEND text "  * ${item}\n")
  endforeach()
  scale_date("${changes_DATE_${version}}" -R date)
  string(APPEND text "\n -- ${MAINTAINER}  ${date}\n\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" text "${text}")

get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${folder}/${plain}" "${text}")
execute_process(COMMAND gzip -9 --no-name --force "${folder}/${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${folder}/${plain}")
endif()
