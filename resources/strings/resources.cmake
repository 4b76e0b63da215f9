# The string tables of every language travel LZMA-compressed in two resources ("TEXTS" 1 for
# every language but US English, "TEXTS" 2 for US English), read by common/StringTable.cpp: each
# language's script is compiled on its own, then their tables are packed (together, a third of
# the size of plain string-table resources).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB string_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/strings/*.rc)
set(string_tables)
foreach(script IN LISTS string_scripts)
  get_filename_component(leaf ${script} NAME_WE)
  set(compiled ${CMAKE_CURRENT_BINARY_DIR}/strings-${leaf}.res)
  add_custom_command(OUTPUT ${compiled}
    COMMAND ${CMAKE_RC_COMPILER} -O res -I ${CMAKE_CURRENT_SOURCE_DIR} ${script} ${compiled}
    DEPENDS ${script}
    VERBATIM)
  list(APPEND string_tables ${compiled})
endforeach()
set(strings_packed ${CMAKE_CURRENT_BINARY_DIR}/strings.lzma)
set(strings_english_packed ${CMAKE_CURRENT_BINARY_DIR}/strings-en-us.lzma)
add_custom_command(OUTPUT ${strings_packed} ${strings_english_packed}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/strings/pack_strings.py ${strings_packed}
          ${strings_english_packed} ${string_tables}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/strings/pack_strings.py ${CMAKE_CURRENT_SOURCE_DIR}/packed_image.py ${string_tables}
  COMMENT "Packing the string tables"
  VERBATIM)
set(strings_rc ${CMAKE_CURRENT_BINARY_DIR}/StringTables.rc)
file(CONFIGURE OUTPUT ${strings_rc} CONTENT "// Generated from resources/strings: the packed string tables.
LANGUAGE 0, 0
1 TEXTS \"${strings_packed}\"
2 TEXTS \"${strings_english_packed}\"
" @ONLY)
set_source_files_properties(${strings_rc} PROPERTIES OBJECT_DEPENDS "${strings_packed};${strings_english_packed}")
list(APPEND TAVO_RC_FILES ${strings_rc})
list(APPEND TAVO_RC_DEPENDS ${strings_packed} ${strings_english_packed})
