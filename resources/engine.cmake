# The scanning engine library in the program folder as wipob.bin: a copy of the real file behind
# the system's libclamav. The program loads it at run time from there; nothing links it.
if(NOT CLAMAV_LIBRARY)
  find_library(CLAMAV_LIBRARY NAMES clamav libclamav.so.12 REQUIRED)
endif()
get_filename_component(TVX_ENGINE_LIBRARY_FILE "${CLAMAV_LIBRARY}" REALPATH)

add_custom_command(
  OUTPUT ${TVX_BIN_DIR}/wipob.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TVX_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${TVX_ENGINE_LIBRARY_FILE} ${TVX_BIN_DIR}/wipob.bin
  DEPENDS ${TVX_ENGINE_LIBRARY_FILE}
  COMMENT "Placing the scanning engine library in the program folder as wipob.bin"
  VERBATIM)
add_custom_target(tvx_engine_library ALL DEPENDS ${TVX_BIN_DIR}/wipob.bin)
