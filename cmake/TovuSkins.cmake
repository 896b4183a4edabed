# tovu_add_skins(<target> [PREFIX <resource prefix>] [C_NAME <identifier>]
#                [BASE_DIR <folder>] [MANUAL] FILES <files>...)
#
# Compiles a program's skins into a GResource bundle linked into <target>.
# A GtkBuilder file "x.ui" is stored as "x.xml" (the skin name the code
# asks for); any other file (pictures, animation frames) keeps its path
# relative to BASE_DIR (default: the current source folder). The bundle sits
# under PREFIX (default /tovu/skin, where uikit looks first) and registers
# itself when the program starts, unless MANUAL is given (then call
# <C_NAME>_register_resource() yourself).
find_program(TOVU_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(tovu_add_skins target)
  cmake_parse_arguments(S "MANUAL" "PREFIX;C_NAME;BASE_DIR" "FILES" ${ARGN})
  if(NOT S_PREFIX)
    set(S_PREFIX /tovu/skin)
  endif()
  if(NOT S_C_NAME)
    string(MAKE_C_IDENTIFIER "tovu_skins_${target}" S_C_NAME)
  endif()
  if(NOT S_BASE_DIR)
    set(S_BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(entries "")
  set(depends "")
  foreach(file IN LISTS S_FILES)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH alias "${S_BASE_DIR}" "${path}")
    if(path MATCHES "\\.ui$")
      get_filename_component(stem "${path}" NAME_WE)
      set(alias "${stem}.xml")
    endif()
    string(APPEND entries "    <file alias=\"${alias}\">${path}</file>\n")
    list(APPEND depends "${path}")
  endforeach()
  set(xml "${CMAKE_CURRENT_BINARY_DIR}/${S_C_NAME}.gresource.xml")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${S_C_NAME}.c")
  file(CONFIGURE OUTPUT "${xml}" CONTENT
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${S_PREFIX}\">\n${entries}  </gresource>\n</gresources>\n")
  set(manual "")
  if(S_MANUAL)
    set(manual --manual-register)
  endif()
  add_custom_command(OUTPUT "${source}"
    COMMAND ${TOVU_GLIB_COMPILE_RESOURCES} --target=${source} --generate-source
            --c-name ${S_C_NAME} ${manual} --sourcedir=/ "${xml}"
    DEPENDS "${xml}" ${depends}
    COMMENT "Compiling skins of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  target_link_libraries(${target} PRIVATE PkgConfig::GLIB)
endfunction()
