# The help documents of the parameter table. They are kept in UTF-8 under resources/paramhelp
# and compiled into the workbench library in code page 1251, the code page the documents
# declare (\ansicpg1251), as the resources :/paramhelp/PAR<code>RU.
find_program(ICONV iconv REQUIRED)
file(GLOB PARAMHELP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/paramhelp/PAR*RU.rtf)
set(PARAMHELP_DIR ${CMAKE_BINARY_DIR}/paramhelp)
file(MAKE_DIRECTORY ${PARAMHELP_DIR})
set(PARAMHELP_QRC "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/paramhelp\">\n")
set(PARAMHELP_OUTPUTS)
foreach(src ${PARAMHELP_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  set(out ${PARAMHELP_DIR}/${name}.rtf)
  # A character without a place in 1251 fails the build rather than turning into '?'.
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${ICONV} -f UTF-8 -t CP1251 -o ${out}.tmp ${src}
    COMMAND ${CMAKE_COMMAND} -E rename ${out}.tmp ${out}
    DEPENDS ${src}
    COMMENT "Help document ${name} in code page 1251"
    VERBATIM)
  list(APPEND PARAMHELP_OUTPUTS ${out})
  string(APPEND PARAMHELP_QRC "    <file alias=\"${name}\">${name}.rtf</file>\n")
endforeach()
string(APPEND PARAMHELP_QRC "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT ${PARAMHELP_DIR}/paramhelp.qrc CONTENT "${PARAMHELP_QRC}")
add_custom_command(
  OUTPUT ${PARAMHELP_DIR}/qrc_paramhelp.cpp
  COMMAND Qt6::rcc -name paramhelp -o ${PARAMHELP_DIR}/qrc_paramhelp.cpp ${PARAMHELP_DIR}/paramhelp.qrc
  DEPENDS ${PARAMHELP_DIR}/paramhelp.qrc ${PARAMHELP_OUTPUTS}
  VERBATIM)
set_source_files_properties(${PARAMHELP_DIR}/qrc_paramhelp.cpp PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
target_sources(tuner_workbench PRIVATE ${PARAMHELP_DIR}/qrc_paramhelp.cpp)
