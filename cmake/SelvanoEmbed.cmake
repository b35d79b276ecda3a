# Embeds data files into a target at build time.
#
#   selvano_embed(<target> FUNCTION <name> RESOURCES <resource name> <file> ...)
#
# generates <name>.cpp defining
#   std::optional<std::string_view> selvano::<name>(std::string_view resource)
# which gives the bytes of the named resource, or nothing for another name.
set(SELVANO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake)

function(selvano_embed target)
  cmake_parse_arguments(E "" "FUNCTION" "RESOURCES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}.cpp)
  set(pairs "")
  set(files "")
  list(LENGTH E_RESOURCES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET E_RESOURCES ${i} name)
    list(GET E_RESOURCES ${j} file)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND pairs "${name}|${file}|")
    list(APPEND files ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${E_FUNCTION} -DPAIRS=${pairs}
            -P ${SELVANO_EMBED_SCRIPT}
    DEPENDS ${files} ${SELVANO_EMBED_SCRIPT}
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
