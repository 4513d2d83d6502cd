# The program's layers as static libraries, and a check that no layer
# includes a header of a layer above it, nor one below it that it does not
# allow.
#
#   scale_layer(<target> <folder> [EXCLUDE <path>...] [ALLOW <header>...]
#               [DENY <folder>...])
#
# makes <target> from the .cpp files under <folder>, leaving out those whose
# path starts with an EXCLUDE entry. Layers are declared lowest first; a
# layer may include the headers of its own and of every layer declared
# before it, or, with ALLOW, of the layers before it only the headers
# listed, so that it cannot reach past the interface it is meant to use;
# with DENY, none of the headers under the folders listed, for a layer that
# must go through the one between (output reaches the links only through
# the engine).

set_property(GLOBAL PROPERTY SCALE_LAYERS "")

# The source tree, also when another project (the fuzz targets) makes layers.
get_filename_component(SCALE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(scale_layer target folder)
  cmake_parse_arguments(LAYER "" "" "EXCLUDE;ALLOW;DENY" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${SCALE_ROOT}
    ${SCALE_ROOT}/${folder}/*.cpp ${SCALE_ROOT}/${folder}/*.h)
  foreach(excluded ${LAYER_EXCLUDE})
    list(FILTER files EXCLUDE REGEX "^${excluded}")
  endforeach()
  list(TRANSFORM files PREPEND ${SCALE_ROOT}/ OUTPUT_VARIABLE sources)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${SCALE_ROOT})

  set_property(GLOBAL APPEND PROPERTY SCALE_LAYERS ${target})
  set_property(GLOBAL PROPERTY SCALE_LAYER_${target}_CLAIMS ${folder}/)
  set_property(GLOBAL PROPERTY SCALE_LAYER_${target}_FILES ${files})
  set_property(GLOBAL PROPERTY SCALE_LAYER_${target}_ALLOW ${LAYER_ALLOW})
  set_property(GLOBAL PROPERTY SCALE_LAYER_${target}_DENY ${LAYER_DENY})
endfunction()

# The layer that owns a header path: the longest claim that starts it.
function(_scale_owner header result)
  get_property(layers GLOBAL PROPERTY SCALE_LAYERS)
  set(best "")
  set(bestLength 0)
  foreach(layer ${layers})
    get_property(claims GLOBAL PROPERTY SCALE_LAYER_${layer}_CLAIMS)
    foreach(claim ${claims})
      string(LENGTH "${claim}" length)
      string(FIND "${header}" "${claim}" at)
      if(at EQUAL 0 AND length GREATER bestLength)
        set(best ${layer})
        set(bestLength ${length})
      endif()
    endforeach()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

function(scale_check_layers)
  get_property(layers GLOBAL PROPERTY SCALE_LAYERS)
  set(errors "")
  foreach(layer ${layers})
    list(FIND layers ${layer} rank)
    get_property(files GLOBAL PROPERTY SCALE_LAYER_${layer}_FILES)
    get_property(allowed GLOBAL PROPERTY SCALE_LAYER_${layer}_ALLOW)
    get_property(denied GLOBAL PROPERTY SCALE_LAYER_${layer}_DENY)
    # A renamed header must not leave its old name allowed for a newcomer.
    foreach(header ${allowed})
      if(NOT EXISTS ${SCALE_ROOT}/${header})
        string(APPEND errors "\n  ${layer} allows ${header}, which does not exist")
      endif()
    endforeach()
    foreach(file ${files})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SCALE_ROOT}/${file})
      file(STRINGS ${SCALE_ROOT}/${file} includes REGEX "^#include \"")
      foreach(line ${includes})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        foreach(folder ${denied})
          string(FIND "${header}" "${folder}" at)
          if(at EQUAL 0)
            string(APPEND errors "\n  ${file} (${layer}) includes ${header}, under ${folder}, which it may not reach")
          endif()
        endforeach()
        _scale_owner(${header} owner)
        if(owner STREQUAL "")
          continue()
        endif()
        list(FIND layers ${owner} ownerRank)
        if(ownerRank GREATER rank)
          string(APPEND errors "\n  ${file} (${layer}) includes ${header} (${owner}), a layer above it")
        elseif(allowed AND ownerRank LESS rank AND NOT header IN_LIST allowed)
          string(APPEND errors "\n  ${file} (${layer}) includes ${header} (${owner}), not among the headers it allows")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "A layer includes a header it may not:${errors}")
  endif()
endfunction()
