# cmake -DPROGRAM=path -DINCLUDE=program.h2m -DCHANGELOG=CHANGELOG.md
#       -DPACKAGE=name -DVERSION=x.y.z -DOUTPUT=program.1.gz -P MakeManualPage.cmake
# Makes a program's manual page from its --help with help2man, gzipped: the
# line after the usage lines is the summary for NAME, the include file adds
# what --help leaves out (examples, files, environment). Dated with the
# newest release, so the page only changes with the program.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Changelog.cmake)

find_program(HELP2MAN help2man REQUIRED)

set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND "${PROGRAM}" --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_VARIABLE problem)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${problem}")
endif()
# The usage lines as help2man reads them: "Usage: ...", then any "  or: ...".
if(NOT help MATCHES "^Usage: [^\n]+\n( *or: [^\n]+\n)*([^ \n][^\n]*[^.\n])\\.\n")
  message(FATAL_ERROR "${PROGRAM} --help: the line after the usage is to be "
    "the program's summary, one sentence on that line")
endif()
set(summary "${CMAKE_MATCH_2}")
# "Weight display for ..." becomes "weight display for ...", but "TORVEL" stays.
if(summary MATCHES "^[A-Z][a-z]")
  string(SUBSTRING "${summary}" 0 1 first)
  string(TOLOWER "${first}" first)
  string(SUBSTRING "${summary}" 1 -1 rest)
  set(summary "${first}${rest}")
endif()

scale_read_changelog("${CHANGELOG}" changes)
list(GET changes_VERSIONS 0 newest)
scale_date("${changes_DATE_${newest}}" +%s epoch)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
execute_process(
  COMMAND "${HELP2MAN}" --no-info "--name=${summary}" "--include=${INCLUDE}"
          "--version-string=${VERSION}" "--source=${PACKAGE} ${VERSION}"
          "--output=${folder}/${plain}" "${PROGRAM}"
  RESULT_VARIABLE status ERROR_VARIABLE problem)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make ${plain}: ${problem}")
endif()
execute_process(COMMAND gzip -9 --no-name --force "${folder}/${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${folder}/${plain}")
endif()
