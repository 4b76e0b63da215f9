# 7-Zip's format library travels LZMA-compressed as resource "DLL" 163 and is unpacked in
# memory before it is mapped (archive/SevenZipLibrary.cpp); a rebuilt library is packed again.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(sevenzip_packed ${CMAKE_CURRENT_BINARY_DIR}/7z.dll.lzma)
add_custom_command(OUTPUT ${sevenzip_packed}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/sevenzip/pack_library.py ${TAVO_7Z_DLL} ${sevenzip_packed}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sevenzip/pack_library.py ${CMAKE_CURRENT_SOURCE_DIR}/packed_image.py ${TAVO_7Z_DLL}
  COMMENT "Packing the 7-Zip format library"
  VERBATIM)
set(sevenzip_rc ${CMAKE_CURRENT_BINARY_DIR}/SevenZipLibrary.rc)
file(CONFIGURE OUTPUT ${sevenzip_rc} CONTENT "// Generated from resources/sevenzip: the packed 7-Zip format library.
LANGUAGE 0, 0
163 DLL \"${sevenzip_packed}\"
" @ONLY)
set_source_files_properties(${sevenzip_rc} PROPERTIES OBJECT_DEPENDS ${sevenzip_packed})
list(APPEND TAVO_RC_FILES ${sevenzip_rc})
list(APPEND TAVO_RC_DEPENDS ${sevenzip_packed})
