# cmake -DLICENSE=LICENSE -DLICENSE_ID=SPDX-id -DPACKAGE=name -DOUTPUT=copyright
#       -P MakeDebianCopyright.cmake
# Writes the licence file as a Debian machine-readable copyright file: the
# holders from its "Copyright (c) ..." line, the text after that line as the
# licence, under its SPDX identifier.
cmake_minimum_required(VERSION 3.25)

file(READ "${LICENSE}" text)
if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
  message(FATAL_ERROR "${LICENSE}: no line \"Copyright (c) YEAR HOLDER\" followed by the licence")
endif()
set(holders "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
# Each line indented by one space, an empty line as " ."
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms " ${terms}")

file(WRITE "${OUTPUT}" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PACKAGE}

Files: *
Copyright: ${holders}
License: ${LICENSE_ID}

License: ${LICENSE_ID}
${terms}
")
