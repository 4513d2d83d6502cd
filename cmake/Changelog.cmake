# Reads CHANGELOG.md, the one record of what each release changed: after
# an introduction, each release is a heading "## VERSION (YYYY-MM-DD)"
# followed by items "- text", continued on lines indented by two spaces.
#
# Sets in the caller's scope:
#   <prefix>_VERSIONS            the versions, newest first
#   <prefix>_DATE_<version>      its date, YYYY-MM-DD
#   <prefix>_ITEMS_<version>     its items, each keeping its line breaks
# The items hold ";", "[" and "]", which would split or join elements of
# a CMake list, as stand-ins: scale_changelog_text gives the text back.
function(scale_read_changelog path prefix)
  file(READ "${path}" text)
  _scale_changelog_stand_ins(semicolon open close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(versions "")
  set(version "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^## ")
      if(NOT line MATCHES "^## ([0-9]+(\\.[0-9]+)*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
        message(FATAL_ERROR "${path}:${number}: a release heading is "
          "\"## VERSION (YYYY-MM-DD)\", not \"${line}\"")
      endif()
      _scale_changelog_end_release()
      set(version "${CMAKE_MATCH_1}")
      if(version IN_LIST versions)
        message(FATAL_ERROR "${path}:${number}: release ${version} is there twice")
      endif()
      list(APPEND versions "${version}")
      set(${prefix}_DATE_${version} "${CMAKE_MATCH_3}" PARENT_SCOPE)
      set(items "")
    elseif(version STREQUAL "" OR line STREQUAL "")
      # The introduction, or a blank line between items.
    elseif(line MATCHES "^- (.+)$")
      list(APPEND items "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ].*)$" AND NOT items STREQUAL "")
      list(POP_BACK items item)
      list(APPEND items "${item}\n${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${path}:${number}: neither an item \"- ...\" nor its "
        "continuation indented by two spaces: \"${line}\"")
    endif()
  endforeach()
  _scale_changelog_end_release()
  if(NOT versions)
    message(FATAL_ERROR "${path}: no release \"## VERSION (YYYY-MM-DD)\"")
  endif()
  set(${prefix}_VERSIONS "${versions}" PARENT_SCOPE)
endfunction()

# The text of an item as it stands in CHANGELOG.md.
function(scale_changelog_text item out)
  _scale_changelog_stand_ins(semicolon open close)
  string(REPLACE "${semicolon}" ";" item "${item}")
  string(REPLACE "${open}" "[" item "${item}")
  string(REPLACE "${close}" "]" item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

# Control characters that a text file does not hold.
macro(_scale_changelog_stand_ins semicolon open close)
  string(ASCII 29 ${open})
  string(ASCII 30 ${close})
  string(ASCII 31 ${semicolon})
endmacro()

# Hands the items of the release just read to scale_read_changelog's caller.
macro(_scale_changelog_end_release)
  if(NOT version STREQUAL "" AND items STREQUAL "")
    message(FATAL_ERROR "${path}: release ${version} lists no change")
  elseif(NOT version STREQUAL "")
    set(${prefix}_ITEMS_${version} "${items}" PARENT_SCOPE)
  endif()
endmacro()

# A date YYYY-MM-DD, midnight UTC, in one of date(1)'s formats: -R for a
# changelog's trailer, +%s for seconds since 1970.
function(scale_date isoDate format out)
  execute_process(COMMAND date -u -d "${isoDate}" "${format}"
    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_VARIABLE problem)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${isoDate} is no date: ${problem}")
  endif()
  set(${out} "${date}" PARENT_SCOPE)
endfunction()
