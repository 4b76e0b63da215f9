# The program icon is drawn at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/TavoInstaller.ico
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/icon/make_icon.py ${CMAKE_CURRENT_BINARY_DIR}/TavoInstaller.ico
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icon/make_icon.py)
list(APPEND TAVO_RC_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/TavoInstaller.ico)
