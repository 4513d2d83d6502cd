# cmake -DTEMPLATE=x.metainfo.xml.in -DCHANGELOG=CHANGELOG.md -DMETAINFO_ID=id
#       -DLICENSE_ID=SPDX-id [-DHOMEPAGE=url] [-DSCREENSHOT=url]
#       -DOUTPUT=id.metainfo.xml -P MakeMetainfo.cmake
# Writes the AppStream metadata: the template with the releases of
# CHANGELOG.md, and the web site and the screenshot where they are given.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Changelog.cmake)

function(escape_xml text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

scale_read_changelog("${CHANGELOG}" changes)
set(RELEASES "")
foreach(version IN LISTS changes_VERSIONS)
  string(APPEND RELEASES "    <release version=\"${version}\" date=\"${changes_DATE_${version}}\">\n"
                         "      <description>\n        <ul>\n")
  foreach(item IN LISTS changes_ITEMS_${version})
    scale_changelog_text("${item}" item)
    string(REPLACE "\n" " " item "${item}")
    escape_xml("${item}" item)
    string(APPEND RELEASES "          <li>${item}</li>\n")
  endforeach()
  string(APPEND RELEASES "        </ul>\n      </description>\n    </release>\n")
endforeach()

set(WEB "")
if(HOMEPAGE)
  escape_xml("${HOMEPAGE}" HOMEPAGE)
  string(APPEND WEB "  <url type=\"homepage\">${HOMEPAGE}</url>\n")
endif()
if(SCREENSHOT)
  escape_xml("${SCREENSHOT}" SCREENSHOT)
  string(APPEND WEB "  <screenshots>\n    <screenshot type=\"default\">\n"
                    "      <caption>The window reading a simulated table scale</caption>\n"
                    "      <image type=\"source\">${SCREENSHOT}</image>\n"
                    "    </screenshot>\n  </screenshots>\n")
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
