# Licence agreements: each language's text becomes one RTF document, zipped alone into the
# "EULA" resource that the welcome screen unpacks. Turkish and the languages without an
# agreement of their own are shown the English one (297), so there is no resource 299.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(eula_src ${CMAKE_CURRENT_SOURCE_DIR}/eula)
set(eula_out ${CMAKE_CURRENT_BINARY_DIR}/eula)
file(MAKE_DIRECTORY ${eula_out})

set(eula_archives)
set(eula_rc_lines)
foreach(entry IN ITEMS en:297 de:298 es:300 fr:301 it:302 ja:303 ko:304 nl:305 pl:306
                       sv:307 zh-CN:308 zh-TW:309 pt-BR:310 ru:311)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 eula_lang)
  list(GET entry 1 eula_id)
  set(eula_zip ${eula_out}/License_${eula_lang}.zip)
  add_custom_command(OUTPUT ${eula_zip}
    COMMAND Python3::Interpreter ${eula_src}/make_eula.py ${eula_lang} ${eula_src}/eula_${eula_lang}.txt ${eula_zip}
    DEPENDS ${eula_src}/make_eula.py ${eula_src}/eula_${eula_lang}.txt
    COMMENT "Licence agreement ${eula_lang}"
    VERBATIM)
  list(APPEND eula_archives ${eula_zip})
  string(APPEND eula_rc_lines "${eula_id} EULA \"${eula_zip}\"\n")
endforeach()

set(eula_rc ${eula_out}/License.rc)
file(CONFIGURE OUTPUT ${eula_rc} CONTENT "// Generated from resources/eula: the zipped licence agreements.
#include <windows.h>
LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL
${eula_rc_lines}" @ONLY)
set_source_files_properties(${eula_rc} PROPERTIES OBJECT_DEPENDS "${eula_archives}")
list(APPEND TAVO_RC_FILES ${eula_rc})
list(APPEND TAVO_RC_DEPENDS ${eula_archives})
